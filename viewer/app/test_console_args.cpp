/*
 * Scans the words after the program name in order and stops at the first usage error; a lone "-"
 * is taken as a file name, since only longer words starting with a dash are options.
 */
#include "test_console_args.h"

TestConsoleArgs scanTestConsoleArgs(const std::vector<std::string>& args) {
    TestConsoleArgs result;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--graph") {
            result.graph = true;
        } else if (arg == "-h" || arg == "--help") {
            result.help = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            result.error = "unknown option " + arg;
        } else if (!result.file.empty()) {
            result.error = "more than one recording given";
        } else {
            result.file = arg;
        }
        // Once an error is set, later words are not looked at, so a --help after it is not seen.
        if (!result.error.empty()) {
            break;
        }
    }
    return result;
}

std::string testConsoleUsage() {
    return "usage: test_console [--graph] [FILE]";
}
