// Text from the door's files shown on a terminal or in a CSV file: every
// byte a terminal could act on, and every byte outside printable ASCII (the
// board's code page 437 above 0x7F included), is written as \xHH, and a
// backslash as \\, so that what is shown reads back to the bytes stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zkdb {

std::string escaped_text(const std::uint8_t* bytes, std::size_t count);
// The text of a fixed field. A field in the form zkbuild writes (text, blank
// padding, one NUL at the end) shows its text, the padding dropped. Any other
// field (the door's, or a damaged one) shows every byte that could tell it
// apart: from its first byte to its last that is not NUL, NULs as \x00, and
// one \x00 more where the text alone would read back as the usual form.
std::string field_text(const std::uint8_t* field, std::size_t width);
// The field a text of field_text stands for (`text` already unescaped):
// false when it does not fit in `width` bytes.
bool field_from_text(const std::string& text, std::uint8_t* field, std::size_t width);
// The inverse of escaped_text; false when the text holds a malformed escape.
bool unescaped_text(const std::string& text, std::string& bytes);
// One field of an RFC 4180 record: quoted when it holds a comma, a double
// quote or a line break, its quotes doubled.
std::string csv_field(const std::string& text);

}  // namespace zkdb
