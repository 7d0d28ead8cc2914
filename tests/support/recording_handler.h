/*
 * Records each CallbackHandler notification as one text line in a vector guarded by a single
 * mutex, so a test thread can take snapshot copies while callbacks arrive on other threads. Each
 * override formats its arguments and hands the line to add(). The discovery callback also keeps a
 * copy of the device lists for discovered(). clear() empties only the event lines and leaves the
 * last discovery in place.
 */
#pragma once

// A callback handler for tests: every device event becomes one line of text, in arrival order.

#include <mutex>
#include <string>
#include <vector>

#include "callback_mgr.h"

namespace link_test {

class RecordingHandler : public CallbackHandler {
public:
    void callbackConfigUpdate() override { add("ConfigUpdate"); }
    // The pair is printed as first/second, so {3, 4} becomes "ConnectionStatus 3/4".
    void callbackConnectionStatusChanged(std::pair<std::uint32_t, std::uint32_t> s) override {
        add("ConnectionStatus " + std::to_string(s.first) + "/" + std::to_string(s.second));
    }
    // The data point itself is ignored; only its arrival is logged.
    void callbackDataReady(std::shared_ptr<DataPoint>) override { add("DataReady"); }
    void callbackClosedLoopComplete(bool on) override {
        add(std::string("ClosedLoopComplete ") + (on ? "1" : "0"));
    }
    void callbackDevModeComplete(bool on) override {
        add(std::string("DevModeComplete ") + (on ? "1" : "0"));
    }
    void callbackProgress(std::string name, std::uint32_t progress, std::string text) override {
        add("Progress " + name + " " + std::to_string(progress) + " " + text);
    }
    void callbackSystemStatus(std::string name, std::uint32_t status) override {
        add("SystemStatus " + name + " " + std::to_string(status));
    }
    void callbackDeviceDiscovery(std::vector<std::vector<DeviceInfoStruct>>& devices) override {
        {
            // The copy is taken in its own scope so the lock is released before add() locks the
            // same mutex; std::mutex is not recursive, so nesting the two locks would deadlock.
            std::lock_guard<std::mutex> lock(_mutex);
            _discovered = devices;
        }
        // Logs the number of outer lists, not the total number of devices.
        add("DeviceDiscovery " + std::to_string(devices.size()));
    }
    void callbackSensorError(std::string name, std::uint32_t sensor, std::uint32_t flags) override {
        add("SensorError " + name + " " + std::to_string(sensor) + " " + std::to_string(flags));
    }
    void callbackRawCmdResp(std::uint32_t chassis, std::uint32_t sensor, std::uint32_t address,
                            std::uint32_t data) override {
        add("RawCmdResp " + std::to_string(chassis) + " " + std::to_string(sensor) + " " +
            std::to_string(address) + " " + std::to_string(data));
    }

    // Returns a copy, so the caller can iterate over it while callbacks keep appending.
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }
    // The device lists of the last discovery event.
    std::vector<std::vector<DeviceInfoStruct>> discovered() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _discovered;
    }
    // The stored discovery result is not touched.
    void clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(std::move(event));
    }

    // Mutable so the const readers can lock it.
    mutable std::mutex _mutex;
    std::vector<std::string> _events;
    std::vector<std::vector<DeviceInfoStruct>> _discovered;
};

}  // namespace link_test
