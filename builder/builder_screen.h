// The builder's progress screen: a banner across the top, a shaded
// background, and a double-bordered progress window that scrolls one line
// per qualifying user. Only a display: no key is read.
//
// When standard output is not a terminal of at least 80x25 nothing is drawn
// and every operation here does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace builder {

// The banner line: "Zendak File Build", two blanks, the maker's notice, a
// blank, the version.
extern const char banner_line[];
extern const char progress_title[];

// Starts the screen when there is one: palette by the terminal's colours and
// the command-line override, screen cleared.
void setup_screen(std::int16_t palette_override);

// Banner, shaded background, and the progress window with its title and
// shadow, which becomes the active window.
void open_builder_windows();

// Writes the progress line of a user (progress_line.h) at the progress
// window's cursor. Lines are drawn a few dozen times a second, every drawing
// bringing the window up to the newest user; the last ones are drawn before
// the windows close.
void show_progress_line(const std::string& name, const std::string& phone1, const std::string& phone2);

// Draws the lines not yet drawn, closes every window and gives the terminal back, leaving a blank screen
// with the cursor at row 1, column 1. Safe to call more than once.
void close_builder_screen();

bool screen_in_use();

}  // namespace builder
