/*
 * Implements the connection side of the chassis registry and its command replies. connect builds
 * the id-to-name table and makes one ProtoParse dispatcher and one NetworkConnection per address;
 * disconnect stops them; the query methods count or check links; handleCmd settles dev-mode and
 * raw-command replies. Each method reads the tables under _mutex and does blocking work after
 * releasing it: stopping a connection (which joins its thread) and making callbacks. The
 * underscore helpers assume the caller holds _mutex. Chassis records are looked up by name,
 * through the id table.
 */
#include "device_mgr.h"

#include "callback_mgr.h"
#include "chassis.h"
#include "data_aggregator.h"
#include "log_line.h"
#include "net-protocol.pb.h"
#include "network_connection.h"
#include "proto_parse.h"

// Filled once by GetInstance, and handed by connect to every dispatcher it makes.
std::shared_ptr<DeviceMgr> DeviceMgr::_singleton;

std::shared_ptr<DeviceMgr> DeviceMgr::GetInstance() {
    static std::once_flag once;
    // The constructor is private, so make_shared cannot reach it. call_once runs the creation
    // exactly once, even when first calls race.
    std::call_once(once, [] { _singleton.reset(new DeviceMgr()); });
    return _singleton;
}

void DeviceMgr::connect(const std::vector<std::string>& addresses,
                        const std::shared_ptr<DataAggregator>& aggregator) {
    // The table is only checked under the lock; disconnect takes _mutex itself, and std::mutex is
    // not recursive.
    bool connectedBefore = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        connectedBefore = !_chassisIdToName.empty();
    }
    if (connectedBefore) {
        // Releasing a running connection joins its thread: never under the lock.
        disconnect();
    }

    // Connections still attached to reused records; they are stopped only after the lock is
    // released.
    std::vector<std::shared_ptr<NetworkConnection>> replaced;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Replies to requests sent before this connect no longer count toward completion.
        _waitingOnDevMode.clear();
        _waitingOnClosedLoop.clear();

        // A repeated address would share one record (and so one connection) between two ids.
        std::map<std::int32_t, std::string> idToName;
        // Only the first occurrence of an address is kept, and ids are positions in `kept`. For
        // ["a","b","a","c"] the ids are 0:a, 1:b, 2:c.
        std::vector<std::string> kept;
        for (const auto& address : addresses) {
            const std::string name = address + ":" + std::to_string(CHASSIS_PORT);
            bool repeated = false;
            for (const auto& [id, known] : idToName) {
                repeated = repeated || known == name;
            }
            if (repeated) {
                errLine("Duplicate chassis address " + address + " ignored");
                continue;
            }
            idToName[static_cast<std::int32_t>(kept.size())] = name;
            kept.push_back(address);
            outLine("IP: " + address);
        }
        // Also creates any missing records, so _getChassisById below finds every one of these ids.
        _setChassisIdToName(idToName);

        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto id = static_cast<std::int32_t>(i);
            // Dispatchers are registered in id order, which the aggregator uses as chassis order.
            // Without an aggregator the dispatcher gets no wake-up struct and is not registered.
            auto parser = std::make_shared<ProtoParse>(
                aggregator ? aggregator->getDataReady() : nullptr, _singleton);
            if (aggregator) {
                aggregator->addParser(parser);
            }
            auto connection = std::make_shared<NetworkConnection>(
                kept[i], CHASSIS_PORT, static_cast<std::uint32_t>(id), parser);
            connection->setReadPacer(_readPacer);
            auto chassis = _getChassisById(id);
            if (auto old = chassis->getConnection()) {
                replaced.push_back(std::move(old));
            }
            chassis->resetConnection();
            chassis->setConnection(connection);
            // Started under the lock: a connection thread that calls back into the registry waits
            // until connect releases it.
            connection->start();
        }

        _adoptClosedLoop = true;
        _updateWaitingOnClosedLoop();
    }
    // Stopping joins the connection thread, so it happens outside the lock.
    for (auto& connection : replaced) {
        connection->stop();
    }
}

void DeviceMgr::disconnect() {
    // A unique_lock, because the lock is dropped around each stop.
    std::unique_lock<std::mutex> lock(_mutex);
    // Ids are taken as 0..count-1. An id missing from the table gives a null chassis, which is
    // skipped.
    const std::uint32_t count = _getNumConnections();
    for (std::uint32_t i = 0; i < count; ++i) {
        outLine("Stopping device");
        auto chassis = _getChassisById(static_cast<std::int32_t>(i));
        auto connection = chassis ? chassis->getConnection() : nullptr;
        // stop joins a thread that may itself be waiting for _mutex.
        lock.unlock();
        if (connection) {
            connection->stop();
            connection.reset();
        }
        lock.lock();
        if (chassis) {
            chassis->setConnection(nullptr);
        }
    }
    // Only the id table is emptied; the records stay in _chassisByName.
    _setChassisIdToName({});
}

// With an empty table the loop never runs and the result is true.
bool DeviceMgr::allConnected() {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::uint32_t count = _getNumConnections();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto chassis = _getChassisById(static_cast<std::int32_t>(i));
        if (!chassis) {
            return false;
        }
        auto connection = chassis->getConnection();
        if (!connection || !connection->isConnected() || !chassis->hasCompleteSystemStatus()) {
            return false;
        }
    }
    return true;
}

std::pair<std::uint32_t, std::uint32_t> DeviceMgr::getActiveConnections() {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::uint32_t count = _getNumConnections();
    std::uint32_t connected = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto chassis = _getChassisById(static_cast<std::int32_t>(i));
        auto connection = chassis ? chassis->getConnection() : nullptr;
        if (connection && connection->isConnected()) {
            ++connected;
        }
    }
    // For example, three chassis of which two have a live link give {2, 3}.
    return {connected, count};
}

