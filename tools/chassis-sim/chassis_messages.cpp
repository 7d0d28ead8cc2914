/*
 * Builds the serialized protobuf payloads a simulated chassis sends: the discovery answer and each
 * kind of StatusPacket. ChassisMessages keeps this chassis's identity, taken once from SimConfig
 * and its index. Each method builds a packet from a ChassisState passed in, starting from the
 * shared header that base fills. completeStatus sends everything in one message when it fits
 * MAX_RECEIVE_PAYLOAD; otherwise it sends the core, then the per-card entries, which splitEntries
 * cuts into frame-sized messages. statusFrames wraps a list of payloads into STATUS_PACKET frames,
 * in order.
 */
#include "chassis_messages.h"

#include <cstdio>

#include "discovery.pb.h"
#include "frame_codec.h"
#include "net-protocol.pb.h"
#include "signal_generator.h"

namespace chassis_sim {

namespace {

// Every card in the complete status reports this same sensor version.
constexpr const char* kSensorVersion = "2.1";
// Sent as the device type in the discovery answer.
constexpr const char* DEVICE_TYPE = "simulated OPM chassis";

using AddEntry = void (*)(StatusPacket&, std::uint32_t, const SensorCondition&);

// The 1-based chassis number is padded to two digits and the slot to three, so numbered("SC", 0,
// 7) gives "SC01007". Larger values just widen the text, and snprintf cuts anything past 47
// characters.
std::string numbered(const char* prefix, std::size_t chassis, std::uint32_t slot) {
    char text[48];
    std::snprintf(text, sizeof text, "%s%02zu%03u", prefix, chassis + 1, slot);
    return text;
}

// SerializePartialToString does not check that required fields are set, and its result is not
// checked here either.
std::string serialized(const StatusPacket& packet) {
    std::string payload;
    packet.SerializePartialToString(&payload);
    return payload;
}

// The skeleton every status message shares.
StatusPacket base(const std::string& name, std::uint32_t sensors, const ChassisState& state,
                  StatusPacket::EnumStatusType type) {
    // The header every status packet carries: the name and sensor count from the configuration,
    // and the version and system status as the state has them now.
    StatusPacket packet;
    packet.set_chassis_name(name);
    packet.set_type(type);
    packet.set_num_sensors(sensors);
    packet.set_version(state.version());
    packet.set_status(state.systemStatus());
    return packet;
}

void addState(StatusPacket& packet, std::uint32_t id, const SensorCondition& card) {
    SensorState* state = packet.add_sensor_state();
    state->set_sensor_id(id);
    state->set_state(reportedState(card));
    // Zero flags leave the field unset, so the entry carries no error at all; sensorState sets the
    // field itself when a cleared error must be sent as 0.
    if (card.errorFlags != 0) {
        state->set_error_flags(card.errorFlags);
    }
}

void addField(StatusPacket& packet, std::uint32_t id, const SensorCondition& card) {
    SensorField* field = packet.add_sensor_field();
    field->set_sensor_id(id);
    field->set_field_x(card.fieldX);
    field->set_field_y(card.fieldY);
    field->set_field_z(card.fieldZ);
}

void addLed(StatusPacket& packet, std::uint32_t id, const SensorCondition& card) {
    SensorLed* led = packet.add_sensor_led();
    led->set_sensor_id(id);
    led->set_blink_state(card.ledBlinkState);
    led->set_color(card.ledColor);
}

// One config entry per simulated channel, in list order, with the calibration SignalGenerator
// gives for that channel's data type.
void addChannels(StatusPacket& packet, const ChannelList& channels) {
    for (const SimChannel& channel : channels) {
        SensorConfig* entry = packet.add_sensor_config();
        entry->set_sensor(channel.sensor);
        entry->set_datatype(channel.datatype);
        entry->set_freq(channel.freq);
        entry->set_calibration(SignalGenerator::calibration(channel.datatype));
    }
}

// `empty` with an entry per id added by `add`, cut into messages that fit a frame. Entries of
// a repeated field add up, so each entry's share is measured once on a message of its own.
std::vector<std::string> splitEntries(const StatusPacket& empty, const ChassisState& state,
                                      const std::vector<std::uint32_t>& ids, AddEntry add) {
    std::vector<std::string> payloads;
    const std::size_t emptySize = empty.ByteSizeLong();
    StatusPacket packet = empty;
    std::size_t size = emptySize;
    for (const std::uint32_t id : ids) {
        StatusPacket alone = empty;
        add(alone, id, state.sensor(id));
        // Measured as the growth of an otherwise empty message, so the figure includes the entry's
        // tag and length prefix.
        const std::size_t entry = alone.ByteSizeLong() - emptySize;
        // A message is cut only once it holds at least one entry, so an entry too large for the
        // limit is still sent, alone. With an empty size of 20, entries of 30 and a limit of 100,
        // the first message fills 50 and then 80; the third entry would make 110, so it starts the
        // next message.
        if (size > emptySize && size + entry > MAX_RECEIVE_PAYLOAD) {
            payloads.push_back(serialized(packet));
            packet = empty;
            size = emptySize;
        }
        add(packet, id, state.sensor(id));
        size += entry;
    }
    // An empty id list yields no payloads, not one empty message.
    if (size > emptySize) {
        payloads.push_back(serialized(packet));
    }
    return payloads;
}

// Card ids run from 1 to sensorCount, never from 0.
std::vector<std::uint32_t> everyCard(const ChassisState& state) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= state.sensorCount(); ++id) {
        ids.push_back(id);
    }
    return ids;
}

