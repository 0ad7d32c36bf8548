// The mouse while a form is read, as the keys its events stand for.
#include <string_view>

#include "platform/kit/terminal.h"
#include "platform/kit/terminal_parts.h"

namespace kit::term {
namespace {

constexpr mmask_t form_mouse_events =
    BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON3_PRESSED | BUTTON3_CLICKED | REPORT_MOUSE_POSITION;

constexpr std::string_view mouse_modes_off = "\033[?1003l\033[?1002l\033[?1000l\033[?1006l";
// Curses asks for button reports only; pointer movement (xterm's any-event
// tracking) is asked for separately while a form is read.
constexpr std::string_view pointer_moves_on = "\033[?1003h";
constexpr std::string_view pointer_moves_off = "\033[?1003l";

// Mouse state for turning pointer movement into arrow keys.
bool mouse_enabled = false;
bool mouse_seen = false;
int mouse_row = 0;
int mouse_col = 0;

}  // namespace

namespace detail {

int key_of_mouse_event() {
  MEVENT ev{};
  if (getmouse(&ev) != OK) return ERR;
  if (ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) return '\r';
  if (ev.bstate & (BUTTON3_PRESSED | BUTTON3_CLICKED)) return 27;
  if (!(ev.bstate & REPORT_MOUSE_POSITION)) return ERR;
  const bool first = !mouse_seen;
  const int dy = ev.y - mouse_row;
  const int dx = ev.x - mouse_col;
  mouse_seen = true;
  mouse_row = ev.y;
  mouse_col = ev.x;
  if (first) return ERR;
  if (dy < 0) return KEY_UP;
  if (dy > 0) return KEY_DOWN;
  if (dx < 0) return KEY_LEFT;
  if (dx > 0) return KEY_RIGHT;
  return ERR;
}

void ask_for_mouse_again() {
  if (!mouse_enabled) return;
  mousemask(0, nullptr);
  mousemask(form_mouse_events, nullptr);
  if (xterm_like_terminal()) write_raw(pointer_moves_on);
}

std::string_view mouse_reset() { return mouse_modes_off; }

}  // namespace detail

void mouse_on() {
  if (!started() || mouse_enabled) return;
  mouseinterval(0);
  mousemask(form_mouse_events, nullptr);
  if (detail::xterm_like_terminal()) detail::write_raw(pointer_moves_on);
  mouse_enabled = true;
  mouse_seen = false;
}

void mouse_off() {
  if (!started() || !mouse_enabled) return;
  mousemask(0, nullptr);
  if (detail::xterm_like_terminal()) detail::write_raw(pointer_moves_off);
  mouse_enabled = false;
}

}  // namespace kit::term
