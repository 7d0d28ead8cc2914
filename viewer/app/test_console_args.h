#pragma once

#include <string>
#include <vector>

// What the command line of test_console asks for: test_console [--graph] [FILE].
struct TestConsoleArgs {
    std::string file;    // a recording to load at once; empty: none
    bool graph = false;  // open a graph window on all channels once a recording is ready
    bool help = false;
    std::string error;  // a usage error; empty when the line is usable
};

TestConsoleArgs scanTestConsoleArgs(const std::vector<std::string>& args);
std::string testConsoleUsage();

// Exit status of a usage error.
constexpr int TEST_CONSOLE_USAGE_STATUS = 2;
