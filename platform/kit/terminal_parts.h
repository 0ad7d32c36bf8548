// What the terminal's parts hand one another. The lifecycle
// (terminal_lifecycle.cpp) starts, stops and resumes the screen and puts the
// terminal back on every way out; the cells (screen_cells.cpp), the keys
// (key_input.cpp) and the mouse (mouse_input.cpp) set up and give back their
// own part of the terminal when it asks.
#pragma once

#include <string_view>

namespace kit::term::detail {

// terminal_lifecycle.cpp

// Writes to the terminal past curses, which knows nothing of what is written:
// for modes curses does not keep.
void write_raw(std::string_view s);
// True when the terminal started takes xterm's private modes.
bool xterm_like_terminal();
// True when the terminal has hung up (its window closed, the line dropped).
bool terminal_gone();

// screen_cells.cpp

// Once the program's locale is set: cells are Unicode under a UTF-8 locale,
// the line-drawing set otherwise.
void take_locale_encoding();
// The colours of a newly started screen: its colour depth, and no colour
// pair or attribute kept from an earlier screen.
void start_colours();

// key_input.cpp

// The window keys are read through, and the key sequences terminfo leaves
// out, for a newly started screen.
void open_key_input();
void close_key_input();
// xterm's modified keys, asked for of an xterm-like terminal at start and
// after a stop, and ended with the screen.
void ask_for_other_keys();
void end_other_keys();
// What the signal path writes to end the modified keys: nothing when they
// were never asked for.
std::string_view other_keys_reset();

// mouse_input.cpp

// The key that the mouse event curses has just read stands for, or ERR.
int key_of_mouse_event();
// After a stop: the reports a form had on are asked for again.
void ask_for_mouse_again();
// What the signal path writes to end every mouse report a terminal may be
// sending, asked for or not.
std::string_view mouse_reset();

}  // namespace kit::term::detail
