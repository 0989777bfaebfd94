// Strict conversions of CSV fields and command-line values to numbers.
//
// The whole text must be the number: an optional sign, then decimal digits
// (and for a double, a fraction and an exponent), nothing before or after, no
// spaces. A value out of the type's range, or a double that is not finite, is
// an error, never clamped. On failure the target is left alone and `error`
// (when not null) receives a sentence that quotes the text and says what was
// expected. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tqx::tools {

bool ParseInt32(std::string_view text, int32_t* value, std::string* error);
bool ParseUInt16(std::string_view text, uint16_t* value, std::string* error);
bool ParseUInt8(std::string_view text, uint8_t* value, std::string* error);
bool ParseDouble(std::string_view text, double* value, std::string* error);

}  // namespace tqx::tools
