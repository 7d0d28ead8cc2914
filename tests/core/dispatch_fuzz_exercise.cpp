#include "dispatch_fuzz_exercise.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "callback_mgr.h"
#include "data_aggregator.h"
#include "data_point.h"
#include "device_mgr.h"
#include "frame_codec.h"
#include "net-protocol.pb.h"
#include "network_connection.h"
#include "proto_parse.h"

namespace dispatch_fuzz {

namespace {

// A chassis named in a status message but never connected, and the empty name: records the
// registry keeps without a link.
const std::string FOREIGN_NAME = "127.0.80.200:7777";
// Records are never removed, so a status message naming anything else is renamed to one of
// these (see keepKnownName): the registry stays the same size however many runs there are.
constexpr std::size_t KNOWN_NAMES = MAX_CHASSIS + 2;
// Slots every known record has at the start of a run.
constexpr std::uint32_t BASELINE_SLOTS = 4;

// Chassis names first (index = chassis id), then the other two; made once.
const std::string& knownName(std::size_t index) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < MAX_CHASSIS; ++i) {
            list.push_back(chassisName(i));
        }
        list.push_back(FOREIGN_NAME);
        list.emplace_back();
        return list;
    }();
    return names[index];
}

// The index of a known name, or KNOWN_NAMES.
std::size_t knownIndex(const std::string& name) {
    std::size_t index = 0;
    while (index < KNOWN_NAMES && knownName(index) != name) {
        ++index;
    }
    return index;
}

bool isKnownName(const std::string& name) {
    return knownIndex(name) < KNOWN_NAMES;
}

// Which known records a run's status messages named.
using NamedRecords = std::array<bool, KNOWN_NAMES>;

