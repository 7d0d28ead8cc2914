// Playback of a raw recording by the playback source: the load (time, and resident memory
// against the file's size), how fast Stop abandons a load, and the CPU one second of playback
// costs with a hand-over of every channel every 16 ms, as the graph view takes it.
//
//   bench_fif_playback FILE [--seconds N]
//
// The last line is for scripts: "result load_s=<s> peak_rss_mb=<MB> file_mb=<MB>
// cpu_per_s=<s> stop_ms=<ms>".
#include <fcntl.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fif_data_source.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Resident set size now and at its peak, in MB, from /proc.
double statusMb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            std::istringstream fields(line.substr(key.size() + 1));
            double kb = 0.0;
            fields >> kb;
            return kb / 1024.0;
        }
    }
    return 0.0;
}

// The source's own lines would drown the figures: standard output and error go to /dev/null
// while one of these lives.
class Silence {
public:
    Silence() {
        std::fflush(stdout);
        std::cout.flush();
        out = dup(STDOUT_FILENO);
        err = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~Silence() {
        std::fflush(stdout);
        std::cout.flush();
        std::cerr.flush();
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
    }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    int out = -1;
    int err = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--seconds")) {
        std::fprintf(stderr, "usage: bench_fif_playback FILE [--seconds N]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int playSeconds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 10;
    const double fileMb =
        static_cast<double>(QFileInfo(QString::fromStdString(path)).size()) / (1024.0 * 1024.0);

    // Stop during a load: the time Stop takes, some way into the load.
    double stopMs = 0.0;
    {
        Silence quiet;
        FifDataSource source(30000, 10000, path);
        source.Start();
        while (source.GetLoadProgress() < 0.2) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto before = Clock::now();
        source.Stop();
        stopMs = 1000.0 * seconds(before, Clock::now());
    }

    const double rssBefore = statusMb("VmRSS");
    FifDataSource source(30000, 10000, path);
    bool loaded = false;
    const auto start = Clock::now();
    {
        Silence quiet;
        loaded = source.LoadFile();
    }
    const double loadSeconds = seconds(start, Clock::now());
    if (!loaded) {
        std::fprintf(stderr, "bench_fif_playback: cannot load %s: %s\n", argv[1],
                     source.GetLoadError().c_str());
        return 1;
    }
    const double peakMb = statusMb("VmHWM");
    const double rssAfter = statusMb("VmRSS");
    std::printf(
        "%s: %.1f MiB, %d channels at %g Hz\n"
        "load: %.3f s; resident after the load %.0f MiB (%.2f x the file), %.0f MiB more than "
        "before; peak %.0f MiB (%.2f x the file)\n"
        "Stop 20 %% into a load returned after %.1f ms\n",
        argv[1], fileMb, source.GetNumChannels(), source.GetSampleRate(), loadSeconds, rssAfter,
        rssAfter / fileMb, rssAfter - rssBefore, peakMb, peakMb / fileMb, stopMs);

    // Playback on the source's own thread; this thread plays the graph view's part.
    std::vector<GraphData> records;
    for (int i = 0; i < source.GetNumChannels(); ++i) {
        records.emplace_back(10000, Hann);
    }
    std::int64_t handedOver = 0;
    double cpu = 0.0;
    double wall = 0.0;
    {
        Silence quiet;
        source.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the first steps
        source.GetData(records);
        const double cpu0 = processCpuSeconds();
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::seconds(playSeconds);
        while (Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            handedOver += source.GetData(records);
        }
        cpu = processCpuSeconds() - cpu0;
        wall = seconds(t0, Clock::now());
        source.Stop();
    }
    std::printf(
        "playback %.1f s: %.1f samples/s per channel handed over; CPU %.4f s per second "
        "(generator and hand-over, spectra included)\n",
        wall, static_cast<double>(handedOver) / wall, cpu / wall);
    std::printf("result load_s=%.4f peak_rss_mb=%.1f file_mb=%.1f cpu_per_s=%.4f stop_ms=%.2f\n",
                loadSeconds, peakMb, fileMb, cpu / wall, stopMs);
    return 0;
}
