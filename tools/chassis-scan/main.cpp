// chassis-scan: asks every chassis on the host's IPv4 networks to name itself, once, and prints
// the systems found.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "callback_mgr.h"
#include "device_discovery.h"
#include "device_mgr.h"
#include "log_line.h"

namespace {

constexpr const char* USAGE =
    "usage: chassis-scan\n"
    "Broadcasts a discovery request on every non-loopback IPv4 interface, collects the answers\n"
    "until the networks have been quiet for half a second, then prints one line per system:\n"
    "  system 1: NAME ADDRESS, NAME ADDRESS ...\n"
    "Exit status 0 after a scan, 1 when there is no interface to scan on, 2 on a usage error.";

// Keeps the device lists of the scan's end; every other event is of no interest here.
class ScanResult : public CallbackHandler {
public:
    void callbackDeviceDiscovery(std::vector<std::vector<DeviceInfoStruct>>& devices) override {
        systems = devices;
        delivered.store(true);
    }
    void callbackConfigUpdate() override {}
    void callbackConnectionStatusChanged(std::pair<std::uint32_t, std::uint32_t>) override {}
    void callbackDataReady(std::shared_ptr<DataPoint>) override {}
    void callbackClosedLoopComplete(bool) override {}
    void callbackDevModeComplete(bool) override {}
    void callbackProgress(std::string, std::uint32_t, std::string) override {}
    void callbackSystemStatus(std::string, std::uint32_t) override {}
    void callbackSensorError(std::string, std::uint32_t, std::uint32_t) override {}
    void callbackRawCmdResp(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}

    // Written on the scan thread, read after it was joined.
    std::vector<std::vector<DeviceInfoStruct>> systems;
    std::atomic<bool> delivered{false};
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        outLine(USAGE);
        return 0;
    }
    if (!args.empty()) {
        errLine("chassis-scan: unexpected argument " + args[0]);
        errLine(USAGE);
        return 2;
    }
    auto result = std::make_shared<ScanResult>();
    CallbackMgr::GetInstance()->setCallbackHandler(result);
    DeviceDiscovery discovery(DeviceMgr::GetInstance());
    discovery.Scan();
    discovery.Clear();
    if (!result->delivered.load()) {
        return 1;  // the scan has said why
    }
    for (const std::string& line : describeSystems(result->systems)) {
        outLine(line);
    }
    return 0;
}
