// The terminal's lifecycle: the curses screen started and ended, and the
// terminal put back on every way out, a stop (Ctrl-Z) and a change of size
// among them.
#include "platform/kit/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <ncursesw/term.h>

#include "platform/kit/terminal_parts.h"
#include "platform/program/stop_signals.h"

namespace kit::term {
namespace {

SCREEN* screen = nullptr;
bool xterm_like = false;

// Terminal state for the signal path, which may not call curses.
int input_fd = -1;
int output_fd = -1;
termios saved_modes{};
bool have_saved_modes = false;
std::array<char, 512> reset_sequence{};
std::size_t reset_length = 0;
struct sigaction previous_tstp {};
struct sigaction previous_winch {};
volatile std::sig_atomic_t resumed = 0;  // set when the program came back from a stop
volatile std::sig_atomic_t size_changed = 0;  // set when the terminal's size changed

void append_reset(std::string_view s) {
  if (reset_length + s.size() > reset_sequence.size()) return;
  std::copy(s.begin(), s.end(), reset_sequence.begin() + reset_length);
  reset_length += s.size();
}

void append_capability(const char* name) {
  char* s = tigetstr(name);
  if (s != nullptr && s != reinterpret_cast<char*>(-1)) append_reset(s);
}

// What the signal path writes to put the terminal back: normal screen, cursor
// shown, plain attributes, no mouse or modified-key reports.
void prepare_reset_sequence() {
  reset_length = 0;
  append_reset(detail::mouse_reset());
  append_reset(detail::other_keys_reset());
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("rmkx");
  append_capability("rmcup");
}

void emergency_restore() {
  if (output_fd >= 0 && reset_length > 0) {
    [[maybe_unused]] ssize_t n = ::write(output_fd, reset_sequence.data(), reset_length);
  }
  if (have_saved_modes) ::tcsetattr(input_fd, TCSANOW, &saved_modes);
}

// Ctrl-Z: the terminal is put back as for an exit before the process stops,
// and the screen is set up again when it continues (resume()).
void on_suspend(int) {
  const int saved_errno = errno;
  emergency_restore();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction mine {};
  sigaction(SIGTSTP, &stop, &mine);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stopped here until SIGCONT
  sigaction(SIGTSTP, &mine, nullptr);
  resumed = 1;
  errno = saved_errno;
}

// A change of the terminal's size is only recorded. Curses is kept from
// handling it (its handler is installed only where SIGWINCH is left at the
// default): curses would shrink the windows to a smaller terminal and lose
// what they hold for good, while the screen here is the PC's 80x25 whatever
// the terminal does; it is drawn anew once the terminal holds it again.
void on_resize(int) { size_changed = 1; }

void take_unless_ignored(int sig, const struct sigaction& mine, struct sigaction& previous) {
  sigaction(sig, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) sigaction(sig, &mine, nullptr);
}

// The stop signals are the stop module's, held for the life of the screen:
// the first is only recorded and the program stops at its next safe point (a
// form read returns at once); a second one, if the program has not stopped
// by then, restores the terminal and ends the process. Ctrl-Z and a change
// of size are the screen's own.
void install_signal_handlers() {
  stop::catch_stop_signals();
  stop::on_second_signal(emergency_restore);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  // A program started to ignore Ctrl-Z keeps ignoring it.
  sa.sa_handler = on_suspend;
  take_unless_ignored(SIGTSTP, sa, previous_tstp);
  sa.sa_handler = on_resize;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &previous_winch);
}

void remove_signal_handlers() {
  stop::on_second_signal(nullptr);
  stop::release_stop_signals();
  sigaction(SIGTSTP, &previous_tstp, nullptr);
  sigaction(SIGWINCH, &previous_winch, nullptr);
}

void put_capability(const char* name) {
  char* s = tigetstr(name);
  if (s != nullptr && s != reinterpret_cast<char*>(-1)) putp(s);
}

// Terminals that take xterm's private modes: modified keys, and pointer
// movement reported while no button is down.
bool takes_xterm_modes(const char* type) {
  const char* name = type != nullptr ? type : std::getenv("TERM");
  if (name == nullptr) return false;
  std::string_view t = name;
  return t.starts_with("xterm") || t.starts_with("tmux") || t.starts_with("screen") ||
         t.starts_with("rxvt") || t.starts_with("foot") || t.starts_with("kitty") ||
         t.starts_with("alacritty");
}

// Gives the terminal back its own modes; `then` runs before curses lets go
// of the screen for good.
template <typename Then>
void leave_screen(Then then) {
  if (screen == nullptr) return;
  detail::close_key_input();
  mouse_off();
  curs_set(1);
  endwin();
  detail::end_other_keys();
  then();
  delscreen(screen);
  screen = nullptr;
  remove_signal_handlers();
}

// True when the terminal has at least the rows and columns curses draws.
bool terminal_holds_screen() {
  winsize ws{};
  if (::ioctl(output_fd, TIOCGWINSZ, &ws) != 0) return true;
  return ws.ws_row >= LINES && ws.ws_col >= COLS;
}

void set_up_again_after_stop() {
  reset_prog_mode();
  put_capability("smcup");
  put_capability("smkx");
  // putp writes through stdout's buffer: out now, or they would reach the
  // terminal only at the exit, after the sequences that leave the screen.
  std::fflush(stdout);
  detail::ask_for_other_keys();
  detail::ask_for_mouse_again();
}

}  // namespace

