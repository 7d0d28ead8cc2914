#pragma once

#include <optional>
#include <string_view>

// Whitespace-separated fields of one line of a text file, taken in order.
class TextFields {
public:
    explicit TextFields(std::string_view line) : rest(line) {}

    // The next field, or an empty view once the line is used up.
    std::string_view next();

private:
    std::string_view rest;
};

// A finite number that fills the whole field and fits a float ("+" allowed, as streams read it).
std::optional<float> parseFloat(std::string_view field);
// A decimal integer that fills the whole field.
std::optional<long long> parseInteger(std::string_view field);
