#pragma once
// Drives what follows the frame reassembly of several chassis links, without sockets: every
// frame goes to its chassis' dispatcher (ProtoParse::parseMessage, as the link calls it), so
// status messages and command replies reach the registry and data packets the aggregator; the
// consumer's drain and retrieval, link drops and the application's commands come in between,
// in the order the input gives. Checks along the way:
//   - every time point holds, for every chassis, the samples of one packet that chassis sent
//     with the point's timestamp, taken in the order they were sent; keys, index and gap agree
//     with the samples and the previous point;
//   - the registry's queries agree with one another (channels, sensor rows, chassis rows),
//     after every command, wherever the input asks and at the end;
//   - callbacks come only for connected chassis, at most one completion per request, and a
//     handler may query the registry while it runs.
// Shared by the fuzz target and the test that replays its inputs. Runs on the calling thread;
// the aggregator's own thread is started and joined within each run and never merges.
//
// Input: one byte, the chassis count (1 + b % MAX_CHASSIS), then operations, each a byte
// (b % 8) and its arguments; missing bytes read as 0:
//   0-3 frame: chassis byte, type byte (below 240: 1 + b % 3, else a 16-bit type follows),
//       16-bit length (modulo MAX_RECEIVE_PAYLOAD + 1), the payload
//   4   drain: at most 1 + b % 64 time points, then retrieve and recycle
//   5   link drop: chassis byte
//   6   command, by a kind byte (b % 5): set closed loop, set developer mode (a byte, bit 0 the
//       state); configure the channels of one sensor, quick channel configuration, a logic
//       command (chassis, sensors, data types and rates from the bytes that follow)
//   7   query the registry

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dispatch_fuzz {

constexpr std::size_t MAX_CHASSIS = 4;

// Chassis i answers on 127.0.80.(i + 1); its name is that address and ":7777".
std::string chassisAddress(std::size_t index);
std::string chassisName(std::size_t index);

struct Outcome {
    std::string failure;  // empty: every check held
    std::size_t statusMessages = 0;
    std::size_t commandReplies = 0;
    std::size_t dataPackets = 0;
    std::size_t timePoints = 0;
    std::size_t channels = 0;  // the registry's channels at the end
};

// Installs the checking callback handler and brings the registry to the state every run
// starts from. Before the first run (exercise does it then if nobody did), and again whenever
// something else has used the registry or the callback manager in between. Each run leaves
// that state behind, so runs do not depend on the runs before them.
void setUp();
Outcome exercise(const std::uint8_t* data, std::size_t size);

// Builds inputs in the format above.
class InputWriter {
public:
    explicit InputWriter(std::size_t chassisCount);

    void frame(std::size_t chassis, std::uint16_t type, std::string_view payload);
    void drain(std::uint8_t maxPoints = 64);
    void linkDrop(std::size_t chassis);
    void setClosedLoop(bool on);
    void setDevMode(bool on);
    // Wanted (data type, rate) pairs for one sensor (0: the chassis-level channels).
    void configureChannels(std::size_t chassis, std::uint8_t sensor,
                           const std::vector<std::pair<std::uint8_t, std::uint16_t>>& wanted);
    void query();

    const std::string& bytes() const { return _bytes; }

private:
    void u16(std::uint16_t value);
    std::string _bytes;
};

}  // namespace dispatch_fuzz
