#include "zkdb/safe_text.h"

#include <cstdio>
#include <cstring>

namespace zkdb {

std::string escaped_text(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

namespace {
// Whether the field is text padded to width - 1 with a NUL last and none
// before it: what padding its text again gives back.
bool padded_field(const std::uint8_t* field, std::size_t width) {
  if (width == 0 || field[width - 1] != 0) return false;
  for (std::size_t i = 0; i + 1 < width; ++i)
    if (field[i] == 0) return false;
  return true;
}
}  // namespace

std::string field_text(const std::uint8_t* field, std::size_t width) {
  if (!padded_field(field, width)) return escaped_text(field, width);
  std::size_t n = width - 1;
  while (n > 0 && field[n - 1] == ' ') --n;
  return escaped_text(field, n);
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool unescaped_text(const std::string& text, std::string& bytes) {
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      bytes += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

bool field_from_text(const std::string& text, std::uint8_t* field, std::size_t width) {
  std::string bytes;
  if (!unescaped_text(text, bytes) || bytes.size() > width) return false;
  // A field with no NUL at all is no text the door writes: a text of the
  // full width without one is taken for a typing slip, not for such a field.
  if ((bytes.find('\0') == std::string::npos) == (bytes.size() == width)) return false;
  std::memcpy(field, bytes.data(), bytes.size());
  if (bytes.size() < width) {
    std::memset(field + bytes.size(), ' ', width - 1 - bytes.size());
    field[width - 1] = 0;
  }
  return true;
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace zkdb
