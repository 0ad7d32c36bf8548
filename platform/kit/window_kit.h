// A text-window kit over ncursesw and its panel library, standing in for the
// PC window kit both programs were written for: an 80x25 screen of DOS
// attribute bytes, bordered windows that save what they cover, titles,
// shadows, and a window cursor that scrolls.
//
// Rows and columns count from 0. Window operations act on the active window
// (the newest one open); "interior" positions are relative to its interior.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/program/stop_signals.h"

namespace kit {

// Screen attributes, one DOS attribute byte each: background colour in the
// high four bits, foreground in the low four.
struct Palette {
  std::uint8_t banner;
  std::uint8_t background;
  std::uint8_t prompt;
  std::uint8_t accent;
  std::uint8_t active_field;
  std::uint8_t shadow;
};

constexpr Palette colour_palette{0x31, 0x07, 0x1F, 0x1A, 0x70, 0x08};
constexpr Palette mono_palette{0x70, 0x07, 0x0F, 0x70, 0x70, 0x08};

enum class BorderStyle : std::uint8_t { single_line = 0, double_line = 1, none = 5 };

// Code page 437 characters the programs draw.
constexpr std::uint8_t light_shade = 0xB0;

// Screen column of a centred title's first character on the top border of a
// window whose border columns are `left` and `right`.
constexpr int title_column(int left, int right, int length) {
  return left + 1 + (right - left - 1) / 2 - length / 2;
}

// A number as the programs read one from text (the palette argument, a
// number field of a form): blanks and tabs skipped, an optional sign, digits
// up to the first non-digit; no number gives 0. A huge number is held at the
// 16-bit bounds, so it never wraps round to a small one.
std::int16_t decimal_value(std::string_view text);

// The palette override of the command line: -1 without an argument, else
// decimal_value of `arg`.
std::int16_t parse_palette_override(const char* arg);

// True when standard output is a terminal of at least 80x25.
bool screen_available();
// True when the terminal's type (TERM) is known and can place the cursor.
bool cursor_addressable();

// Starts the screen: picks the palette (monochrome on a terminal without
// colours, colour otherwise; override 0 forces monochrome, 1 colour), clears
// the screen to blanks in attribute 0x0F and puts the cursor at 0,0.
// Signals and exit paths restore the terminal once this has run.
Palette setup_screen(std::int16_t palette_override);

// True from a setup_screen that could drive the terminal until end_screen.
// When it is false after setup_screen (a terminal type curses does not
// know), every window operation does nothing.
bool screen_active();

// Ends the screen and restores the terminal; safe to call more than once.
// setup_screen registers it with atexit.
void end_screen();
// Closes the windows and ends the screen like end_screen, then leaves the
// terminal's own screen blank with the cursor at `row`, `col`: what the
// program prints next stands on a blank screen and stays after it ends.
void end_screen_blank(int row, int col);

// SIGINT, SIGTERM and SIGHUP (a terminal that hangs up too) do not end a
// program while its screen is up: the stop module (platform/program/
// stop_signals.h) records the signal, which the kit takes from the screen's
// start on, a form read returns at once, and the program stops at its next
// safe point, typically:
//   if (kit::interrupt_signal() != 0) { kit::end_screen(); ...; std::exit(kit::interrupted_status); }
// Should a second signal arrive before it does, the kit restores the terminal
// itself and ends the process with interrupted_status.
int interrupt_signal();  // SIGINT, SIGTERM or SIGHUP once received, else 0
inline constexpr int interrupted_status = stop::stopped_exit_status;

void open_window(int top, int left, int bottom, int right, BorderStyle border,
                 std::uint8_t border_attr, std::uint8_t interior_attr);
// Text from an interior cell, cut at the interior's right edge; the window's
// cursor does not move. Bytes are code page 437.
void write_at(int row, int col, std::uint8_t attr, std::string_view text);
// Fills interior rows r0..r1, columns c0..c1 with a code page 437 character.
void fill_area(int r0, int c0, int r1, int c1, std::uint8_t ch, std::uint8_t attr);
// Redraws the top border and writes `text` centred on it.
void title_window(std::string_view text, std::uint8_t attr);
// Gives the two columns right of the window and the row below it `attr`,
// keeping their characters.
void shadow_window(std::uint8_t attr);
// Writes at the window cursor in the interior attribute; '\n' moves to the
// next interior row, scrolling the interior up at the bottom.
void write_at_cursor(std::string_view text);

// The frame of both programs' screens, rows and columns of the 80x25 screen:
// a banner window on rows 0 to 2, a background on rows 3 to 24 filled with
// the light shade, and the working window, double-bordered, on rows 4 to 22
// and columns 5 to 74.
inline constexpr int work_top = 4, work_left = 5, work_bottom = 22, work_right = 74;
// Opens the frame in `p`: `banner` written on the banner's interior row from
// `banner_column`, the working window titled with `title` and shadowed, and
// left the active window.
void open_frame(const Palette& p, std::string_view banner, int banner_column, std::string_view title);
// Blanks the interior and puts the cursor at interior 0,0.
void clear_window();
// Closes every window, newest first, restoring what each covered.
void close_all_windows();
// Shows the screen as it now stands.
void refresh_screen();

}  // namespace kit
