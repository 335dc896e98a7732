#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Small text helpers of the database-client library, shared by the online client and the save containers.
// Texts are UTF-8; a text ends at its first NUL, as the wide texts they stand in for did.

// 0 when equal with only A-Z and a-z folded together; -1 at the first pair that differs; 1 when the
// second text is a proper beginning of the first.
int32_t CompareNoCase(std::string_view a, std::string_view b);

// "-2147483648", "0", "42": no leading zeros.
std::string FormatDecimal(int32_t value);

// Position of the first exact occurrence of pattern; npos for an empty text. An empty pattern matches at 0.
size_t FindText(std::string_view text, std::string_view pattern);

// An optional leading '-', then the leading decimal digits; digits past the range wrap; 0 without digits.
int32_t ParseDecimal(std::string_view text);
// The leading decimal digits only.
uint32_t ParseUnsignedDecimal(std::string_view text);
