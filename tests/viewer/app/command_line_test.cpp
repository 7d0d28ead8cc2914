/*
 * Checks the live_stream command-line helpers scanArguments, wantsHelp, usageText and usageErrors
 * against tables of argument lists. The scanners treat the first element as the program name, so
 * each case prepends one with withProgramName. Each case then compares the addresses, line
 * frequency, recording path and messages returned. The expected texts for bad -l values are the
 * what() strings of std::stoi's exceptions, so the cases pin down stoi's parsing: leading white
 * space and a sign are accepted, trailing text is ignored, and values must fit int32.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Expected when -l gets a number other than 50 or 60; the frequency then falls back to 60 even
// after an earlier valid -l.
const std::string BAD_FREQ = "Invalid line frequency, setting to 60Hz";
// For a value stoi cannot parse, the message is recorded and an earlier valid frequency is kept.
const std::string NOT_A_NUMBER = "std::invalid_argument::what(): stoi";
const std::string OUT_OF_RANGE = "std::out_of_range::what(): stoi";

// One table row. The addresses and errors are compared in order.
struct ScanCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program name
    std::vector<std::string> addresses;
    std::int32_t lineFreq;
    std::vector<std::string> errors;
};

// Puts a program name in front so that no argument under test is taken as the program name.
std::vector<std::string> withProgramName(const std::vector<std::string>& arguments) {
    std::vector<std::string> args{"live_stream"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return args;
}

}  // namespace

TEST(ScanArgumentsTest, AddressesFrequencyAndErrors) {
    // Worked rows: "50Hz" gives 50 because stoi stops at the first non-digit. "0x32" reads only
    // the 0 and is refused as an unsupported frequency. -2147483648 fits in int32 and is refused
    // only as a frequency, while one below it is out of range. An option the scanner does not
    // know, such as -platform, stays in the address list together with its value.
    const std::vector<ScanCase> cases = {
        {"address then frequency", {"127.0.5.5", "-l", "50"}, {"127.0.5.5"}, 50, {}},
        {"frequency then address", {"-l", "50", "127.0.5.5"}, {"127.0.5.5"}, 50, {}},
        {"sixty", {"127.0.5.5", "-l", "60"}, {"127.0.5.5"}, 60, {}},
        {"no frequency option", {"127.0.5.5", "127.0.5.6"}, {"127.0.5.5", "127.0.5.6"}, 60, {}},
        {"unsupported frequency", {"127.0.5.5", "-l", "55"}, {"127.0.5.5"}, 60, {BAD_FREQ}},
        {"not a number is no address",
         {"127.0.5.5", "-l", "abc"},
         {"127.0.5.5"},
         60,
         {NOT_A_NUMBER}},
        {"out of range", {"127.0.5.5", "-l", "99999999999"}, {"127.0.5.5"}, 60, {OUT_OF_RANGE}},
        {"digits before text", {"127.0.5.5", "-l", "50Hz"}, {"127.0.5.5"}, 50, {}},
        {"bad value keeps earlier 50",
         {"127.0.5.5", "-l", "50", "-l", "abc"},
         {"127.0.5.5"},
         50,
         {NOT_A_NUMBER}},
        {"unsupported value resets earlier 50", {"-l", "50", "-l", "55"}, {}, 60, {BAD_FREQ}},
        {"trailing -l", {"127.0.5.5", "-l"}, {"127.0.5.5"}, 60, {}},
        {"repeated -l", {"-l", "-l", "50", "127.0.5.5"}, {"127.0.5.5"}, 50, {}},
        {"frequency only", {"-l", "50"}, {}, 50, {}},
        {"white space and sign", {"-l", " \t+50", "127.0.5.5"}, {"127.0.5.5"}, 50, {}},
        {"negative", {"-l", "-50"}, {}, 60, {BAD_FREQ}},
        {"hexadecimal reads the leading zero", {"-l", "0x32"}, {}, 60, {BAD_FREQ}},
        {"empty value", {"-l", ""}, {}, 60, {NOT_A_NUMBER}},
        {"sign alone", {"-l", "+"}, {}, 60, {NOT_A_NUMBER}},
        {"just above int32", {"-l", "2147483648"}, {}, 60, {OUT_OF_RANGE}},
        {"just below int32", {"-l", "-2147483649"}, {}, 60, {OUT_OF_RANGE}},
        {"int32 minimum is in range", {"-l", "-2147483648"}, {}, 60, {BAD_FREQ}},
        {"Qt options are addresses, order kept",
         {"127.0.5.7", "-platform", "offscreen", "127.0.5.5"},
         {"127.0.5.7", "-platform", "offscreen", "127.0.5.5"},
         60,
         {}},
        {"messages in order",
         {"-l", "abc", "127.0.5.5", "-l", "55", "-l", "99999999999"},
         {"127.0.5.5"},
         60,
         {NOT_A_NUMBER, BAD_FREQ, OUT_OF_RANGE}},
    };
    // All rows run in one test, so SCOPED_TRACE labels each failure with its row name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine result = scanArguments(withProgramName(c.arguments));
        EXPECT_EQ(result.addresses, c.addresses);
        EXPECT_EQ(result.lineFreq, c.lineFreq);
        EXPECT_EQ(result.errors, c.errors);
    }
}

TEST(ScanArgumentsTest, ProgramNameIsNeverAnAddress) {
    // A lone element is the program name, so it gives no addresses; an empty list gives none as
    // well.
    EXPECT_TRUE(scanArguments({"127.0.5.5"}).addresses.empty());
    EXPECT_TRUE(scanArguments({}).addresses.empty());
}

// "--record FILE" is taken out before the rest is scanned, wherever it stands; its value is a
// file name even when it looks like an option.
TEST(ScanArgumentsTest, RecordIsTakenOutBeforeAddresses) {
    // In every row the errors must stay empty. recordPath is empty when no --record is given.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> addresses;
        std::int32_t lineFreq;
        std::string recordPath;
    } cases[] = {
        {"before the addresses", {"--record", "a.fif", "127.0.5.5"}, {"127.0.5.5"}, 60, "a.fif"},
        {"between -l and its value",
         {"-l", "--record", "a.fif", "50", "127.0.5.5"},
         {"127.0.5.5"},
         50,
         "a.fif"},
        {"value that looks like an option",
         {"127.0.5.5", "--record", "-l"},
         {"127.0.5.5"},
         60,
         "-l"},
        {"the last one counts",
         {"--record", "a", "127.0.5.5", "--record", "b"},
         {"127.0.5.5"},
         60,
         "b"},
        {"none", {"127.0.5.5"}, {"127.0.5.5"}, 60, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine result = scanArguments(withProgramName(c.arguments));
        EXPECT_EQ(result.addresses, c.addresses);
        EXPECT_EQ(result.lineFreq, c.lineFreq);
        EXPECT_EQ(result.recordPath, c.recordPath);
        EXPECT_TRUE(result.errors.empty());
    }
}

TEST(UsageTest, HelpAndRecordWithoutAFile) {
    EXPECT_TRUE(wantsHelp(withProgramName({"--help"})));
    EXPECT_TRUE(wantsHelp(withProgramName({"127.0.5.5", "-h"})));
    EXPECT_FALSE(wantsHelp(withProgramName({"--record", "-h", "127.0.5.5"})));  // a file name
    EXPECT_FALSE(wantsHelp({"-h"}));                                            // program name
    const std::vector<std::string> help = usageText();
    // Each option only has to appear as a substring of some usage line; line order and the
    // surrounding text are not checked.
    for (const char* option : {"-l 50|60", "--record FILE", "-h, --help", "ADDRESS"}) {
        bool found = false;
        for (const auto& line : help) {
            found = found || line.find(option) != std::string::npos;
        }
        EXPECT_TRUE(found) << option;
    }

    const std::vector<std::string> noFile = {
        "--record needs a file name",
        "Usage: live_stream [-l 50|60] [--record FILE] ADDRESS [ADDRESS ...]"};
    // A --record with no file after it gives its own message, followed by the one-line usage
    // synopsis.
    EXPECT_EQ(usageErrors(withProgramName({"127.0.5.5", "--record"})), noFile);
    // Nothing left once the recording is taken out: the usual usage lines.
    EXPECT_EQ(usageErrors(withProgramName({"--record", "a.fif"})).front(), "Need at least one IP");
    EXPECT_TRUE(usageErrors(withProgramName({"--record", "a.fif", "127.0.5.5"})).empty());
}

TEST(UsageTest, OnlyAnEmptyCommandLineIsRefused) {
    const std::vector<std::string> usage = {
        "Need at least one IP", "Pass -l <50/60> to set line frequency (defaults to 60)"};
    // A list holding only the program name and a wholly empty list give the same two lines.
    EXPECT_EQ(usageErrors({"live_stream"}), usage);
    EXPECT_EQ(usageErrors({}), usage);
    // -l 50 alone passes usageErrors, even though scanArguments finds no address in it.
    EXPECT_TRUE(usageErrors(withProgramName({"-l", "50"})).empty());
    EXPECT_TRUE(usageErrors(withProgramName({"127.0.5.5"})).empty());
}
