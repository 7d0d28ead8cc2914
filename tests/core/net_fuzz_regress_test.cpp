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
#include <utility>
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
    std::vector<std::pair<std::string, std::string>> failures;  // reported once output is back
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dispatch_fuzz::setUp();  // other tests of this program use the registry too
    for (const auto* set : {&seeds, &saved}) {
        for (const auto& input : *set) {
            const auto outcome = dispatch_fuzz::exercise(bytesOf(input), input.bytes.size());
            failures.emplace_back(input.name, outcome.failure);
            if (set == &seeds) {
                seedPoints += outcome.timePoints;
                seedChannels = std::max(seedChannels, outcome.channels);
            }
        }
    }
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    for (const auto& [name, failure] : failures) {
        EXPECT_EQ(failure, "") << name;
    }
    // The seeds reach the end of the path, so the checks above check something.
    EXPECT_GT(seedPoints, 0U);
    EXPECT_GT(seedChannels, 0U);
}

// A run leaves the registry as it found it: a run that only looks at the registry sees the
// same after every input as before the first, and replayed the other way round, after other
// runs, every input comes to the outcome it had.
TEST(NetFuzzRegression, DispatchRunsLeaveTheRegistryAsTheyFoundIt) {
    auto inputs = inputsOf("dispatch-seeds");
    for (auto& saved : inputsOf("dispatch-fuzz")) {
        inputs.push_back(std::move(saved));
    }
    ASSERT_GE(inputs.size(), 2U) << "the seeds are committed";
    const auto describe = [](const dispatch_fuzz::Outcome& outcome) {
        return "failure '" + outcome.failure + "', " + std::to_string(outcome.statusMessages) +
               " status, " + std::to_string(outcome.commandReplies) + " replies, " +
               std::to_string(outcome.dataPackets) + " packets, " +
               std::to_string(outcome.timePoints) + " points, " + std::to_string(outcome.channels) +
               " channels";
    };
    const auto run = [&](const std::string& bytes) {
        return describe(dispatch_fuzz::exercise(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()));
    };
    dispatch_fuzz::InputWriter look(dispatch_fuzz::MAX_CHASSIS);
    look.query();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dispatch_fuzz::setUp();
    const std::string fresh = run(look.bytes());
    std::vector<std::string> outcomes;
    std::vector<std::string> looks;
    for (const auto& input : inputs) {
        outcomes.push_back(run(input.bytes));
        looks.push_back(run(look.bytes()));
    }
    std::vector<std::string> replayed(inputs.size());
    for (std::size_t i = inputs.size(); i-- > 0;) {
        replayed[i] = run(inputs[i].bytes);
    }
    (void)testing::internal::GetCapturedStdout();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(fresh, describe({})) << "every record is empty between runs";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(looks[i], fresh) << "after " << inputs[i].name;
        EXPECT_EQ(replayed[i], outcomes[i]) << inputs[i].name << ", replayed";
    }
}

}  // namespace
