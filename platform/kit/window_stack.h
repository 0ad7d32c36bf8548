// The kit's open windows, for the other parts of the kit (the form facility)
// that draw into the active window.
#pragma once

#include <cstdint>

#include "platform/kit/curses_wide.h"

namespace kit::windows {

// The interior of the active window, or nullptr when none is open.
WINDOW* active_interior();
// Screen row and column of the active window's interior cell 0,0.
int active_interior_top();
int active_interior_left();
// Shows the screen with the terminal's cursor at a screen position.
void refresh_with_cursor(int row, int col);
// Shows or hides the terminal's cursor.
void show_cursor(bool on);

}  // namespace kit::windows
