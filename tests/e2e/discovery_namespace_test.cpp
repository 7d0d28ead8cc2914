// A real scan, run only inside network namespaces this test makes and removes: the scanner's
// namespace is joined to two chassis namespaces by veth pairs created inside the namespaces,
// with documentation addresses (192.0.2.0/24, 198.51.100.0/24) that exist nowhere else. Where
// namespaces cannot be made the test is skipped; it never falls back to the host's network.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Returns the command's exit code, or -1 when the shell could not be run or the child did not exit
// normally.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the whole file, or an empty string when nothing can be read.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Captures only stdout; returns empty when the pipe cannot be opened.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t size = 0;
        while ((size = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, size);
        }
        ::pclose(pipe);
    }
    return output;
}

// The search resumes one past each match, so overlapping occurrences are counted too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++found;
    }
    return found;
}

// Namespaces made for one run, each removed with every process inside it, even when the test
// fails half-way.
class Namespaces {
public:
    explicit Namespaces(std::string prefix) : _prefix(std::move(prefix)) {}
    ~Namespaces() { removeAll(); }
    Namespaces(const Namespaces&) = delete;
    Namespaces& operator=(const Namespaces&) = delete;

    // The full name of a new namespace, or empty when it cannot be made.
    std::string add(const std::string& suffix) {
        const std::string name = _prefix + suffix;
        // Failure is reported as an empty name so the caller can skip instead of failing.
        if (run("ip netns add " + name + " 2>/dev/null") != 0) {
            return {};
        }
        _names.push_back(name);
        run("ip -n " + name + " link set lo up");
        return name;
    }
    void removeAll() {
        for (const std::string& name : _names) {
            // Processes get TERM first, then up to 50 checks 20ms apart (about a second) to exit.
            // Any still left get KILL before the namespace is deleted.
            run("ip netns pids " + name + " | xargs -r kill -TERM 2>/dev/null");
            for (int i = 0; i < 50 && !commandOutput("ip netns pids " + name).empty(); ++i) {
                std::this_thread::sleep_for(20ms);
            }
            run("ip netns pids " + name + " | xargs -r kill -KILL 2>/dev/null");
            run("ip netns del " + name + " 2>/dev/null");
        }
        // Clearing makes the destructor's call a no-op after an explicit removeAll.
        _names.clear();
    }
    const std::vector<std::string>& names() const { return _names; }

private:
    std::string _prefix;
    std::vector<std::string> _names;
};

