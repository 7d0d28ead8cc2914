#pragma once
// Scaling arithmetic of the graph display, free of Qt: the 1-2-5 steps of a full-scale value,
// its SI texts, and the marks of the time and frequency axes.
#include <optional>
#include <string>
#include <vector>

#include "scaling_type.h"

namespace graph_scale {

// Finer: the full-scale value shrinks one 1-2-5 step (20p -> 10p -> 5p), traces grow.
ScalingType Finer(ScalingType s);
// Coarser: the full-scale value grows one 1-2-5 step (20p -> 50p -> 100p).
ScalingType Coarser(ScalingType s);

// The value with the SI prefix of its exponent, six significant digits: "20p", "1n", "1e-09".
std::string PrefixText(const ScalingType& s);
// The exponent of an SI prefix letter (case-sensitive), if it is one.
std::optional<int> PrefixExponent(char prefix);

// A value in engineering notation with a unit: 2e-11 and "T" give "20 pT", 0.5 and "V"
// "500 mV". Up to three significant digits.
std::string SiText(double value, const std::string& unit);
// The unit of a data type's samples: tesla for the field types, none when unknown.
std::string UnitOfDataType(int dataType);
// Legend entry of a data type: "28: 20 pT/div".
std::string LegendText(int dataType, const ScalingType& fullScale);

// 1, 2, 5, 10, 20, 50, ... Hz from the first at or above `lowest` up to `highest` (the
// Nyquist frequency).
std::vector<double> FrequencyTicks(double lowest, double highest);
// "50 Hz", "1 kHz".
std::string FrequencyText(double hz);

// One mark of the time axis: the grid line it sits on (1 ... divisions, 0 the left edge) and
// its text.
struct TimeMark {
    int line = 0;
    std::string text;
};
// Seconds at the grid lines of a time scale, one grid line per second; every n-th line only,
// n from 1, 2, 5, 10, ..., so that neighbouring marks stay `minSpacingPx` apart on a plot of
// `plotWidthPx`. The sweep counts from 0 at the left edge; the scroll display ends with 0 (now)
// at the right edge.
std::vector<TimeMark> TimeMarks(float divisions, float plotWidthPx, float minSpacingPx,
                                bool endsAtNow);

}  // namespace graph_scale