// Reads the input; past its end every byte is 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool done() const { return _pos >= _size; }
    std::uint8_t byte() { return _pos < _size ? _data[_pos++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    std::string_view take(std::size_t length) {
        const std::size_t available = _pos < _size ? _size - _pos : 0;
        length = length < available ? length : available;
        std::string_view bytes(reinterpret_cast<const char*>(_data + _pos), length);
        _pos += length;
        return bytes;
    }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _pos = 0;
};

struct Sample {
    std::int32_t sensor;
    std::int32_t datatype;
    std::int32_t val;
    bool operator==(const Sample&) const = default;
};

struct SentPacket {
    std::uint32_t timestamp;
    std::vector<Sample> samples;
};

// Checks every device event against what the run asked for. All events of a run are raised on
// the calling thread.
class CheckingHandler : public CallbackHandler {
public:
    void begin(std::size_t chassisCount) {
        _chassisCount = chassisCount;
        failure.clear();
        closedLoopRequests = 0;
        devModeRequests = 0;
        devModeTarget = false;
    }

    void callbackConfigUpdate() override {
        // Raised after the registry's lock is released: the queries work from here.
        (void)DeviceMgr::GetInstance()->getAllChannels();
    }
    void callbackConnectionStatusChanged(std::pair<std::uint32_t, std::uint32_t> status) override {
        if (status.second != _chassisCount || status.first > status.second) {
            fail("connection status " + std::to_string(status.first) + "/" +
                 std::to_string(status.second));
        }
    }
    void callbackDataReady(std::shared_ptr<DataPoint>) override {
        fail("data ready raised by the device side");
    }
    void callbackClosedLoopComplete(bool) override {
        if (closedLoopRequests == 0) {
            fail("closed loop completed twice for one request");
        } else {
            --closedLoopRequests;
        }
    }
    void callbackDevModeComplete(bool devMode) override {
        if (devModeRequests == 0) {
            fail("developer mode completed twice for one request");
        } else if (devMode != devModeTarget) {
            fail("developer mode completed with the state not asked for");
        } else {
            --devModeRequests;
        }
    }
    void callbackProgress(std::string chassisName, std::uint32_t, std::string) override {
        if (!isKnownName(chassisName)) {
            fail("progress of unknown chassis '" + chassisName + "'");
        }
    }
    void callbackSystemStatus(std::string chassisName, std::uint32_t status) override {
        (void)DeviceMgr::GetInstance()->getChassisInfo();
        if (!isConnectedName(chassisName)) {
            fail("system status of a chassis without link: '" + chassisName + "'");
        }
        if (!StatusPacket::EnumSystemStatus_IsValid(static_cast<int>(status))) {
            fail("system status " + std::to_string(status) + " is no system status");
        }
    }
    void callbackDeviceDiscovery(std::vector<std::vector<DeviceInfoStruct>>&) override {
        fail("discovery raised by a chassis link");
    }
    void callbackSensorError(std::string chassisName, std::uint32_t, std::uint32_t) override {
        if (!isConnectedName(chassisName)) {
            fail("sensor error of a chassis without link: '" + chassisName + "'");
        }
    }
    void callbackRawCmdResp(std::uint32_t chassisId, std::uint32_t, std::uint32_t,
                            std::uint32_t) override {
        if (chassisId >= _chassisCount) {
            fail("register reply of chassis " + std::to_string(chassisId));
        }
    }

    std::string failure;
    int closedLoopRequests = 0;  // completions still allowed
    int devModeRequests = 0;
    bool devModeTarget = false;

private:
    bool isConnectedName(const std::string& name) const {
        return knownIndex(name) < _chassisCount;  // chassis names come first
    }
    void fail(const std::string& what) {
        if (failure.empty()) {
            failure = what;
        }
    }

    std::size_t _chassisCount = 0;
};

std::shared_ptr<CheckingHandler> handler;
// Links that never run: what a run's commands queue on them stays until they go, so the links
// of a run that sent commands are made again at its end.
std::vector<std::shared_ptr<NetworkConnection>> links;
// The two status messages that empty each known record (see emptyRecord), made once.
std::vector<std::shared_ptr<StatusPacket>> emptyingStatus;
std::shared_ptr<CmdPacket> devModeOffReply;
bool isSetUp = false;

std::shared_ptr<NetworkConnection> makeLink(std::size_t index) {
    return std::make_shared<NetworkConnection>(chassisAddress(index), DeviceMgr::CHASSIS_PORT,
                                               static_cast<std::uint32_t>(index), nullptr);
}

std::shared_ptr<StatusPacket> baselineStatus(const std::string& name, std::uint32_t slots) {
    auto status = std::make_shared<StatusPacket>();
    status->set_chassis_name(name);
    status->set_type(StatusPacket::SENSOR_CONFIG);  // no entries: every channel goes
    status->set_num_sensors(0);
    status->set_version("");
    status->set_status(StatusPacket::STARTUP);
    status->mutable_chassis_status()->set_closed_loop(false);
    auto* system = status->mutable_system_status();
    system->set_num(0);
    system->set_total(0);
    system->set_version("");
    system->set_master("");
    system->set_serial("");
    system->set_serial_short("");
    system->set_num_slots(slots);
    return status;
}

// Empties known record `index`: versions, serials, system place and agents, cards, channels.
// Only while no chassis has a link, so that no event is raised.
void emptyRecord(std::size_t index) {
    auto registry = DeviceMgr::GetInstance();
    // Two slot counts in a row always leave empty slots: a change drops every card.
    registry->updateStatus(emptyingStatus[2 * index]);
    registry->updateStatus(emptyingStatus[2 * index + 1]);
}

// Between runs the registry is as a connect without addresses leaves it (no chassis ids, no
// waits, adopting the closed-loop state), every known record is empty and has no link, and the
// links hold no commands. A run changes only the records its status messages name, so only
// those are emptied again at its end, and it leaves as many blocks allocated as it found: the
// fuzzer's leak check stays quiet.
void endRun(std::size_t chassisCount, const NamedRecords& named, bool commanded) {
    DeviceMgr::GetInstance()->connect({}, nullptr);
    for (std::size_t i = 0; i < KNOWN_NAMES; ++i) {
        if (named[i]) {
            emptyRecord(i);
        }
    }
    if (commanded) {
        // Only the ids of the run reach a link.
        for (std::size_t i = 0; i < chassisCount; ++i) {
            links[i] = makeLink(i);
        }
    }
}

// Brings the registry from the state between runs to the one a fresh connect of
// `chassisCount` chassis leaves: every chassis attached to its link, the closed-loop state
// waited for (adopted from the first status of every chassis), developer mode off.
std::string startRun(std::size_t chassisCount) {
    auto registry = DeviceMgr::GetInstance();
    handler->begin(chassisCount);
    // Without links at first: the requests below have nowhere to go and are dropped.
    for (std::size_t i = 0; i < chassisCount; ++i) {
        registry->attachConnection(static_cast<std::int32_t>(i), chassisAddress(i), nullptr);
    }
    handler->closedLoopRequests = 1;
    registry->setClosedLoop(false);
    handler->devModeRequests = 1;
    handler->devModeTarget = false;
    registry->setDevMode(false, "");
    for (std::size_t i = 0; i < chassisCount; ++i) {
        registry->handleCmd(static_cast<std::uint32_t>(i), devModeOffReply);
    }
    for (std::size_t i = 0; i < chassisCount; ++i) {
        registry->attachConnection(static_cast<std::int32_t>(i), chassisAddress(i), links[i]);
    }
    if (handler->devModeRequests != 0 || !handler->failure.empty()) {
        return "the registry did not come to its starting state: " + handler->failure;
    }
    return {};
}

std::string twoDigits(std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

class Run {
public:
    explicit Run(std::size_t chassisCount)
        : _chassisCount(chassisCount),
          _registry(DeviceMgr::GetInstance()),
          _aggregator(std::make_shared<DataAggregator>()),
          _sent(chassisCount) {
        _parsers.reserve(chassisCount);
        for (std::size_t i = 0; i < chassisCount; ++i) {
            _parsers.push_back(
                std::make_shared<ProtoParse>(_aggregator->getDataReady(), _registry));
            _aggregator->addParser(_parsers.back());
        }
        // As the live source runs it: the consumer merges, the aggregator's thread only waits.
        _aggregator->getDataReady()->drainedByConsumer.store(true);
        _aggregator->start();
    }
    ~Run() { _aggregator->stop(); }

    void frame(Reader& in) {
        const std::size_t chassis = in.byte() % _chassisCount;
        const std::uint8_t typeByte = in.byte();
        const std::uint16_t type =
            typeByte < 240 ? static_cast<std::uint16_t>(1 + typeByte % 3) : in.u16();
        const std::size_t length = in.u16() % (MAX_RECEIVE_PAYLOAD + 1);
        std::string_view payload = in.take(length);
        if (type == STATUS_PACKET && !namesKnownRecord(payload)) {
            return;
        }
        if (type == CMD_PACKET) {
            ++outcome.commandReplies;
        } else if (type == STATUS_PACKET) {
            ++outcome.statusMessages;
        } else if (type == DATA_PACKET) {
            // Decoded as the dispatcher decodes it: whatever the bytes give. (Without the
            // check for required fields, whose report only costs time here.)
            (void)_decoded.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()));
            SentPacket sent{_decoded.timestamp(), {}};
            sent.samples.reserve(static_cast<std::size_t>(_decoded.data_size()));
            for (const auto& sample : _decoded.data()) {
                sent.samples.push_back({sample.sensor(), sample.datatype(), sample.val()});
            }
            _sent[chassis].push_back(std::move(sent));
            ++outcome.dataPackets;
        }
        _parsers[chassis]->parseMessage(static_cast<std::uint32_t>(chassis),
                                        static_cast<MessageType>(type),
                                        reinterpret_cast<const std::uint8_t*>(payload.data()),
                                        static_cast<std::uint32_t>(payload.size()));
    }

    // Takes at most `maxPoints` time points as the live source's cycle does; false when none.
    bool drain(std::size_t maxPoints) {
        _aggregator->drain(maxPoints);
        _aggregator->retrieveAllDataPoints(_points);
        const bool any = !_points.empty();
        for (const auto& point : _points) {
            checkPoint(*point);
        }
        _aggregator->recycle(_points);
        return any;
    }

    // What a connection thread does when its link drops.
    void linkDrop(Reader& in) {
        const auto chassis = static_cast<std::int32_t>(in.byte() % _chassisCount);
        CallbackMgr::GetInstance()->callbackConnectionStatusChanged();
        _registry->resetConnection(chassis);
    }

    void command(Reader& in) {
        switch (in.byte() % 5) {
            case 0: {
                const bool on = (in.byte() & 1U) != 0;
                handler->closedLoopRequests = 1;
                _registry->setClosedLoop(on);
                break;
            }
            case 1: {
                const bool on = (in.byte() & 1U) != 0;
                handler->devModeRequests = 1;
                handler->devModeTarget = on;
                _registry->setDevMode(on, "dev");
                break;
            }
            case 2: {
                const std::uint32_t chassis = in.byte() % _chassisCount;
                const std::uint32_t sensor = in.byte() % 8;
                std::vector<Channel> wanted;
                for (int k = in.byte() % 4; k > 0; --k) {
                    Channel channel(sensor, in.byte());
                    channel.freq = in.u16();
                    wanted.push_back(channel);
                }
                _registry->configureChannelList(chassis, sensor, wanted);
                break;
            }
            case 3: {
                const std::uint32_t chassis = in.byte() % _chassisCount;
                const int count = in.byte() % 4;
                std::vector<std::uint32_t> sensors;
                std::vector<std::uint32_t> types;
                for (int k = 0; k < count; ++k) {
                    sensors.push_back(in.byte() % 8);
                    types.push_back(in.byte());
                }
                _registry->quickChannelConfig(chassis, sensors, types, in.u16());
                break;
            }
            default: {
                std::vector<SensorSelect> selection;
                for (int k = in.byte() % 4; k > 0; --k) {
                    // One past the last chassis too: a selection may name a chassis that is
                    // not there.
                    const std::uint32_t chassis = in.byte() % (_chassisCount + 1);
                    selection.push_back({chassis, static_cast<std::uint32_t>(in.byte() % 8)});
                }
                static constexpr LogicMessage::EnumLogicType TYPES[] = {
                    LogicMessage::LOGIC_SENSOR_RESTART,   LogicMessage::LOGIC_SENSOR_COARSE_ZERO,
                    LogicMessage::LOGIC_SENSOR_OFF,       LogicMessage::LOGIC_SENSOR_IDLE,
                    LogicMessage::LOGIC_SENSOR_FINE_ZERO, LogicMessage::LOGIC_SENSOR_STASIS_ON,
                    LogicMessage::LOGIC_SENSOR_STASIS_OFF};
                _registry->sendLogicCommand(selection, TYPES[in.byte() % 7]);
                break;
            }
        }
        // The registry's queries are checked where the input asks for it and at the end of
        // every run, not after every command: they copy the whole registry.
    }

    void checkRegistry() {
        if (!outcome.failure.empty()) {
            return;
        }
        const auto chassisRows = _registry->getChassisInfo();
        if (chassisRows.size() != _chassisCount) {
            return fail(std::to_string(chassisRows.size()) + " chassis rows for " +
                        std::to_string(_chassisCount) + " chassis");
        }
        for (std::size_t i = 0; i < chassisRows.size(); ++i) {
            if (chassisRows[i].id != i || chassisRows[i].name != knownName(i)) {
                return fail("chassis row " + std::to_string(i) + " is " + chassisRows[i].name);
            }
        }
        // One row per chassis, in id order, followed by its cards in slot order.
        _rows.clear();
        std::int64_t lastChassis = -1;
        std::uint32_t lastSlot = 0;
        for (const auto& row : _registry->getSensorInfo()) {
            const bool newChassis = static_cast<std::int64_t>(row.cId) != lastChassis;
            if (newChassis &&
                (static_cast<std::int64_t>(row.cId) != lastChassis + 1 || row.sId != 0)) {
                return fail("sensor rows out of order at chassis " + std::to_string(row.cId));
            }
            if (!newChassis && row.sId <= lastSlot) {
                return fail("card rows of chassis " + std::to_string(row.cId) +
                            " out of slot order");
            }
            lastChassis = row.cId;
            lastSlot = row.sId;
            _rows.push_back({{row.cId, row.sId}, row.numChannels, 0});
        }
        if (lastChassis + 1 != static_cast<std::int64_t>(_chassisCount)) {
            return fail("sensor rows for " + std::to_string(lastChassis + 1) + " chassis");
        }
        // The checks above leave the rows strictly ordered by chassis and slot: a sorted list.
        // Every channel belongs to a row, in row order, and each row counts its channels.
        const auto channels = _registry->getAllChannels();
        outcome.channels = channels.size();
        _chassisLevel.resize(_chassisCount);
        for (auto& types : _chassisLevel) {
            types.clear();
        }
        std::pair<std::int64_t, std::int64_t> last{-1, -1};
        for (const auto& channel : channels) {
            if (channel.cId < 0 || static_cast<std::size_t>(channel.cId) >= _chassisCount) {
                return fail("channel of chassis " + std::to_string(channel.cId));
            }
            const std::pair<std::uint32_t, std::uint32_t> key{
                static_cast<std::uint32_t>(channel.cId), channel.sId};
            const auto row = std::lower_bound(
                _rows.begin(), _rows.end(), key,
                [](const Row& candidate, const auto& wanted) { return candidate.key < wanted; });
            if (row == _rows.end() || row->key != key) {
                return fail("channel of sensor " + std::to_string(channel.sId) +
                            " that has no card in chassis " + std::to_string(channel.cId));
            }
            const std::pair<std::int64_t, std::int64_t> position{channel.cId, channel.sId};
            if (position < last) {
                return fail("channels out of chassis and slot order");
            }
            last = position;
            ++row->counted;
            if (channel.sId == 0) {
                // Chassis-level channels keep 1000 per second; only data type 0 is calibrated.
                const float calibration = channel.datatype == 0 ? 2.9802322e-07f : 0.0f;
                if (channel.freq != 1000 || channel.calibration != calibration) {
                    return fail("chassis-level channel of data type " +
                                std::to_string(channel.datatype) + " has rate " +
                                std::to_string(channel.freq));
                }
                _chassisLevel[key.first].push_back(channel.datatype);
            }
        }
        for (const auto& row : _rows) {
            if (row.counted != row.channels) {
                return fail("row of chassis " + std::to_string(row.key.first) + " sensor " +
                            std::to_string(row.key.second) + " counts " +
                            std::to_string(row.channels) + " channels");
            }
        }
        for (std::uint32_t c = 0; c < _chassisCount; ++c) {
            const auto chassisChannels = _registry->getChannels(c, 0);
            const auto& types = _chassisLevel[c];
            const bool same =
                std::equal(chassisChannels.begin(), chassisChannels.end(), types.begin(),
                           types.end(), [](const Channel& channel, std::uint32_t datatype) {
                               return channel.datatype == datatype;
                           });
            if (!same) {
                return fail("chassis-level channels of chassis " + std::to_string(c) + " differ");
            }
        }
        (void)_registry->allVersionsEqual();
        for (const auto& system : _registry->getDeviceInfo()) {
            if (system.empty()) {
                return fail("a system without devices");
            }
        }
    }

    void checkPoint(const DataPoint& point) {
        ++outcome.timePoints;
        if (!outcome.failure.empty()) {
            return;
        }
        const std::string at = " at " + std::to_string(point.timestamp);
        // Frames come chassis after chassis.
        std::vector<std::vector<Sample>> byChassis(_chassisCount);
        std::int32_t lastChassis = 0;
        std::map<std::string, std::uint32_t> firstOfKey;
        for (std::size_t i = 0; i < point.frames.size(); ++i) {
            const DataFrameStruct& frame = point.frames[i];
            if (frame.cId < lastChassis || static_cast<std::size_t>(frame.cId) >= _chassisCount) {
                return fail("frame of chassis " + std::to_string(frame.cId) + " out of order" + at);
            }
            lastChassis = frame.cId;
            byChassis[static_cast<std::size_t>(frame.cId)].push_back(
                {frame.sId, frame.datatype, frame.val});
            const std::string sensorKey = twoDigits(frame.cId) + ":" + twoDigits(frame.sId);
            const std::string key = sensorKey + ":" + twoDigits(frame.datatype);
            if (frame.key != key || frame.sensorKey != sensorKey) {
                return fail("frame keyed " + frame.key + " / " + frame.sensorKey + " is " + key +
                            at);
            }
            firstOfKey.emplace(key, static_cast<std::uint32_t>(i));
        }
        if (point.index !=
            std::map<std::string, std::uint32_t>(firstOfKey.begin(), firstOfKey.end())) {
            return fail("index does not give the first frame of every key" + at);
        }
        // Each chassis' samples are those of a packet it sent with this timestamp, later than
        // every packet it contributed before; the packets passed over were discarded.
        for (std::size_t c = 0; c < _chassisCount; ++c) {
            auto& sent = _sent[c];
            bool found = false;
            while (!sent.empty() && !found) {
                found = sent.front().timestamp == point.timestamp &&
                        sent.front().samples == byChassis[c];
                sent.pop_front();
            }
            if (!found) {
                return fail("chassis " + std::to_string(c) + " never sent the " +
                            std::to_string(byChassis[c].size()) + " samples of the time point" +
                            at + " (or not in this order)");
            }
        }
        const std::int64_t gap =
            _havePrevious ? static_cast<std::int32_t>(point.timestamp - _previous - 1U) : 0;
        if (point.gap != gap) {
            return fail("gap " + std::to_string(point.gap) + " after " + std::to_string(_previous) +
                        at);
        }
        _havePrevious = true;
        _previous = point.timestamp;
    }

    void fail(const std::string& what) {
        if (outcome.failure.empty()) {
            outcome.failure = what;
        }
    }

    Outcome outcome;
    NamedRecords named{};  // records the delivered status messages name

private:
    // A status message whose name is none of the known ones gets one of them instead: a
    // name field appended last wins when the payload is decoded. A payload that does not
    // decode that far is not delivered. The dispatcher decodes the same bytes, so the probe
    // sees the name the registry will see. A renamed payload is a copy in _renamed.
    bool namesKnownRecord(std::string_view& payload) {
        const bool whole =
            _probe.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()));
        if (!_probe.has_chassis_name()) {
            return true;  // refused by the registry before any record is touched
        }
        std::size_t index = knownIndex(_probe.chassis_name());
        if (index == KNOWN_NAMES) {
            if (!whole) {
                return false;
            }
            std::size_t pick = 0;
            for (const char c : _probe.chassis_name()) {
                pick += static_cast<std::uint8_t>(c);
            }
            index = pick % KNOWN_NAMES;
            const std::string& name = knownName(index);
            _renamed.assign(payload);
            _renamed.push_back(static_cast<char>(0x0A));  // field 1, length-delimited
            _renamed.push_back(static_cast<char>(name.size()));
            _renamed += name;
            payload = _renamed;
        }
        named[index] = true;
        return true;
    }

    std::size_t _chassisCount;
    std::shared_ptr<DeviceMgr> _registry;
    std::shared_ptr<DataAggregator> _aggregator;
    std::vector<std::shared_ptr<ProtoParse>> _parsers;
    std::vector<std::deque<SentPacket>> _sent;
    // Decoded again for every frame that needs it; kept so that their storage is reused.
    StatusPacket _probe;
    DataPacket _decoded;
    std::string _renamed;
    std::vector<std::shared_ptr<DataPoint>> _points;
    // Kept between the registry checks of a run, so that a check allocates little.
    struct Row {
        std::pair<std::uint32_t, std::uint32_t> key;  // chassis, slot
        std::uint32_t channels;                       // as the row gives them
        std::uint32_t counted;                        // channels found for the row
    };
    std::vector<Row> _rows;
    std::vector<std::vector<std::uint32_t>> _chassisLevel;  // data types, by chassis
    bool _havePrevious = false;
    std::uint32_t _previous = 0;
};

}  // namespace

