// How a DOS screen attribute byte looks on a curses terminal.
//
// A DOS attribute holds the foreground colour in bits 0-3 (bit 3 = bright)
// and the background colour in bits 4-7. Bit 7 blinked on the PC unless the
// program switched it to a bright background; this kit always takes it as a
// bright background where the terminal has sixteen colours and drops it where
// it has eight, because no program here wants blinking text.
#pragma once

#include <array>
#include <cstdint>

namespace kit {

// DOS numbers its colours blue = 1 and red = 4; curses and ANSI the other way
// round (red = 1, blue = 4). Indexed by the DOS number, gives the curses one.
inline constexpr std::array<std::int16_t, 8> curses_colour_of_dos{
    0,  // black
    4,  // blue
    2,  // green
    6,  // cyan
    1,  // red
    5,  // magenta
    3,  // brown (the terminal's yellow)
    7,  // light grey (the terminal's white)
};

enum class ColourDepth : std::uint8_t { none, eight, sixteen };

struct TerminalLook {
  std::int16_t foreground = -1;  // curses colour number, -1 without colours
  std::int16_t background = -1;
  bool bold = false;
  bool reverse = false;
  bool dim = false;
  bool underline = false;

  friend constexpr bool operator==(const TerminalLook&, const TerminalLook&) = default;
};

// The look of `attr` on a terminal of `depth` colours. Without colours the
// monochrome adapter's rules apply: a non-black background is reverse video,
// bright is bold, foreground 1 on black is underlined, and black on black
// (shown as nothing on the PC) is dim so that a shadow keeps its characters.
constexpr TerminalLook look_of(std::uint8_t attr, ColourDepth depth) {
  const int fg = attr & 0x07;
  const bool bright = (attr & 0x08) != 0;
  const int bg = (attr >> 4) & 0x07;
  const bool bright_bg = (attr & 0x80) != 0;
  TerminalLook look;
  switch (depth) {
    case ColourDepth::sixteen:
      look.foreground = static_cast<std::int16_t>(curses_colour_of_dos[fg] + (bright ? 8 : 0));
      look.background = static_cast<std::int16_t>(curses_colour_of_dos[bg] + (bright_bg ? 8 : 0));
      break;
    case ColourDepth::eight:
      look.foreground = curses_colour_of_dos[fg];
      look.background = curses_colour_of_dos[bg];
      look.bold = bright;
      break;
    case ColourDepth::none:
      if (bg != 0) {
        look.reverse = true;
        look.bold = bright;
      } else if (fg == 0) {
        look.dim = true;
      } else {
        look.bold = bright;
        look.underline = fg == 1;
      }
      break;
  }
  return look;
}

}  // namespace kit
