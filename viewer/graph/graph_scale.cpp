/*
 * Steps a full-scale value through the 1-2-5 series and writes values as text with SI prefixes and
 * units. It also builds the tick values of the frequency axis and the second marks of the time
 * axis. Every text goes through std::ostringstream, either at the default precision of six
 * significant digits or at the three digits set in SiText. The functions keep no state and can be
 * called in any order.
 */
#include "graph_scale.h"

#include <array>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace graph_scale {

namespace {

std::string formatted(float value) {
    std::ostringstream text;
    text << value;  // the stream's default: six significant digits
    return text.str();
}

struct Prefix {
    int exponent;
    const char* symbol;
};
// Engineering prefixes, smallest first.
constexpr std::array<Prefix, 11> PREFIXES{{{-18, "a"},
                                           {-15, "f"},
                                           {-12, "p"},
                                           {-9, "n"},
                                           {-6, "u"},
                                           {-3, "m"},
                                           {0, ""},
                                           {3, "k"},
                                           {6, "M"},
                                           {9, "G"},
                                           {12, "T"}}};

}  // namespace

// A mantissa between steps moves to the step below it, so 3 becomes 2 and 7 becomes 5. A mantissa
// of 1 or less wraps around: 1e-11 becomes 5e-12.
ScalingType Finer(ScalingType s) {
    if (s.mantissa <= 1.0f) {
        s.mantissa = 5.0f;
        s.exponent -= 1;
    } else if (s.mantissa <= 2.0f) {
        s.mantissa = 1.0f;
    } else if (s.mantissa <= 5.0f) {
        s.mantissa = 2.0f;
    } else {
        s.mantissa = 5.0f;
    }
    return s;
}

// A mantissa of 5 or more wraps around, so 5e-12 becomes 1e-11. A mantissa between steps moves to
// the step above it, so 3 becomes 5.
ScalingType Coarser(ScalingType s) {
    if (s.mantissa >= 5.0f) {
        s.mantissa = 1.0f;
        s.exponent += 1;
    } else if (s.mantissa >= 2.0f) {
        s.mantissa = 5.0f;
    } else if (s.mantissa >= 1.0f) {
        s.mantissa = 2.0f;
    } else {
        s.mantissa = 1.0f;
    }
    return s;
}

// The prefix depends only on the exponent, in groups of three. Example: mantissa 2 with exponent
// -11 falls in the p group, and 2e-11 * 1e12 gives "20p".
std::string PrefixText(const ScalingType& s) {
    // The products are single precision, so that 20p reads "20p" and not "20.0000000001p".
    const int e = s.exponent;
    const float v = s.Get();
    // Every exponent below -15 uses atto, so exponents below -18 show values under 1 with the a
    // prefix.
    if (e < -15) {
        return formatted(v * (1.0f / 1e-18f)) + "a";
    }
    if (e <= -13) {
        return formatted(v * 1e15f) + "f";
    }
    if (e <= -10) {
        return formatted(v * 1e12f) + "p";
    }
    if (e <= -7) {
        return formatted(v * 1e9f) + "n";
    }
    if (e <= -4) {
        return formatted(v * 1e6f) + "u";
    }
    if (e <= -1) {
        return formatted(v * (1.0f / 1e-3f)) + "m";
    }
    if (e <= 2) {
        return formatted(v);
    }
    if (e <= 5) {
        return formatted(v * 1e-3f) + "k";
    }
    if (e <= 8) {
        return formatted(v * 1e-6f) + "M";
    }
    if (e <= 11) {
        return formatted(v * 1e-9f) + "G";
    }
    // Every exponent from 12 upwards uses T, so larger values show more than three digits before
    // the T.
    return formatted(v * 1e-12f) + "T";
}

std::optional<int> PrefixExponent(char prefix) {
    for (const Prefix& p : PREFIXES) {
        // Skipping exponent 0 matters because that entry's symbol is empty: its first char is the
        // terminator, which would otherwise match a '\0' argument.
        if (p.exponent != 0 && p.symbol[0] == prefix) {
            return p.exponent;
        }
    }
    return std::nullopt;
}

