#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the command line of live_stream asks for.
struct CommandLine {
    std::vector<std::string> addresses;  // chassis addresses, in command-line order
    std::int32_t lineFreq = 60;          // mains frequency in Hz: 50 or 60
    std::string recordPath;              // "--record FILE": record from the start; empty: not
    std::vector<std::string> errors;     // lines for standard error, in the order they arose
};

// Exit status when there is nothing to connect to (255 as the shell sees it).
constexpr int USAGE_EXIT_STATUS = -1;

// True when an argument is "--help" or "-h" (not the value of "--record"): the program then
// prints usageText() to standard output and ends with status 0.
bool wantsHelp(const std::vector<std::string>& args);
// The usage with every option.
std::vector<std::string> usageText();

// The usage lines for standard error when the command line cannot be run: a "--record" without
// its file, or no argument besides the program name once "--record FILE" is taken out (only the
// count matters: "-l 50" alone passes). Empty otherwise.
std::vector<std::string> usageErrors(const std::vector<std::string>& args);

// Takes every "--record FILE" out of `args` (program name first; the last FILE counts), then
// scans the rest once, left to right: "-l" makes the next argument the mains frequency, every
// other argument is a chassis address. Runs before the Qt application exists, so options Qt
// would understand end up as addresses too.
CommandLine scanArguments(const std::vector<std::string>& args);