// The part of the complete status the viewer needs in that one message.
StatusPacket completeCore(const std::string& name, std::uint32_t sensors, std::size_t index,
                          std::uint32_t total, std::uint32_t slots, const ChassisState& state) {
    StatusPacket complete = base(name, sensors, state, StatusPacket::COMPLETE_SYSTEM_STATUS);

    SystemStatusMessage* system = complete.mutable_system_status();
    // num is this chassis's 1-based position; total is the number of configured addresses.
    system->set_num(static_cast<std::uint32_t>(index + 1));
    system->set_total(total);
    system->set_version(state.version());
    // Every chassis, the host included, names the host's serial as master: that is how the
    // viewer links agents to their host.
    system->set_master(ChassisMessages::serialOf(0));
    system->set_serial(ChassisMessages::serialOf(index));
    // serial_short is "CH" followed by the 1-based position, with no padding.
    system->set_serial_short("CH" + std::to_string(index + 1));
    system->set_num_slots(slots);

    complete.mutable_chassis_status()->set_closed_loop(state.closedLoop());

    // Every card is reported as connected, with card and sensor serials from numbered.
    for (std::uint32_t id = 1; id <= state.sensorCount(); ++id) {
        SensorStatus* card = complete.add_sensor_status();
        card->set_sensor_id(id);
        card->set_sensor_card_serial_num(numbered("SC", index, id));
        card->set_sensor_version(kSensorVersion);
        card->set_sensor_connected(true);
        card->set_sensor_serial_num(numbered("SN", index, id));
    }
    addChannels(complete, *state.channels());
    return complete;
}

}  // namespace

// Frames come out in the order of the payloads; an empty list gives an empty string.
std::string statusFrames(const std::vector<std::string>& payloads) {
    std::string bytes;
    for (const std::string& payload : payloads) {
        appendFrame(bytes, STATUS_PACKET, payload);
    }
    return bytes;
}

// The discovery answer: the name, serial and port of this chassis, plus the state's current
// version.
std::string ChassisMessages::deviceInfo(const ChassisState& state) const {
    DeviceInfo info;
    info.set_name(_name);
    info.set_version(state.version());
    info.set_device_type(DEVICE_TYPE);
    info.set_serial_number(serialOf(_index));
    info.set_port(_port);
    return info.SerializePartialAsString();
}

// The 1-based index, zero-padded to four digits: index 0 gives "SIMCH-0001".
std::string ChassisMessages::serialOf(std::size_t index) {
    char text[32];
    std::snprintf(text, sizeof text, "SIMCH-%04zu", index + 1);
    return text;
}

// The name is "address:port". at() throws std::out_of_range when index is past the configured
// addresses.
ChassisMessages::ChassisMessages(const SimConfig& config, std::size_t index)
    : _name(config.addresses.at(index) + ":" + std::to_string(config.port)),
      _port(config.port),
      _index(index),
      _total(static_cast<std::uint32_t>(config.addresses.size())),
      _slots(config.slots),
      _sensors(config.sensors) {}