// Polls up to 250 times, 20ms apart, which is about five seconds, rereading the whole file each
// time.
bool waitForText(const std::filesystem::path& file, const std::string& text) {
    for (int i = 0; i < 250; ++i) {
        if (readFile(file).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class DiscoveryNamespaceTest : public ::testing::Test {
protected:
    // Skips before any namespace is touched; the log directory is keyed by pid so concurrent runs
    // do not share files.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "network namespaces need root";
        }
        if (run("command -v ip >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "no ip command (iproute2)";
        }
        dir = std::filesystem::path(::testing::TempDir()) /
              ("discovery-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }

    // Runs `command` inside `ns`, stdout and stderr to files in dir; returns the exit status.
    int inside(const std::string& ns, const std::string& command, const std::string& log) {
        return run("ip netns exec " + ns + " " + command + " >" + (dir / (log + ".out")).string() +
                   " 2>" + (dir / (log + ".err")).string());
    }
    // The trailing & backgrounds the command, so the assertion checks only that the shell started
    // it; stdin is /dev/null and both streams share one log.
    void startInside(const std::string& ns, const std::string& command, const std::string& log) {
        ASSERT_EQ(run("ip netns exec " + ns + " " + command + " >" + (dir / log).string() +
                      " 2>&1 </dev/null &"),
                  0);
    }

    std::filesystem::path dir;
    // The pid in the prefix keeps namespace names of concurrent runs apart.
    Namespaces namespaces{"cvscan" + std::to_string(::getpid()) + "-"};
};

TEST_F(DiscoveryNamespaceTest, ScanFindsExactlyTheChassisOfItsOwnNetworks) {
    const std::string scanner = namespaces.add("scan");
    const std::string linkA = namespaces.add("a");
    const std::string linkB = namespaces.add("b");
    // Any failed add means namespaces are unavailable, so the whole test is skipped.
    if (scanner.empty() || linkA.empty() || linkB.empty()) {
        GTEST_SKIP() << "cannot make network namespaces here";
    }
    // The veth pairs are made inside the namespaces: no end ever exists in the host's.
    for (const std::string& step : {
             "ip -n " + scanner + " link add s0 type veth peer name a0 netns " + linkA,
             "ip -n " + scanner + " link add s1 type veth peer name b0 netns " + linkB,
             "ip -n " + scanner + " addr add 192.0.2.1/24 brd + dev s0",
             "ip -n " + scanner + " addr add 198.51.100.1/24 brd + dev s1",
             "ip -n " + linkA + " addr add 192.0.2.2/24 brd + dev a0",
             "ip -n " + linkA + " addr add 192.0.2.3/24 brd + dev a0",
             "ip -n " + linkB + " addr add 198.51.100.2/24 brd + dev b0",
             "ip -n " + linkB + " addr add 198.51.100.3/24 brd + dev b0",
             "ip -n " + scanner + " link set s0 up",
             "ip -n " + scanner + " link set s1 up",
             "ip -n " + linkA + " link set a0 up",
             "ip -n " + linkB + " link set b0 up",
         }) {
        ASSERT_EQ(run(step), 0) << step;
    }
    // The scanner sees loopback and the two test links, nothing else.
    const std::string links = commandOutput("ip -n " + scanner + " -o -4 addr show");
    // Three addresses: loopback plus s0 and s1.
    EXPECT_EQ(count(links, "inet "), 3u) << links;
    EXPECT_EQ(count(links, "inet 127.0.0.1/8"), 1u) << links;

    const std::string sim = std::string(CHASSIS_SIM_PROGRAM) +
                            " --allow-non-loopback --slots 2 --sensors 1 --mode deterministic";
    // One simulator answering on two addresses yields two systems from link A.
    startInside(linkA, sim + " --address 192.0.2.2 --address 192.0.2.3", "sim-a.log");
    startInside(linkB, sim + " --address 198.51.100.2", "sim-b.log");
    startInside(linkB, std::string(GARBAGE_RESPONDER_PROGRAM) + " 198.51.100.3 198.51.100.255",
                "garbage.log");
    // Waits for every responder to be ready before scanning, so no answer can be missed.
    ASSERT_TRUE(waitForText(dir / "sim-a.log", "chassis-sim: serving"))
        << readFile(dir / "sim-a.log");
    ASSERT_TRUE(waitForText(dir / "sim-b.log", "chassis-sim: serving"))
        << readFile(dir / "sim-b.log");
    ASSERT_TRUE(waitForText(dir / "garbage.log", "ready")) << readFile(dir / "garbage.log");

    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(inside(scanner, CHASSIS_SCAN_PROGRAM, "scan"), 0) << readFile(dir / "scan.err");
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string out = readFile(dir / "scan.out");
    SCOPED_TRACE(out);
    // One broadcast per non-loopback interface, and none on loopback.
    EXPECT_EQ(count(out, "Using broadcast address: "), 2u);
    EXPECT_EQ(count(out, "Using broadcast address: 192.0.2.255\n"), 1u);
    EXPECT_EQ(count(out, "Using broadcast address: 198.51.100.255\n"), 1u);
    // Eight bytes is the length of the responder's "garbage!" reply.
    EXPECT_EQ(count(out, "198.51.100.3 responded with 8 bytes!\n"), 1u);  // the garbage
    EXPECT_EQ(count(out, "Device name: "), 3u);
    // Four responses are the three real systems plus the garbage; only the three get a device name
    // and a system line.
    EXPECT_NE(out.find("Got 4 responses\n"), std::string::npos);
    EXPECT_NE(out.find("system 1: 192.0.2.2:7777 192.0.2.2\n"
                       "system 2: 192.0.2.3:7777 192.0.2.3\n"
                       "system 3: 198.51.100.2:7777 198.51.100.2\n"),
              std::string::npos);
    EXPECT_EQ(count(out, "system "), 3u);
    EXPECT_GE(took, 500ms);  // half a second of quiet after the last answer
    EXPECT_EQ(readFile(dir / "scan.err"), "");
    const std::string logA = readFile(dir / "sim-a.log");
    EXPECT_NE(logA.find("discovery: 192.0.2.2 answered 192.0.2.1:"), std::string::npos) << logA;
    EXPECT_NE(logA.find("discovery: 192.0.2.3 answered 192.0.2.1:"), std::string::npos) << logA;

    // A namespace with nothing but loopback has nothing to scan on.
    const std::string empty = namespaces.add("lo");
    ASSERT_FALSE(empty.empty());
    // Exit status 1 with this exact message when only loopback exists.
    EXPECT_EQ(inside(empty, CHASSIS_SCAN_PROGRAM, "none"), 1);
    EXPECT_EQ(readFile(dir / "none.err"), "No interfaces found\n");

    // The names are copied because removeAll clears the list.
    const std::vector<std::string> made = namespaces.names();
    namespaces.removeAll();
    const std::string left = commandOutput("ip netns list");
    for (const std::string& name : made) {
        EXPECT_EQ(left.find(name), std::string::npos) << name << " is still there";
    }
}

}  // namespace
