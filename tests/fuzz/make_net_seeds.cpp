// Writes the seed inputs of the frame and dispatch fuzz targets from the simulator's own
// messages (complete statuses, card reports, data packets) and hand-made command replies:
//
//   make_net_seeds DATA_DIR    (writes DATA_DIR/frame-seeds/* and DATA_DIR/dispatch-seeds/*)
//
// The seeds are committed; the test run replays them and needs no simulator.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chassis_messages.h"
#include "chassis_state.h"
#include "data_packet_encoder.h"
#include "dispatch_fuzz_exercise.h"
#include "frame_codec.h"
#include "frame_fuzz_exercise.h"
#include "net-protocol.pb.h"
#include "signal_generator.h"

namespace {

using namespace chassis_sim;

// A small system on the addresses the dispatch exercise knows: three cards of two data types.
SimConfig config(std::size_t chassisCount) {
    SimConfig sim;
    sim.addresses.clear();
    for (std::size_t i = 0; i < chassisCount; ++i) {
        sim.addresses.push_back(dispatch_fuzz::chassisAddress(i));
    }
    sim.slots = 4;
    sim.sensors = 3;
    sim.dataTypes = {28, 50};
    sim.mode = SignalMode::Deterministic;
    return sim;
}

// What one chassis sends: its complete status (with card reports) and data packets.
class SimChassis {
public:
    SimChassis(const SimConfig& sim, std::size_t index)
        : _state(sim, static_cast<std::uint32_t>(index)),
          _messages(sim, index),
          _signal(sim, static_cast<std::uint32_t>(index)),
          _encoder(_messages.name(), _messages.sensorCount(), _signal, *_state.channels()) {}

    std::vector<std::string> completeStatus() const { return _messages.completeStatus(_state); }
    std::string status() const { return _messages.status(_state); }
    std::string sensorState(std::uint32_t id) const { return _messages.sensorState(_state, id); }
    std::string progress() const { return _messages.progress(_state, 50, "Flashing chassis"); }
    // The whole type-3 frame of the packet stamped `timestamp`.
    std::string dataFrame(std::uint32_t timestamp) {
        std::string frame;
        _encoder.appendFrame(frame, timestamp);
        return frame;
    }
    std::string dataPayload(std::uint32_t timestamp) {
        return dataFrame(timestamp).substr(FRAME_HEADER_SIZE);
    }
    void setClosedLoop(bool on) { _state.setClosedLoop(on); }

private:
    ChassisState _state;
    ChassisMessages _messages;
    SignalGenerator _signal;
    DataPacketEncoder _encoder;
};

std::string devModeReply(bool enable) {
    CmdPacket reply;
    reply.set_cmd(CmdPacket::DEV_MODE_REQ);
    reply.mutable_dev_mode()->set_valid(true);
    reply.mutable_dev_mode()->set_enable(enable);
    return reply.SerializeAsString();
}

std::string registerReply(std::uint32_t sensor, std::uint32_t address, std::uint32_t data) {
    CmdPacket reply;
    reply.set_cmd(CmdPacket::RAW_CMD_RESP);
    auto* raw = reply.mutable_raw_cmd();
    raw->set_all_sensors(false);
    raw->set_sensor_num(sensor);
    raw->set_register_address(address);
    raw->set_data(data);
    return reply.SerializeAsString();
}

bool write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_net_seeds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// A link's byte stream: the complete status, a few data packets, an oversized frame the
// reader has to skip, and more data packets.
std::string linkStream() {
    SimChassis chassis(config(1), 0);
    std::string stream = statusFrames(chassis.completeStatus());
    for (std::uint32_t t = 1000; t < 1004; ++t) {
        stream += chassis.dataFrame(t);
    }
    std::string oversized;
    appendFrame(oversized, DATA_PACKET, std::string(MAX_RECEIVE_PAYLOAD + 100, '\0'));
    stream += oversized;
    for (std::uint32_t t = 1004; t < 1008; ++t) {
        stream += chassis.dataFrame(t);
    }
    appendFrame(stream, CMD_PACKET, devModeReply(true));
    return stream;
}

std::string frameSeed(const std::vector<std::size_t>& sizes, std::size_t resetAt) {
    const std::string stream = linkStream();
    std::string input;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < stream.size(); ++i) {
        const std::size_t size = sizes[i % sizes.size()];
        frame_fuzz::appendChunk(input, std::string_view(stream).substr(pos, size), i == resetAt);
        pos += size < frame_fuzz::MAX_CHUNK ? size : frame_fuzz::MAX_CHUNK;
    }
    return input;
}

