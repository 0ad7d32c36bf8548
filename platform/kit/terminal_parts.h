// What the terminal's parts hand one another. The lifecycle (terminal.cpp)
// starts, stops and resumes the screen and puts the terminal back on every
// way out; the cells (screen_cells.cpp) set up their own state when it asks.
#pragma once

namespace kit::term::detail {

// screen_cells.cpp

// Once the program's locale is set: cells are Unicode under a UTF-8 locale,
// the line-drawing set otherwise.
void take_locale_encoding();
// The colours of a newly started screen: its colour depth, and no colour
// pair or attribute kept from an earlier screen.
void start_colours();

}  // namespace kit::term::detail
