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
// The text of a fixed field of `width` bytes, its NUL included. A field as
// the programs write it (text, blanks to width - 1, a NUL last, no NUL
// before) is shown as its text with the padding dropped; any other (the door
// leaves bytes after the NUL of a shorter text it wrote over) as all `width`
// bytes, NUL included, so that its text always reads back to the bytes.
std::string field_text(const std::uint8_t* field, std::size_t width);
// The inverse of escaped_text; false when the text holds a malformed escape.
bool unescaped_text(const std::string& text, std::string& bytes);
// The inverse of field_text: a text of `width` bytes is the whole field and
// holds a NUL; a shorter one, which may hold none, is padded with blanks and
// ends in a NUL. False, `field` untouched, for a malformed escape, a text
// longer than the field, a NUL in a text that does not fill it, or a text
// that fills it without one (the door ends every text it writes with a NUL,
// so this is a field damaged, or a text typed one character too long).
bool field_from_text(const std::string& text, std::uint8_t* field, std::size_t width);
// One field of an RFC 4180 record: quoted when it holds a comma, a double
// quote or a line break, its quotes doubled.
std::string csv_field(const std::string& text);

}  // namespace zkdb