// Two chassis come up, stream out of step until aligned, lose a packet, answer requests.
std::string twoChassisSeed() {
    const SimConfig sim = config(2);
    // The encoder keeps a reference to its signal: the chassis stay where they are made.
    std::vector<std::unique_ptr<SimChassis>> chassis;
    for (std::size_t i = 0; i < 2; ++i) {
        chassis.push_back(std::make_unique<SimChassis>(sim, i));
    }
    dispatch_fuzz::InputWriter in(2);
    for (std::size_t i = 0; i < 2; ++i) {
        for (const auto& payload : chassis[i]->completeStatus()) {
            in.frame(i, STATUS_PACKET, payload);
        }
    }
    in.query();
    // Chassis 1 starts three instants later; chassis 0 then loses instant 108.
    for (std::uint32_t t = 100; t < 112; ++t) {
        if (t != 108) {
            in.frame(0, DATA_PACKET, chassis[0]->dataPayload(t));
        }
        if (t >= 103) {
            in.frame(1, DATA_PACKET, chassis[1]->dataPayload(t));
        }
        if (t % 4 == 0) {
            in.drain(4);
        }
    }
    in.setDevMode(true);
    in.frame(0, CMD_PACKET, devModeReply(true));
    in.frame(1, CMD_PACKET, devModeReply(true));
    in.frame(1, CMD_PACKET, registerReply(2, 0x40, 7));
    in.setClosedLoop(true);
    for (std::size_t i = 0; i < 2; ++i) {
        chassis[i]->setClosedLoop(true);
        in.frame(i, STATUS_PACKET, chassis[i]->status());
    }
    in.frame(1, STATUS_PACKET, chassis[1]->sensorState(2));
    in.frame(0, STATUS_PACKET, chassis[0]->progress());
    in.query();
    // Chassis 1's link drops and comes back with a new complete status, 20 instants on.
    in.linkDrop(1);
    for (const auto& payload : chassis[1]->completeStatus()) {
        in.frame(1, STATUS_PACKET, payload);
    }
    for (std::uint32_t t = 112; t < 136; ++t) {
        in.frame(0, DATA_PACKET, chassis[0]->dataPayload(t));
        if (t >= 132) {
            in.frame(1, DATA_PACKET, chassis[1]->dataPayload(t));
        }
    }
    in.drain(64);
    in.configureChannels(0, 1, {{50, 1000}});
    in.frame(0, 7, "unknown type");
    return in.bytes();
}

// Four chassis in step; one sends a packet that does not decode.
std::string fourChassisSeed() {
    const SimConfig sim = config(4);
    std::vector<std::unique_ptr<SimChassis>> chassis;
    for (std::size_t i = 0; i < 4; ++i) {
        chassis.push_back(std::make_unique<SimChassis>(sim, i));
    }
    dispatch_fuzz::InputWriter in(4);
    for (std::size_t i = 0; i < 4; ++i) {
        in.frame(i, STATUS_PACKET, chassis[i]->completeStatus().front());
    }
    for (std::uint32_t t = 5000; t < 5006; ++t) {
        for (std::size_t i = 0; i < 4; ++i) {
            in.frame(i, DATA_PACKET,
                     t == 5003 && i == 2 ? std::string("\x0a\xff", 2) : chassis[i]->dataPayload(t));
        }
    }
    in.drain(64);
    in.query();
    return in.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_net_seeds DATA_DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir / "frame-seeds");
    std::filesystem::create_directories(dir / "dispatch-seeds");
    bool ok = true;
    ok = write(dir / "frame-seeds" / "whole-stream", frameSeed({frame_fuzz::MAX_CHUNK}, 99)) && ok;
    ok = write(dir / "frame-seeds" / "small-chunks", frameSeed({1, 3, 2, 7, 4, 13}, 99)) && ok;
    ok = write(dir / "frame-seeds" / "link-reads", frameSeed({2048, 517, 2048, 60}, 2)) && ok;
    ok = write(dir / "dispatch-seeds" / "two-chassis", twoChassisSeed()) && ok;
    ok = write(dir / "dispatch-seeds" / "four-chassis", fourChassisSeed()) && ok;
    return ok ? 0 : 1;
}
