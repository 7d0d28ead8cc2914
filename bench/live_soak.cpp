// The live path over a long run with disruptions: chassis-sim (deterministic values, its own
// process) serves N chassis; the viewer's live source takes them over TLS as live_stream does.
// Every --drop-every seconds the links of a random chassis are cut (the simulator's `close`),
// every --silence-every seconds one chassis says nothing for --silence-for seconds (`silence`,
// then `speak`). The report gives the viewer's resident memory (after start-up, peak, final),
// each link's time to come back after each disruption, and, from the deterministic values, the
// samples lost or duplicated while every link was up (must be 0) and every gap in the time line
// with the disruption it belongs to (each must belong to one). Exit status 0 when all holds.
//
//   live_soak [--chassis 8] [--sensors 4] [--types 28,50] [--seconds 3600]
//             [--drop-every 30] [--silence-every 300] [--silence-for 5] [--seed 1]
//             [--base 127.0.80] [--progress-every 60]
//
// A disruption starts only once the previous one is over (every link up, samples flowing
// again); one that falls due before is held back and counted.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chassis_simulator.h"
#include "device_mgr.h"
#include "live_data_source.h"
#include "signal_generator.h"

#ifndef CHASSIS_SIM_PATH
#error "CHASSIS_SIM_PATH must name the chassis-sim program"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int chassis = 8;
    int sensors = 4;
    std::string types = "28,50";
    double seconds = 3600;
    double dropEvery = 30;
    double silenceEvery = 300;
    double silenceFor = 5;
    unsigned seed = 1;
    std::string base = "127.0.80";
    double progressEvery = 60;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--help" || i + 1 >= argc) {
            return false;
        }
        const char* value = argv[i + 1];
        if (option == "--chassis") {
            options.chassis = std::atoi(value);
        } else if (option == "--sensors") {
            options.sensors = std::atoi(value);
        } else if (option == "--types") {
            options.types = value;
        } else if (option == "--seconds") {
            options.seconds = std::atof(value);
        } else if (option == "--drop-every") {
            options.dropEvery = std::atof(value);
        } else if (option == "--silence-every") {
            options.silenceEvery = std::atof(value);
        } else if (option == "--silence-for") {
            options.silenceFor = std::atof(value);
        } else if (option == "--seed") {
            options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        } else if (option == "--base") {
            options.base = value;
        } else if (option == "--progress-every") {
            options.progressEvery = std::atof(value);
        } else {
            return false;
        }
    }
    return options.chassis >= 1 && options.sensors >= 1 && options.seconds > 0 &&
           options.dropEvery > 0 && options.silenceEvery > 0 && options.silenceFor > 0 &&
           options.progressEvery > 0 && options.base.rfind("127.", 0) == 0;
}

double residentMiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// chassis-sim in its own process: commands go to its standard input, its output is drained.
class Simulator {
public:
    bool start(const Options& options, const std::vector<std::string>& addresses) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return false;
        }
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            std::vector<std::string> args{CHASSIS_SIM_PATH, "--mode",
                                          "deterministic",  "--quiet",
                                          "--sensors",      std::to_string(options.sensors),
                                          "--slots",        std::to_string(options.sensors),
                                          "--types",        options.types};
            for (const auto& address : addresses) {
                args.push_back("--address");
                args.push_back(address);
            }
            std::vector<char*> argv;
            for (auto& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _commands = in[1];
        std::FILE* output = fdopen(out[0], "r");
        char line[512];
        bool serving = false;
        while (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) {
            if (std::strncmp(line, "chassis-sim: clock epoch", 24) == 0) {
                serving = true;
                break;
            }
        }
        // Drained to the end, so the simulator never blocks on a full pipe.
        _drain = std::thread([output] {
            char sink[512];
            while (output != nullptr && std::fgets(sink, sizeof sink, output) != nullptr) {
            }
            if (output != nullptr) {
                std::fclose(output);
            }
        });
        return serving;
    }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto written = write(_commands, text.data(), text.size());
    }

    void stop() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
            _pid = -1;
        }
        if (_commands >= 0) {
            close(_commands);
            _commands = -1;
        }
        if (_drain.joinable()) {
            _drain.join();
        }
    }

    ~Simulator() { stop(); }

private:
    pid_t _pid = -1;
    int _commands = -1;
    std::thread _drain;
};

