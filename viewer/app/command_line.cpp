/*
 * Turns the live_stream argument list into a CommandLine in two passes: withoutRecord() strips
 * every "--record FILE" pair, and the rest is then scanned left to right for "-l" and addresses.
 * wantsHelp() and usageErrors() read the same raw list and are checked before the scan.
 */
#include "command_line.h"

#include <stdexcept>

namespace {

constexpr std::int32_t DEFAULT_LINE_FREQ = 60;
const std::string RECORD_OPTION = "--record";

bool isSupportedLineFreq(std::int32_t freq) {
    return freq == 50 || freq == 60;
}

// `args` without the "--record FILE" pairs; `recordPath` gets the last FILE and `missingValue`
// says whether a "--record" ended the line.
std::vector<std::string> withoutRecord(const std::vector<std::string>& args,
                                       std::string* recordPath, bool* missingValue) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && args[i] == RECORD_OPTION) {
            if (i + 1 == args.size()) {
                if (missingValue != nullptr) {
                    *missingValue = true;
                }
                // A trailing "--record" has no value to take, so the scan ends here.
                break;
            }
            if (recordPath != nullptr) {
                *recordPath = args[i + 1];
            }
            ++i;
            continue;
        }
        rest.push_back(args[i]);
    }
    return rest;
}

}  // namespace

bool wantsHelp(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == RECORD_OPTION) {
            ++i;  // its value is a file name, whatever it looks like
        } else if (args[i] == "--help" || args[i] == "-h") {
            return true;
        }
    }
    return false;
}

std::vector<std::string> usageText() {
    return {
        "Usage: live_stream [-l 50|60] [--record FILE] ADDRESS [ADDRESS ...]",
        "Shows the channels of the chassis at the given IPv4 addresses as they arrive.",
        "",
        "  ADDRESS        IPv4 address of a chassis; the first is chassis 0, the next 1, ...",
        "  -l 50|60       mains frequency in Hz for the mains filter (default 60)",
        "  --record FILE  record every channel to the FIFF file FILE from the start (\".fif\" is",
        "                 added when missing); the Record button stops it",
        "  -h, --help     print this text and exit",
    };
}

std::vector<std::string> usageErrors(const std::vector<std::string>& args) {
    bool missingValue = false;
    const std::vector<std::string> rest = withoutRecord(args, nullptr, &missingValue);
    if (missingValue) {
        return {"--record needs a file name",
                "Usage: live_stream [-l 50|60] [--record FILE] ADDRESS [ADDRESS ...]"};
    }
    // Anything beyond the program name passes, so scanArguments() can still return no addresses.
    if (rest.size() > 1) {
        return {};
    }
    return {"Need at least one IP", "Pass -l <50/60> to set line frequency (defaults to 60)"};
}

CommandLine scanArguments(const std::vector<std::string>& args) {
    CommandLine result;
    const std::vector<std::string> rest = withoutRecord(args, &result.recordPath, nullptr);
    bool freqExpected = false;
    // Starts at 1 to skip the program name.
    for (std::size_t i = 1; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        if (arg == "-l") {
            // A repeated "-l" keeps waiting, so "-l -l 50" sets 50; a "-l" at the end leaves the
            // default 60.
            freqExpected = true;
            continue;
        }
        if (!freqExpected) {
            result.addresses.push_back(arg);
            continue;
        }
        freqExpected = false;
        // std::stoi gives the accepted forms: leading white space, a sign, and digits up to the
        // first other character ("50Hz" is 50). A value it rejects leaves the frequency as it was
        // and is not an address either.
        try {
            result.lineFreq = std::stoi(arg);
            // "-l 55" stores 55 here, then adds an error line and falls back to 60.
            if (!isSupportedLineFreq(result.lineFreq)) {
                result.errors.emplace_back("Invalid line frequency, setting to 60Hz");
                result.lineFreq = DEFAULT_LINE_FREQ;
            }
        } catch (const std::invalid_argument&) {
            result.errors.emplace_back("std::invalid_argument::what(): stoi");
        } catch (const std::out_of_range&) {
            result.errors.emplace_back("std::out_of_range::what(): stoi");
        }
    }
    return result;
}
