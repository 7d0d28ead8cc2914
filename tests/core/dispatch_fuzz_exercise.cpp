#include "dispatch_fuzz_exercise.h"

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

std::string knownName(std::size_t index) {
    if (index < MAX_CHASSIS) {
        return chassisName(index);
    }
    return index == MAX_CHASSIS ? FOREIGN_NAME : std::string();
}

bool isKnownName(const std::string& name) {
    for (std::size_t i = 0; i < KNOWN_NAMES; ++i) {
        if (knownName(i) == name) {
            return true;
        }
    }
    return false;
}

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
        for (std::size_t i = 0; i < _chassisCount; ++i) {
            if (chassisName(i) == name) {
                return true;
            }
        }
        return false;
    }
    void fail(const std::string& what) {
        if (failure.empty()) {
            failure = what;
        }
    }

    std::size_t _chassisCount = 0;
};

std::shared_ptr<CheckingHandler> handler;
// Links that never run: what the run's commands queue on them stays until they go.
std::vector<std::shared_ptr<NetworkConnection>> links;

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

// The registry as a fresh connect leaves it, with every known record emptied: each run starts
// from the same state, whatever the runs before it did. Made again at the end of a run, so a
// run leaves as many blocks allocated as it found and the fuzzer's leak check stays quiet.
std::string resetRegistry(std::size_t chassisCount, bool freshLinks) {
    auto registry = DeviceMgr::GetInstance();
    registry->connect({}, nullptr);  // no address: only the id table, waits and adoption reset
    if (links.empty() || freshLinks) {
        links.clear();
        for (std::size_t i = 0; i < MAX_CHASSIS; ++i) {
            links.push_back(
                std::make_shared<NetworkConnection>(chassisAddress(i), DeviceMgr::CHASSIS_PORT,
                                                    static_cast<std::uint32_t>(i), nullptr));
        }
    }
    handler->begin(chassisCount);
    // Without links at first: the requests below have nowhere to go and are dropped.
    for (std::size_t i = 0; i < chassisCount; ++i) {
        registry->attachConnection(static_cast<std::int32_t>(i), chassisAddress(i), nullptr);
    }
    for (std::size_t i = 0; i < KNOWN_NAMES; ++i) {
        // Two slot counts in a row always leave empty slots: a change drops every card.
        registry->updateStatus(baselineStatus(knownName(i), 0));
        registry->updateStatus(baselineStatus(knownName(i), BASELINE_SLOTS));
    }
    handler->closedLoopRequests = 1;
    registry->setClosedLoop(false);  // waits, adopting, for every chassis' first status
    handler->devModeRequests = 1;
    handler->devModeTarget = false;
    registry->setDevMode(false, "");
    for (std::size_t i = 0; i < chassisCount; ++i) {
        auto reply = std::make_shared<CmdPacket>();
        reply->set_cmd(CmdPacket::DEV_MODE_REQ);
        reply->mutable_dev_mode()->set_valid(true);
        reply->mutable_dev_mode()->set_enable(false);
        registry->handleCmd(static_cast<std::uint32_t>(i), reply);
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
        std::string payload(in.take(length));
        if (type == STATUS_PACKET && !keepKnownName(payload)) {
            return;
        }
        if (type == CMD_PACKET) {
            ++outcome.commandReplies;
        } else if (type == STATUS_PACKET) {
            ++outcome.statusMessages;
        } else if (type == DATA_PACKET) {
            // Decoded as the dispatcher decodes it: whatever the bytes give.
            DataPacket packet;
            (void)packet.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
            SentPacket sent{packet.timestamp(), {}};
            for (const auto& sample : packet.data()) {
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
        checkRegistry();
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
            if (chassisRows[i].id != i || chassisRows[i].name != chassisName(i)) {
                return fail("chassis row " + std::to_string(i) + " is " + chassisRows[i].name);
            }
        }
        // One row per chassis, in id order, followed by its cards in slot order.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> rowChannels;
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
            rowChannels[{row.cId, row.sId}] = row.numChannels;
        }
        if (lastChassis + 1 != static_cast<std::int64_t>(_chassisCount)) {
            return fail("sensor rows for " + std::to_string(lastChassis + 1) + " chassis");
        }
        // Every channel belongs to a row, in row order, and each row counts its channels.
        const auto channels = _registry->getAllChannels();
        outcome.channels = channels.size();
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> counted;
        std::map<std::uint32_t, std::vector<std::uint32_t>> chassisLevel;
        std::pair<std::int64_t, std::int64_t> last{-1, -1};
        for (const auto& channel : channels) {
            if (channel.cId < 0 || static_cast<std::size_t>(channel.cId) >= _chassisCount) {
                return fail("channel of chassis " + std::to_string(channel.cId));
            }
            const auto key = std::make_pair(static_cast<std::uint32_t>(channel.cId), channel.sId);
            if (!rowChannels.contains(key)) {
                return fail("channel of sensor " + std::to_string(channel.sId) +
                            " that has no card in chassis " + std::to_string(channel.cId));
            }
            const std::pair<std::int64_t, std::int64_t> position{channel.cId, channel.sId};
            if (position < last) {
                return fail("channels out of chassis and slot order");
            }
            last = position;
            ++counted[key];
            if (channel.sId == 0) {
                // Chassis-level channels keep 1000 per second; only data type 0 is calibrated.
                const float calibration = channel.datatype == 0 ? 2.9802322e-07f : 0.0f;
                if (channel.freq != 1000 || channel.calibration != calibration) {
                    return fail("chassis-level channel of data type " +
                                std::to_string(channel.datatype) + " has rate " +
                                std::to_string(channel.freq));
                }
                chassisLevel[key.first].push_back(channel.datatype);
            }
        }
        for (const auto& [key, count] : rowChannels) {
            const auto found = counted.find(key);
            if ((found == counted.end() ? 0U : found->second) != count) {
                return fail("row of chassis " + std::to_string(key.first) + " sensor " +
                            std::to_string(key.second) + " counts " + std::to_string(count) +
                            " channels");
            }
        }
        for (std::uint32_t c = 0; c < _chassisCount; ++c) {
            std::vector<std::uint32_t> types;
            for (const auto& channel : _registry->getChannels(c, 0)) {
                types.push_back(channel.datatype);
            }
            if (types != chassisLevel[c]) {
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

private:
    // A status message whose name is none of the known ones gets one of them instead: a
    // name field appended last wins when the payload is decoded. A payload that does not
    // decode that far is not delivered.
    bool keepKnownName(std::string& payload) {
        StatusPacket probe;
        const bool whole =
            probe.ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()));
        if (!probe.has_chassis_name() || isKnownName(probe.chassis_name())) {
            return true;
        }
        if (!whole) {
            return false;
        }
        std::size_t pick = 0;
        for (const char c : probe.chassis_name()) {
            pick += static_cast<std::uint8_t>(c);
        }
        const std::string name = knownName(pick % KNOWN_NAMES);
        payload.push_back(static_cast<char>(0x0A));  // field 1, length-delimited
        payload.push_back(static_cast<char>(name.size()));
        payload += name;
        return true;
    }

    std::size_t _chassisCount;
    std::shared_ptr<DeviceMgr> _registry;
    std::shared_ptr<DataAggregator> _aggregator;
    std::vector<std::shared_ptr<ProtoParse>> _parsers;
    std::vector<std::deque<SentPacket>> _sent;
    std::vector<std::shared_ptr<DataPoint>> _points;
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
        CallbackMgr::GetInstance()->setCallbackHandler(handler);
    }
}

Outcome exercise(const std::uint8_t* data, std::size_t size) {
    setUp();
    Reader in(data, size);
    const std::size_t chassisCount = 1 + in.byte() % MAX_CHASSIS;
    Outcome outcome;
    outcome.failure = resetRegistry(chassisCount, false);
    if (!outcome.failure.empty()) {
        return outcome;
    }
    bool commanded = false;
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
    }
    if (outcome.failure.empty() && !handler->failure.empty()) {
        outcome.failure = handler->failure;
    }
    (void)resetRegistry(chassisCount, commanded);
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
