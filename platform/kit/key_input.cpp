// The keys the forms read: sequences terminfo leaves out, xterm's modified
// keys, and the wait for the next key.
#include <array>
#include <csignal>
#include <string_view>

#include "platform/kit/terminal.h"
#include "platform/kit/terminal_parts.h"
#include "platform/program/stop_signals.h"

namespace kit::term {
namespace {

// Keys are read through a window that is never drawn in, so that reading
// never refreshes anything over the panels.
WINDOW* input_window = nullptr;

// Ctrl-L: the key that asks a full-screen program to draw its screen anew.
constexpr int redraw_key = 0x0C;

// xterm's modifyOtherKeys, level 1: keys that would otherwise send the same
// bytes as another (Ctrl-Enter, Ctrl-Backspace) arrive as CSI 27;mod;code~.
constexpr std::string_view other_keys_on = "\033[>4;1m";
constexpr std::string_view other_keys_off = "\033[>4;0m";

// Sequences of keys that terminfo often leaves out.
struct KeySequence {
  const char* bytes;
  int code;
};
constexpr std::array<KeySequence, 20> extra_keys{{
    {"\033[27;5;13~", key::ctrl_enter},
    {"\033[13;5u", key::ctrl_enter},
    {"\033[27;6;13~", key::ctrl_enter},
    {"\033[1;5D", key::ctrl_left},
    {"\033[1;5C", key::ctrl_right},
    {"\033[1;5H", key::ctrl_home},
    {"\033[1;5F", key::ctrl_end},
    {"\033[1;5~", key::ctrl_home},
    {"\033[4;5~", key::ctrl_end},
    {"\033[27;5;127~", key::ctrl_backspace},
    {"\033[127;5u", key::ctrl_backspace},
    {"\033[27;5;8~", key::ctrl_backspace},
    {"\033[Z", KEY_BTAB},
    {"\033[H", KEY_HOME},
    {"\033[F", KEY_END},
    {"\033OH", KEY_HOME},
    {"\033OF", KEY_END},
    {"\033[1~", KEY_HOME},
    {"\033[4~", KEY_END},
    {"\033[3~", KEY_DC},
}};

void define_extra_keys() {
  for (const KeySequence& k : extra_keys) {
    if (key_defined(k.bytes) == 0) define_key(k.bytes, k.code);
  }
}

}  // namespace

namespace detail {

void open_key_input() {
  input_window = newwin(1, 1, 0, 0);
  keypad(input_window, TRUE);
  untouchwin(input_window);
  define_extra_keys();
}

void close_key_input() {
  delwin(input_window);
  input_window = nullptr;
}

void ask_for_other_keys() {
  if (xterm_like_terminal()) write_raw(other_keys_on);
}

void end_other_keys() {
  if (xterm_like_terminal()) write_raw(other_keys_off);
}

std::string_view other_keys_reset() {
  return xterm_like_terminal() ? other_keys_off : std::string_view();
}

}  // namespace detail

int read_key() {
  if (input_window == nullptr) return key::interrupted;
  wtimeout(input_window, 100);
  for (;;) {
    if (resume()) doupdate();
    if (stop::stop_requested()) return key::interrupted;
    const int k = wgetch(input_window);
    // A terminal that has hung up gives nothing but errors from now on:
    // taken as a hangup, so the program ends instead of asking for keys for
    // ever.
    if (k == ERR && detail::terminal_gone()) stop::request_stop(SIGHUP);
    if (k == ERR || k == KEY_RESIZE) continue;
    if (k == redraw_key) {
      clearok(curscr, TRUE);
      doupdate();
      continue;
    }
    if (k == KEY_MOUSE) {
      const int m = detail::key_of_mouse_event();
      if (m == ERR) continue;
      return m;
    }
    return k;
  }
}

}  // namespace kit::term
