// Replays the inputs of the network fuzz targets: their seeds (tests/data/*-seeds) and the
// inputs that once failed a check (tests/data/*-fuzz). Each must pass every check the fuzzer
// makes, without a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dispatch_fuzz_exercise.h"
#include "frame_fuzz_exercise.h"

namespace {

struct Input {
    std::string name;
    std::string bytes;
};

// Every file of tests/data/DIR, by name; hidden files (.keep) left out.
std::vector<Input> inputsOf(const std::string& dir) {
    std::vector<Input> inputs;
    const std::filesystem::path path = std::filesystem::path(NET_FUZZ_DATA_DIR) / dir;
    if (!std::filesystem::is_directory(path)) {
        return inputs;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.starts_with(".")) {
            std::ifstream in(entry.path(), std::ios::binary);
            inputs.push_back({dir + "/" + name, std::string(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>())});
        }
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.name < b.name; });
    return inputs;
}

const std::uint8_t* bytesOf(const Input& input) {
    return reinterpret_cast<const std::uint8_t*>(input.bytes.data());
}

TEST(NetFuzzRegression, FrameInputsReassembleAsAPlainReadingDoes) {
    auto inputs = inputsOf("frame-seeds");
    ASSERT_FALSE(inputs.empty()) << "the seeds are committed";
    for (auto& saved : inputsOf("frame-fuzz")) {
        inputs.push_back(std::move(saved));
    }
    testing::internal::CaptureStderr();  // oversized frames are reported there
    for (const auto& input : inputs) {
        EXPECT_EQ(frame_fuzz::exerciseFrameAssembler(bytesOf(input), input.bytes.size()), "")
            << input.name;
    }
    (void)testing::internal::GetCapturedStderr();
}

TEST(NetFuzzRegression, DispatchInputsPassEveryCheck) {
    const auto seeds = inputsOf("dispatch-seeds");
    ASSERT_FALSE(seeds.empty()) << "the seeds are committed";
    const auto saved = inputsOf("dispatch-fuzz");
    std::size_t seedPoints = 0;
    std::size_t seedChannels = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto* set : {&seeds, &saved}) {
        for (const auto& input : *set) {
            const auto outcome = dispatch_fuzz::exercise(bytesOf(input), input.bytes.size());
            EXPECT_EQ(outcome.failure, "") << input.name;
            if (set == &seeds) {
                seedPoints += outcome.timePoints;
                seedChannels = std::max(seedChannels, outcome.channels);
            }
        }
    }
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    // The seeds reach the end of the path, so the checks above check something.
    EXPECT_GT(seedPoints, 0U);
    EXPECT_GT(seedChannels, 0U);
}

}  // namespace