std::string SiText(double value, const std::string& unit) {
    if (!std::isfinite(value)) {
        return formatted(static_cast<float>(value)) + " " + unit;
    }
    const double magnitude = std::fabs(value);
    // No prefix is the default, so a value of 0 prints as "0 " plus the unit.
    const Prefix* chosen = &PREFIXES[6];
    if (magnitude > 0.0) {
        // The largest prefix not above the value; values from single precision (1e-9f lies
        // just below 1e-9) count as the decimal they stand for.
        const int e = static_cast<int>(std::floor(std::log10(magnitude * (1.0 + 1e-6))));
        // Because PREFIXES is ascending, the last prefix kept is the largest one not above e.
        // Example: 2e-11 gives e = -11, picks p, and prints "20 pT".
        for (const Prefix& p : PREFIXES) {
            if (p.exponent <= e) {
                chosen = &p;
            }
        }
        // Below -18 no prefix matches and the loop leaves the value with no prefix, so this step
        // forces atto instead.
        if (e < PREFIXES.front().exponent) {
            chosen = &PREFIXES.front();
        }
    }
    std::ostringstream out;
    out << std::setprecision(3) << value / std::pow(10.0, chosen->exponent) << " " << chosen->symbol
        << unit;
    return out.str();
}

std::string UnitOfDataType(int dataType) {
    return dataType == 28 || dataType == 50 ? "T" : "";
}

std::string LegendText(int dataType, const ScalingType& fullScale) {
    return std::to_string(dataType) + ": " +
           SiText(static_cast<double>(fullScale.Get()), UnitOfDataType(dataType)) + "/div";
}

std::vector<double> FrequencyTicks(double lowest, double highest) {
    std::vector<double> ticks;
    // A lowest value that is zero, negative or NaN, a highest value that is not finite, or an
    // inverted range gives no ticks.
    if (!(lowest > 0.0) || !std::isfinite(highest) || highest < lowest) {
        return ticks;
    }
    constexpr double SLACK = 1e-9;  // 500 Hz is the Nyquist frequency of 1 kHz, not above it
    // The loop starts at the decade at or below `lowest`. Example: lowest 3 and highest 500 give
    // 5, 10, 20, 50, 100, 200 and 500.
    for (double decade = std::pow(10.0, std::floor(std::log10(lowest))); decade <= highest;
         decade *= 10.0) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double hz = m * decade;
            if (hz >= lowest * (1.0 - SLACK) && hz <= highest * (1.0 + SLACK)) {
                ticks.push_back(hz);
            }
        }
    }
    return ticks;
}

std::string FrequencyText(double hz) {
    std::ostringstream out;
    if (hz >= 1000.0) {
        out << hz / 1000.0 << " kHz";
    } else {
        out << hz << " Hz";
    }
    return out.str();
}

std::vector<TimeMark> TimeMarks(float divisions, float plotWidthPx, float minSpacingPx,
                                bool endsAtNow) {
    std::vector<TimeMark> marks;
    const int lines = static_cast<int>(divisions);  // grid lines at 1 ... divisions
    if (lines < 1 || !(plotWidthPx > 0.0f)) {
        return marks;
    }
    const float perSecond = plotWidthPx / divisions;
    int every = 1;
    // The step is the first value in 1, 2, 5, 10, ... that reaches the spacing. Example: 800 px
    // over 60 s gives 13.3 px per second, so a 50 px minimum picks 5.
    for (int decade = 1; static_cast<float>(every) * perSecond < minSpacingPx; decade *= 10) {
        for (const int m : {1, 2, 5}) {
            every = m * decade;
            if (static_cast<float>(every) * perSecond >= minSpacingPx) {
                break;
            }
        }
    }
    // The last line gets no mark when it is not a multiple of the step.
    for (int line = 0; line <= lines; line += every) {
        // Seconds since the sweep began, or before the newest sample at the right edge.
        const float seconds =
            endsAtNow ? static_cast<float>(line) - divisions : static_cast<float>(line);
        std::ostringstream text;
        text << seconds;
        // Only the left-most mark carries the unit.
        if (line == 0) {
            text << " s";
        }
        marks.push_back({line, text.str()});
    }
    return marks;
}

}  // namespace graph_scale
