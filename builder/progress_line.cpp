/*
 * Masks control bytes in each text, then lays the name and both numbers into the fixed-width
 * progress line.
 */
#include "builder/progress_line.h"

#include <cstdio>

namespace builder {

std::string printable_text(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return shown;
}

std::string format_progress_line(const std::string& name, const std::string& phone1, const std::string& phone2) {
  char line[96];
  // The widths pad but never cut, so a longer text widens the line; snprintf stops it at 95
  // characters.
  std::snprintf(line, sizeof line, "Added: %-25s %13s %13s\n", printable_text(name).c_str(),
                printable_text(phone1).c_str(), printable_text(phone2).c_str());
  return line;
}

}  // namespace builder