std::string chassisAddress(std::size_t index) {
    return "127.0.80." + std::to_string(index + 1);
}

std::string chassisName(std::size_t index) {
    return chassisAddress(index) + ":" + std::to_string(DeviceMgr::CHASSIS_PORT);
}

void setUp() {
    if (!handler) {
        handler = std::make_shared<CheckingHandler>();
        devModeOffReply = std::make_shared<CmdPacket>();
        devModeOffReply->set_cmd(CmdPacket::DEV_MODE_REQ);
        devModeOffReply->mutable_dev_mode()->set_valid(true);
        devModeOffReply->mutable_dev_mode()->set_enable(false);
        for (std::size_t i = 0; i < KNOWN_NAMES; ++i) {
            emptyingStatus.push_back(baselineStatus(knownName(i), 0));
            emptyingStatus.push_back(baselineStatus(knownName(i), BASELINE_SLOTS));
        }
    }
    CallbackMgr::GetInstance()->setCallbackHandler(handler);
    auto registry = DeviceMgr::GetInstance();
    // Whatever used the registry before: every chassis record loses its link with the connect.
    for (std::size_t i = 0; i < MAX_CHASSIS; ++i) {
        registry->attachConnection(static_cast<std::int32_t>(i), chassisAddress(i), nullptr);
    }
    registry->connect({}, nullptr);
    for (std::size_t i = 0; i < KNOWN_NAMES; ++i) {
        emptyRecord(i);
    }
    links.clear();
    for (std::size_t i = 0; i < MAX_CHASSIS; ++i) {
        links.push_back(makeLink(i));
    }
    isSetUp = true;
}