std::vector<std::string> DeviceMgr::getAbandonedAddresses() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> addresses;
    // The walk follows id order, because the map is keyed by id.
    for (const auto& [id, name] : _chassisIdToName) {
        auto chassis = _getChassisByName(name);
        auto connection = chassis ? chassis->getConnection() : nullptr;
        if (connection && connection->hasGivenUp()) {
            addresses.push_back(chassis->getIP());
        }
    }
    return addresses;
}

// An unknown id is logged by the lookup and nothing is reset.
void DeviceMgr::resetConnection(std::int32_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (auto chassis = _getChassisById(id)) {
        chassis->resetConnection();
    }
}

// The command is queued while _mutex is held, which keeps the lock order: _mutex, then the
// connection's queue lock.
void DeviceMgr::queueCmd(std::int32_t id, std::string bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto chassis = _getChassisById(id);
    if (!chassis) {
        errLine("Error: chassis " + std::to_string(id) + " not found");
        return;
    }
    auto connection = chassis->getConnection();
    if (!connection) {
        errLine("Error: chassis " + std::to_string(id) + " does not have a connection");
        return;
    }
    connection->queueCmd(std::move(bytes));
}

void DeviceMgr::attachConnection(std::int32_t id, const std::string& address,
                                 std::shared_ptr<NetworkConnection> connection) {
    std::shared_ptr<NetworkConnection> old;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const std::string name = address + ":" + std::to_string(CHASSIS_PORT);
        // Overwrites any name the id had before. The id count grows when the id is new.
        _chassisIdToName[id] = name;
        auto chassis = _getAndInsertChassis(name);
        old = chassis->getConnection();
        chassis->resetConnection();
        chassis->setConnection(connection);
    }
    // Re-attaching the same connection must not stop it.
    if (old && old != connection) {
        old->stop();
    }
}

// The reply's fields are copied out under the lock, so the callbacks run after it is released.
void DeviceMgr::handleCmd(std::uint32_t chassisId, const std::shared_ptr<CmdPacket>& packet) {
    if (!packet) {
        return;
    }
    bool devModeComplete = false;
    bool devMode = false;
    bool rawResponse = false;
    std::uint32_t sensorNum = 0;
    std::uint32_t registerAddress = 0;
    std::uint32_t data = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (packet->cmd() == CmdPacket::DEV_MODE_REQ && packet->has_dev_mode() &&
            packet->dev_mode().has_valid() && packet->dev_mode().has_enable()) {
            const auto& reply = packet->dev_mode();
            // Only a valid reply whose enable matches the requested mode erases its chassis, and
            // the callback fires when the last awaited chassis answers. With {0,1} awaited, 0's
            // reply leaves {1}, 1's reply empties the set and fires once, and a repeated reply
            // erases nothing.
            if (reply.valid() && reply.enable() == _devMode &&
                _waitingOnDevMode.erase(chassisId) != 0 && _waitingOnDevMode.empty()) {
                devModeComplete = true;
                devMode = _devMode;
            }
        } else if (packet->cmd() == CmdPacket::RAW_CMD_RESP && packet->has_raw_cmd()) {
            rawResponse = true;
            sensorNum = packet->raw_cmd().sensor_num();
            registerAddress = packet->raw_cmd().register_address();
            data = packet->raw_cmd().data();
        }
    }
    if (devModeComplete) {
        CallbackMgr::GetInstance()->callbackDevModeComplete(devMode);
    }
    if (rawResponse) {
        CallbackMgr::GetInstance()->callbackRawCmdResp(chassisId, sensorNum, registerAddress, data);
    }
}

// Records are created on first use and never removed.
std::shared_ptr<Chassis> DeviceMgr::_getAndInsertChassis(const std::string& name) {
    auto it = _chassisByName.find(name);
    if (it == _chassisByName.end()) {
        outLine("_getAndInsertChassis adding new chassis " + name);
        it = _chassisByName.emplace(name, std::make_shared<Chassis>(name)).first;
    }
    return it->second;
}

// Logs and returns null for an unknown id; every caller checks for null.
std::shared_ptr<Chassis> DeviceMgr::_getChassisById(std::int32_t id) {
    auto it = _chassisIdToName.find(id);
    if (it == _chassisIdToName.end()) {
        errLine("Error Chassis: unable to find " + std::to_string(id));
        return nullptr;
    }
    return _getChassisByName(it->second);
}

std::shared_ptr<Chassis> DeviceMgr::_getChassisByName(const std::string& name) {
    auto it = _chassisByName.find(name);
    if (it == _chassisByName.end()) {
        errLine("Error Chassis: unable to find " + name);
        return nullptr;
    }
    return it->second;
}

// Replaces the id table whole; records of names that are no longer listed remain.
void DeviceMgr::_setChassisIdToName(const std::map<std::int32_t, std::string>& idToName) {
    _chassisIdToName = idToName;
    for (const auto& [id, name] : _chassisIdToName) {
        _getAndInsertChassis(name);
    }
}

// The number of ids in the table, connected or not.
std::uint32_t DeviceMgr::_getNumConnections() const {
    return static_cast<std::uint32_t>(_chassisIdToName.size());
}

// Adds ids 0..n-1 without clearing the set first; connect clears it before calling.
void DeviceMgr::_updateWaitingOnClosedLoop() {
    for (std::uint32_t id = 0; id < _getNumConnections(); ++id) {
        _waitingOnClosedLoop.insert(id);
    }
}

void DeviceMgr::_updateWaitingOnDevMode() {
    for (std::uint32_t id = 0; id < _getNumConnections(); ++id) {
        _waitingOnDevMode.insert(id);
    }
}
