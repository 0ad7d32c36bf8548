// Whether the terminal on standard output can be drawn on at all, asked of
// its terminfo entry before the screen starts: a terminal that cannot place
// the cursor (TERM=dumb, or a type terminfo does not know) would show a
// screen that never changes while the program waits for keys.
#include <unistd.h>

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

#include "platform/kit/window_kit.h"

namespace kit {

bool cursor_addressable() {
  TERMINAL* before = cur_term;
  int error = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &error) != OK) return false;
  const char* cup = tigetstr("cup");
  const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  TERMINAL* mine = set_curterm(before);
  del_curterm(mine);
  return addressable;
}

}  // namespace kit