Outcome exercise(const std::uint8_t* data, std::size_t size) {
    if (!isSetUp) {
        setUp();
    }
    Reader in(data, size);
    const std::size_t chassisCount = 1 + in.byte() % MAX_CHASSIS;
    Outcome outcome;
    NamedRecords named{};
    bool commanded = false;
    outcome.failure = startRun(chassisCount);
    if (!outcome.failure.empty()) {
        endRun(chassisCount, named, commanded);
        return outcome;
    }
    {
        Run run(chassisCount);
        while (!in.done() && run.outcome.failure.empty() && handler->failure.empty()) {
            switch (in.byte() % 8) {
                case 4:
                    run.drain(1 + in.byte() % 64);
                    break;
                case 5:
                    run.linkDrop(in);
                    break;
                case 6:
                    run.command(in);
                    commanded = true;
                    break;
                case 7:
                    run.checkRegistry();
                    break;
                default:
                    run.frame(in);
                    break;
            }
        }
        // Whatever the queues still make, and the registry as the run left it.
        while (run.outcome.failure.empty() && run.drain(DataAggregator::MAX_SPARE_POINTS)) {
        }
        run.checkRegistry();
        outcome = run.outcome;
        named = run.named;
    }
    if (outcome.failure.empty() && !handler->failure.empty()) {
        outcome.failure = handler->failure;
    }
    endRun(chassisCount, named, commanded);
    return outcome;
}

