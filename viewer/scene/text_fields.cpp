/*
 * Splits a line into whitespace-separated fields and parses a field as a whole float or integer,
 * failing rather than accepting a partial read.
 */
#include "text_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::string_view BLANKS = " \t\r\n\f\v";

// from_chars takes no leading plus sign.
std::string_view withoutPlus(std::string_view field) {
    // Only one plus sign is dropped, and not when another sign follows: "+5" becomes "5", while
    // "+", "+-5" and "++5" stay as they are and fail to parse.
    if (field.size() > 1 && field.front() == '+' && field[1] != '-' && field[1] != '+') {
        field.remove_prefix(1);
    }
    return field;
}

}  // namespace

std::string_view TextFields::next() {
    const std::size_t begin = rest.find_first_not_of(BLANKS);
    if (begin == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(begin);
    // Example: rest "  ab c" gives "ab" and leaves " c" for the next call.
    const std::size_t end = std::min(rest.find_first_of(BLANKS), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

std::optional<float> parseFloat(std::string_view field) {
    field = withoutPlus(field);
    // Read as a double so that values too small for a float become 0 instead of failing.
    double value = 0.0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // "1e39" parses as a double but exceeds the float maximum and fails; "12x" fails because the
    // parse stops before the end of the field.
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value) ||
        std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

std::optional<long long> parseInteger(std::string_view field) {
    field = withoutPlus(field);
    long long value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}