struct Disruption {
    bool drop = true;  // else a silence
    int chassis = 0;
    double start = 0;     // s since the run began
    double down = -1;     // a link was seen down
    double up = -1;       // every link up again after that (or after the silence ended)
    double flowing = -1;  // samples flowing again: the disruption is over
    bool spoken = false;  // a silence has ended
};

struct Gap {
    double at;  // s since the run began, when the viewer had it
    std::uint32_t timestamp;
    std::int64_t missing;
    int disruption;  // index, or -1 when it belongs to none
};

// Decodes the deterministic value of one channel back to its timestamp's last four digits.
struct ChannelCheck {
    double calibration;
    std::int64_t base;  // the value at timestamp 0
};

// The kernel's high-water mark of the resident set.
double peakResidentMiB() {
    double kib = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) {
                break;
            }
        }
        std::fclose(status);
    }
    return kib / 1024.0;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: live_soak [--chassis N] [--sensors N] [--types T,...] [--seconds S]\n"
                     "                 [--drop-every S] [--silence-every S] [--silence-for S]\n"
                     "                 [--seed N] [--base 127.x.y] [--progress-every S]\n");
        return 2;
    }
    std::vector<std::string> addresses;
    for (int c = 0; c < options.chassis; ++c) {
        addresses.push_back(options.base + "." + std::to_string(c + 1));
    }
    Simulator sim;
    if (!sim.start(options, addresses)) {
        std::fprintf(stderr, "chassis-sim did not start\n");
        return 1;
    }

    // The viewer's own lines would drown the report; its errors stay on standard error.
    std::fflush(stdout);
    const int report = dup(STDOUT_FILENO);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    dup2(fileno(devnull), STDOUT_FILENO);

    const auto begin = Clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    auto source = std::make_shared<LiveDataSource>(30000, 10000, addresses);
    const int channels = source->GetNumChannels();
    if (channels == 0) {
        std::fprintf(stderr, "no channels\n");
        return 1;
    }
    std::vector<ChannelCheck> checks;
    std::vector<GraphData> records;
    for (int ch = 0; ch < channels; ++ch) {
        // "VTccss-..." names chassis and sensor.
        const std::string name = source->GetChannelName(ch);
        const auto chassis = static_cast<std::uint32_t>(std::stoul(name.substr(2, 2)));
        const auto sensor = static_cast<std::uint32_t>(std::stoul(name.substr(4, 2)));
        const auto type = static_cast<std::uint32_t>(source->GetChannelDataType(ch));
        checks.push_back({static_cast<double>(chassis_sim::SignalGenerator::calibration(type)),
                          chassis_sim::deterministicValue(chassis, sensor, type, 0)});
        records.emplace_back(20000, Hann);
        records.back().SetTimestamp(0);
    }
    source->Start();
    const double started = elapsed();
    const double startMiB = residentMiB();
    std::fprintf(stderr, "live_soak: %d chassis, %d channels, connected in %.2f s, %.1f MiB\n",
                 options.chassis, channels, started, startMiB);

    auto registry = DeviceMgr::GetInstance();
    std::mt19937 random(options.seed);
    std::vector<Disruption> disruptions;
    std::vector<Gap> gaps;
    int heldBack = 0;
    bool waiting = false;  // a disruption is due and held back
    double nextDrop = started + options.dropEvery;
    double nextSilence = started + options.silenceEvery;
    double nextProgress = started + options.progressEvery;
    double peakMiB = startMiB;
    double peakAt = started;
    double nextRss = started + 1;
    double lastSamples = started;
    // No samples for more than half a second while no disruption is under way.
    bool stalled = false;
    double longestStall = 0;
    int stalls = 0;
    std::vector<std::int64_t> lastLow(static_cast<std::size_t>(channels), -1);
    // Discontinuities of channel 0's values (every other channel must follow it): per jump,
    // the instants skipped modulo 10000.
    std::vector<std::pair<double, std::int64_t>> jumps;
    std::int64_t duplicated = 0;
    std::int64_t strangers = 0;  // values that are not their channel's
    std::int64_t diverging = 0;  // channels whose time line is not channel 0's
    const double end = started + options.seconds;

    const auto active = [&]() -> Disruption* {
        if (!disruptions.empty() && disruptions.back().flowing < 0) {
            return &disruptions.back();
        }
        return nullptr;
    };

    while (elapsed() < end) {
        const double now = elapsed();
        const auto [connected, count] = registry->getActiveConnections();
        const bool allUp = connected == count;

        // Samples: each channel's values must go on one instant at a time.
        const int n = source->GetData(records);
        const double sinceSamples = now - lastSamples;
        if (n > 0) {
            if (stalled) {
                longestStall = std::max(longestStall, sinceSamples);
                stalled = false;
            }
            lastSamples = now;
            std::vector<std::int64_t> lows0;
            for (int ch = 0; ch < channels; ++ch) {
                const auto& ring = records[static_cast<std::size_t>(ch)].samples;
                const auto& check = checks[static_cast<std::size_t>(ch)];
                auto& last = lastLow[static_cast<std::size_t>(ch)];
                const std::size_t first = ring.size() - std::min<std::size_t>(ring.size(), n);
                for (std::size_t k = first; k < ring.size(); ++k) {
                    const std::int64_t low = std::llround(ring[k] / check.calibration) - check.base;
                    if (low < 0 || low >= 10000) {
                        ++strangers;
                        continue;
                    }
                    if (ch == 0) {
                        lows0.push_back(low);
                    } else if (k - first < lows0.size() && lows0[k - first] != low) {
                        ++diverging;
                    }
                    if (last >= 0) {
                        const std::int64_t step = (low - last + 10000) % 10000;
                        if (step == 0 && ch == 0) {
                            ++duplicated;
                        } else if (step > 1 && ch == 0) {
                            jumps.emplace_back(now, step - 1);
                        }
                    }
                    last = low;
                }
            }
        } else if (!stalled && allUp && active() == nullptr && sinceSamples > 0.5) {
            stalled = true;
            ++stalls;
        }
        for (const auto& gap : source->TakeGaps()) {
            int owner = -1;
            for (std::size_t d = 0; d < disruptions.size(); ++d) {
                const auto& e = disruptions[d];
                if (now >= e.start && (e.flowing < 0 || now <= e.flowing + 1.0)) {
                    owner = static_cast<int>(d);
                }
            }
            gaps.push_back({now, gap.timestamp, gap.missing, owner});
        }

        // The disruption under way, or the next one once the last is over.
        const bool due = now >= nextDrop || now >= nextSilence;
        Disruption* const current = active();
        if (due && (current != nullptr || !allUp || now - lastSamples > 0.1)) {
            heldBack += waiting ? 0 : 1;
            waiting = true;
        }
        if (Disruption* e = current) {
            if (!e->drop && !e->spoken && now >= e->start + options.silenceFor) {
                sim.command("speak " + addresses[static_cast<std::size_t>(e->chassis)]);
                e->spoken = true;
            }
            if (e->down < 0 && !allUp) {
                e->down = now;
            }
            const bool linkDone = e->drop ? e->down >= 0 : e->spoken;
            if (e->up < 0 && linkDone && allUp) {
                e->up = now;
            }
            if (e->up >= 0 && n > 0) {
                e->flowing = now;
            }
        } else if (due && allUp && now - lastSamples <= 0.1) {
            // The schedule stays on its grid; a silence goes first when both are due.
            const bool silence = now >= nextSilence;
            waiting = false;
            Disruption e;
            e.drop = !silence;
            e.chassis = static_cast<int>(random() % static_cast<unsigned>(options.chassis));
            e.start = now;
            const std::string& address = addresses[static_cast<std::size_t>(e.chassis)];
            sim.command((silence ? "silence " : "close ") + address);
            disruptions.push_back(e);
            while (silence ? nextSilence <= now : nextDrop <= now) {
                (silence ? nextSilence : nextDrop) +=
                    silence ? options.silenceEvery : options.dropEvery;
            }
        }

        if (now >= nextRss) {
            const double mib = residentMiB();
            if (mib > peakMiB) {
                peakMiB = mib;
                peakAt = now;
            }
            nextRss += 1;
        }
        if (now >= nextProgress) {
            std::fprintf(
                stderr, "%6.0f s: RSS %.1f MiB, %zu disruptions, %zu gaps, %lld duplicated\n", now,
                residentMiB(), disruptions.size(), gaps.size(), static_cast<long long>(duplicated));
            nextProgress += options.progressEvery;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double finalMiB = residentMiB();
    const double highWaterMiB = peakResidentMiB();
    const double runSeconds = elapsed() - started;
    const auto sourceGaps = source->GetGapCount();
    const auto sourceMissing = source->GetMissingSampleCount();
    source.reset();  // stops the generator
    registry->disconnect();
    sim.stop();

    // Each jump of the values must be a gap the source counted; what is left was lost
    // silently.
    std::int64_t lostUnseen = 0;
    std::vector<bool> matched(gaps.size(), false);
    for (const auto& [at, size] : jumps) {
        bool found = false;
        for (std::size_t g = 0; g < gaps.size() && !found; ++g) {
            if (!matched[g] && ((gaps[g].missing % 10000) + 10000) % 10000 == size) {
                matched[g] = found = true;
            }
        }
        if (!found) {
            lostUnseen += size;
        }
    }
    std::int64_t lostWhileUp = lostUnseen;
    for (const auto& gap : gaps) {
        if (gap.disruption < 0) {
            lostWhileUp += gap.missing;
        }
    }

    std::fflush(stdout);
    dup2(report, STDOUT_FILENO);
    std::printf(
        "live_soak: %d chassis x %d channels = %d channels, %.0f s, drop every %.0f s, "
        "silence %.0f s every %.0f s, seed %u\n",
        options.chassis, channels / options.chassis, channels, runSeconds, options.dropEvery,
        options.silenceFor, options.silenceEvery, options.seed);
    std::printf(
        "resident memory: %.1f MiB after start-up, peak %.1f MiB (at %.0f s, sampled "
        "each second; high-water mark %.1f MiB), final %.1f MiB\n",
        startMiB, peakMiB, peakAt, highWaterMiB, finalMiB);
    std::printf("disruptions: %zu (held back until the previous one was over: %d)\n",
                disruptions.size(), heldBack);
    for (std::size_t d = 0; d < disruptions.size(); ++d) {
        const auto& e = disruptions[d];
        std::ostringstream line;
        line << "  #" << d + 1 << " at " << seconds(e.start) << ": "
             << (e.drop ? "drop" : "silence") << " of chassis " << e.chassis << " ("
             << addresses[static_cast<std::size_t>(e.chassis)] << "): ";
        if (e.down >= 0) {
            line << "link down after " << seconds(e.down - e.start);
        } else {
            line << "link stayed up";
        }
        if (e.up >= 0) {
            line << ", every link up after " << seconds(e.up - e.start);
        }
        if (e.flowing >= 0) {
            line << ", samples after " << seconds(e.flowing - e.start);
        } else {
            line << ", not over at the end";
        }
        std::printf("%s\n", line.str().c_str());
    }
    std::printf("time to come back, per chassis (drops; silences in brackets):\n");
    for (int c = 0; c < options.chassis; ++c) {
        std::ostringstream line;
        line << "  chassis " << c << ":";
        bool any = false;
        for (const auto& e : disruptions) {
            if (e.chassis == c && e.up >= 0) {
                line << (e.drop ? " " : " [") << seconds(e.up - e.start) << (e.drop ? "" : "]");
                any = true;
            }
        }
        std::printf("%s\n", any ? line.str().c_str() : (line.str() + " -").c_str());
    }
    std::printf("gaps in the time line: %zu\n", gaps.size());
    bool gapsBelong = true;
    for (const auto& gap : gaps) {
        std::ostringstream line;
        line << "  at " << seconds(gap.at) << ": " << gap.missing << " instants missing before "
             << gap.timestamp << " -> ";
        if (gap.disruption >= 0) {
            const auto& e = disruptions[static_cast<std::size_t>(gap.disruption)];
            const double outage = (e.flowing >= 0 ? e.flowing : gap.at) - e.start;
            line << "#" << gap.disruption + 1 << " (" << (e.drop ? "drop" : "silence")
                 << ", over after " << seconds(outage) << ")";
        } else {
            line << "NO DISRUPTION";
            gapsBelong = false;
        }
        std::printf("%s\n", line.str().c_str());
    }
    std::printf("the source's own count: %llu gaps, %lld missing instants\n",
                static_cast<unsigned long long>(sourceGaps), static_cast<long long>(sourceMissing));
    std::printf(
        "instants lost while every link was up: %lld (of them not counted as a gap: %lld)\n",
        static_cast<long long>(lostWhileUp), static_cast<long long>(lostUnseen));
    std::printf("instants duplicated: %lld\n", static_cast<long long>(duplicated));
    std::printf("values not their channel's: %lld, channels off channel 0's time line: %lld\n",
                static_cast<long long>(strangers), static_cast<long long>(diverging));
    std::printf("stalls of more than 0.5 s while every link was up: %d (longest %.2f s)\n", stalls,
                longestStall);
    const bool pass = lostWhileUp == 0 && duplicated == 0 && strangers == 0 && diverging == 0 &&
                      gapsBelong && stalls == 0;
    std::printf("result: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
