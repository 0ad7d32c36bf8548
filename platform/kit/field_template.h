// What a form field accepts: its template, checked one typed character at a
// time and once more when the field is left, and the conversion a typed
// character goes through first.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// Conversion applied to a typed character before its template check.
enum class Conversion : std::uint8_t { none, upper };

// Template characters, one per position: '*' any printable character, '%' a
// digit, 'Y' one of Y N y n. A typed blank is accepted everywhere.
bool template_accepts(char templ, char ch);
// The check on leaving a field: true when `text` is all blank or every
// character passes its template character, a blank not passing 'Y'. Gives
// the first failing position in `first_bad` otherwise.
bool field_passes(std::string_view templ, std::string_view text, int* first_bad);

}  // namespace kit