std::vector<std::string> ChassisMessages::completeStatus(const ChassisState& state) const {
    const StatusPacket core = completeCore(_name, _sensors, _index, _total, _slots, state);
    StatusPacket full = core;
    for (std::uint32_t id = 1; id <= state.sensorCount(); ++id) {
        addState(full, id, state.sensor(id));
        addField(full, id, state.sensor(id));
        addLed(full, id, state.sensor(id));
    }
    // One message whenever everything fits. Otherwise the core goes first, followed by every card
    // report.
    if (full.ByteSizeLong() <= MAX_RECEIVE_PAYLOAD) {
        return {serialized(full)};
    }
    std::vector<std::string> payloads = {serialized(core)};
    for (std::string& report : cardReports(state)) {
        payloads.push_back(std::move(report));
    }
    return payloads;
}

// Measures the core on a copy set to UPDATED_VERSION, so the size accounts for that version
// string; the caller's state is not changed.
std::size_t ChassisMessages::completeStatusCoreSize(const ChassisState& state) const {
    ChassisState longest = state;
    longest.setVersion(ChassisState::UPDATED_VERSION);
    return completeCore(_name, _sensors, _index, _total, _slots, longest).ByteSizeLong();
}

// Sensor states go first, then fields, then LEDs. Each kind is split on its own, so no message
// mixes two kinds.
std::vector<std::string> ChassisMessages::cardReports(const ChassisState& state) const {
    const std::vector<std::uint32_t> ids = everyCard(state);
    std::vector<std::string> payloads = sensorStates(state, ids);
    for (auto [type, add] : {std::pair{StatusPacket::SENSOR_FIELD, &addField},
                             std::pair{StatusPacket::SENSOR_LED, &addLed}}) {
        for (std::string& payload :
             splitEntries(base(_name, _sensors, state, type), state, ids, add)) {
            payloads.push_back(std::move(payload));
        }
    }
    return payloads;
}

// Takes any list of card ids, not only every card.
std::vector<std::string> ChassisMessages::sensorStates(
    const ChassisState& state, const std::vector<std::uint32_t>& ids) const {
    return splitEntries(base(_name, _sensors, state, StatusPacket::SENSOR_STATE), state, ids,
                        &addState);
}

// A short status: the shared header plus the closed-loop flag only.
std::string ChassisMessages::status(const ChassisState& state) const {
    StatusPacket packet = base(_name, _sensors, state, StatusPacket::STATUS);
    packet.mutable_chassis_status()->set_closed_loop(state.closedLoop());
    return serialized(packet);
}

std::string ChassisMessages::sensorConfig(const ChassisState& state) const {
    StatusPacket packet = base(_name, _sensors, state, StatusPacket::SENSOR_CONFIG);
    addChannels(packet, *state.channels());
    return serialized(packet);
}

// Unlike the complete status, this always sends error_flags, even when it is 0.
std::string ChassisMessages::sensorState(const ChassisState& state, std::uint32_t id) const {
    StatusPacket packet = base(_name, _sensors, state, StatusPacket::SENSOR_STATE);
    addState(packet, id, state.sensor(id));
    // The viewer reports an error for every entry carrying flags, so a cleared error says 0.
    packet.mutable_sensor_state(0)->set_error_flags(state.sensor(id).errorFlags);
    return serialized(packet);
}

std::string ChassisMessages::sensorField(const ChassisState& state, std::uint32_t id) const {
    StatusPacket packet = base(_name, _sensors, state, StatusPacket::SENSOR_FIELD);
    addField(packet, id, state.sensor(id));
    return serialized(packet);
}

std::string ChassisMessages::sensorLed(const ChassisState& state, std::uint32_t id) const {
    StatusPacket packet = base(_name, _sensors, state, StatusPacket::SENSOR_LED);
    addLed(packet, id, state.sensor(id));
    return serialized(packet);
}

// percent is sent as given; nothing here limits it to 0–100.
std::string ChassisMessages::progress(const ChassisState& state, std::uint32_t percent,
                                      const std::string& text) const {
    StatusPacket packet = base(_name, _sensors, state, StatusPacket::PROGRESS);
    packet.set_progress(percent);
    packet.set_progress_msg(text);
    return serialized(packet);
}

}  // namespace chassis_sim