InputWriter::InputWriter(std::size_t chassisCount) {
    _bytes.push_back(static_cast<char>((chassisCount - 1) % MAX_CHASSIS));
}

void InputWriter::u16(std::uint16_t value) {
    _bytes.push_back(static_cast<char>(value >> 8));
    _bytes.push_back(static_cast<char>(value & 0xFF));
}

void InputWriter::frame(std::size_t chassis, std::uint16_t type, std::string_view payload) {
    _bytes.push_back(0);
    _bytes.push_back(static_cast<char>(chassis));
    if (type >= 1 && type <= 3) {
        _bytes.push_back(static_cast<char>(type - 1));
    } else {
        _bytes.push_back(static_cast<char>(240));
        u16(type);
    }
    u16(static_cast<std::uint16_t>(payload.size()));
    _bytes.append(payload);
}

void InputWriter::drain(std::uint8_t maxPoints) {
    _bytes.push_back(4);
    _bytes.push_back(static_cast<char>(maxPoints - 1));
}

void InputWriter::linkDrop(std::size_t chassis) {
    _bytes.push_back(5);
    _bytes.push_back(static_cast<char>(chassis));
}

void InputWriter::setClosedLoop(bool on) {
    _bytes.append({6, 0, static_cast<char>(on ? 1 : 0)});
}

void InputWriter::setDevMode(bool on) {
    _bytes.append({6, 1, static_cast<char>(on ? 1 : 0)});
}

void InputWriter::configureChannels(
    std::size_t chassis, std::uint8_t sensor,
    const std::vector<std::pair<std::uint8_t, std::uint16_t>>& wanted) {
    _bytes.append({6, 2, static_cast<char>(chassis), static_cast<char>(sensor),
                   static_cast<char>(wanted.size())});
    for (const auto& [datatype, freq] : wanted) {
        _bytes.push_back(static_cast<char>(datatype));
        u16(freq);
    }
}

void InputWriter::query() {
    _bytes.push_back(7);
}

}  // namespace dispatch_fuzz
