// The terminal under the window kit: starting and ending the curses screen,
// restoring the terminal on every way out, DOS attributes and code page 437
// characters as curses cells, and the keys the forms read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/kit/curses_wide.h"
#include "platform/kit/screen_attribute.h"

namespace kit::term {

// Starts curses on the given streams for a terminal type (nullptr: $TERM):
// locale, colours, key modes, signal handlers and the exit hook. False when
// the terminal cannot be driven.
bool start(std::FILE* out, std::FILE* in, const char* type);
// Ends curses and puts the terminal back as it was; safe to call again.
void stop();
// Ends curses, then leaves the terminal's own screen blank with the cursor at
// `row`, `col`, so that what the program prints next stays on view.
void stop_to_blank(int row, int col);
bool started();

ColourDepth colour_depth();
bool utf8();

// The curses attributes and colour pair that stand for a DOS attribute.
struct CursesAttr {
  attr_t attr = A_NORMAL;
  short pair = 0;
};
CursesAttr curses_attr(std::uint8_t dos_attr);
// A code page 437 character in a DOS attribute, as a curses cell: Unicode
// under a UTF-8 locale, the line-drawing set otherwise.
cchar_t cell(std::uint8_t ch, std::uint8_t dos_attr);
// The same cell with only its attribute replaced.
cchar_t recoloured(const cchar_t& c, std::uint8_t dos_attr);
void put_cell(WINDOW* w, int row, int col, std::uint8_t ch, std::uint8_t dos_attr);

// Keys beyond those curses names, as read_key returns them.
namespace key {
inline constexpr int base = 0x1000;
inline constexpr int ctrl_enter = base + 1;
inline constexpr int ctrl_left = base + 2;
inline constexpr int ctrl_right = base + 3;
inline constexpr int ctrl_home = base + 4;
inline constexpr int ctrl_end = base + 5;
inline constexpr int ctrl_backspace = base + 6;
// Not a key: SIGINT, SIGTERM or SIGHUP arrived while waiting, or the
// terminal hung up.
inline constexpr int interrupted = base + 100;
}  // namespace key

// Waits for the next key. Mouse events come back as the keys they stand
// for: left button Enter, right button Esc, movement the arrow keys. Ctrl-L
// repaints the whole screen and is not returned.
int read_key();
// Mouse reporting, on only while a form is read.
void mouse_on();
void mouse_off();

// After the program continues from a stop (Ctrl-Z): sets the terminal up
// again and marks the whole screen for repainting at the next update; true
// when it did. Likewise after a change of the terminal's size that leaves it
// large enough for the screen (a smaller terminal shows what fits until it
// grows again). read_key does this itself, and repaints the screen on
// Ctrl-L, which it does not return.
bool resume();

// The signal (SIGINT, SIGTERM or SIGHUP: also a terminal that hung up)
// received since start, or 0.
int interrupt_signal();

}  // namespace kit::term