namespace detail {

void write_raw(std::string_view s) {
  if (output_fd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(output_fd, s.data(), s.size());
  }
}

bool xterm_like_terminal() { return xterm_like; }

bool terminal_gone() {
  pollfd p{input_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace detail

bool start(std::FILE* out, std::FILE* in, const char* type) {
  if (screen != nullptr) return true;
  std::setlocale(LC_ALL, "");
  detail::take_locale_encoding();
  input_fd = ::fileno(in);
  output_fd = ::fileno(out);
  have_saved_modes = ::tcgetattr(input_fd, &saved_modes) == 0;
  // Ours before curses starts: curses then leaves these signals alone. Were
  // its own Ctrl-Z handling in place, it would ignore SIGTSTP during every
  // screen update, and a Ctrl-Z typed while one was drawn would be lost.
  reset_length = 0;
  size_changed = 0;
  install_signal_handlers();
  screen = newterm(type, out, in);
  if (screen == nullptr) {
    remove_signal_handlers();
    return false;
  }
  set_term(screen);
  // Esc must act at once; a user who set ESCDELAY keeps the delay chosen.
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);
  cbreak();    // keys one at a time; Ctrl-C still raises SIGINT
  noecho();    // the kit draws what is typed
  nonl();      // Enter (CR) and Ctrl-J (LF) stay apart
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  def_prog_mode();  // these modes, for a return from Ctrl-Z
  detail::open_key_input();
  curs_set(0);
  detail::start_colours();
  xterm_like = takes_xterm_modes(type);
  prepare_reset_sequence();
  detail::ask_for_other_keys();
  return true;
}

bool started() { return screen != nullptr; }

void stop() {
  leave_screen([] {});
}

void stop_to_blank(int row, int col) {
  leave_screen([&] {
    char* clear = tigetstr("clear");
    if (clear != nullptr && clear != reinterpret_cast<char*>(-1)) putp(clear);
    char* cup = tigetstr("cup");
    if (cup != nullptr && cup != reinterpret_cast<char*>(-1)) putp(tiparm(cup, row, col));
    std::fflush(stdout);
  });
}

bool resume() {
  if (screen == nullptr) return false;
  bool repaint = false;
  if (resumed != 0) {
    resumed = 0;
    set_up_again_after_stop();
    repaint = true;
  }
  if (size_changed != 0) {
    size_changed = 0;
    repaint = repaint || terminal_holds_screen();
  }
  if (repaint) clearok(curscr, TRUE);
  return repaint;
}

int interrupt_signal() { return stop::stop_signal(); }

}  // namespace kit::term
