/*
 * Keeps the kit's windows as a stack of curses panels over a fixed 80x25 screen. open_window
 * pushes a KitWindow whose panel goes on top, and every drawing call acts on the top of that
 * stack, the active window. shadow_window copies the cells beneath into strip panels in the shadow
 * attribute. close_all_windows pops the stack newest first, so the panels uncover what each window
 * hid. refresh_screen resumes the terminal, touches bordered frames and lets the panel library
 * compose the screen. setup_screen must run first, since every operation does nothing while the
 * terminal is not started.
 */
#include "platform/kit/window_kit.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/kit/cp437.h"
#include "platform/kit/terminal.h"
#include "platform/kit/window_stack.h"

#if defined(__SANITIZE_ADDRESS__)
// Set under AddressSanitizer, whether the compiler reports it by macro or through __has_feature;
// only then is the leak checker's interface included.
#define ZK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_LEAK_CHECKED 1
#endif
#endif
#ifdef ZK_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace kit {
namespace {

// The fixed screen size: curses is resized to it, shadows are clipped to it and screen_available
// demands at least it.
constexpr int screen_rows = 25;
constexpr int screen_cols = 80;

// A window of the kit: a panel for the whole rectangle (border included),
// an interior that is the frame itself or a subwindow inside the border,
// and, once shadowed, two panels holding the recoloured cells around it.
struct KitWindow {
  // Inclusive screen coordinates, border included, so the frame is bottom-top+1 rows by
  // right-left+1 columns.
  int top = 0, left = 0, bottom = 0, right = 0;
  BorderStyle border = BorderStyle::none;
  std::uint8_t border_attr = 0;
  std::uint8_t interior_attr = 0;
  WINDOW* frame = nullptr;
  PANEL* panel = nullptr;
  WINDOW* interior = nullptr;  // == frame when there is no border
  WINDOW* shadow_right = nullptr;
  PANEL* shadow_right_panel = nullptr;
  WINDOW* shadow_below = nullptr;
  PANEL* shadow_below_panel = nullptr;
  // The window cursor in interior coordinates, moved only by write_at_cursor, next_line and
  // clear_window; write_at leaves it alone.
  int cursor_row = 0;
  int cursor_col = 0;

  bool bordered() const { return border != BorderStyle::none; }
  int interior_rows() const { return getmaxy(interior); }
  int interior_cols() const { return getmaxx(interior); }
};

// The panel library makes a panel of its own for the screen's background
// with the first panel of a screen, and keeps it past the screen's end; the
// leak checker is told so, and it still sees every other panel.
bool screen_has_panels = false;

PANEL* new_kit_panel(WINDOW* win) {
  // Read before the flag is set; setup_screen clears the flag, so the first panel of each new
  // screen is again treated as the first.
  const bool first_of_screen = !screen_has_panels;
  screen_has_panels = true;
#ifdef ZK_LEAK_CHECKED
  if (first_of_screen) {
    __lsan::ScopedDisabler library_owned;
    return new_panel(win);
  }
#else
  (void)first_of_screen;
#endif
  return new_panel(win);
}

// The vector's back is the active window; a pointer from active() stays valid only until the next
// open_window pushes onto it.
std::vector<KitWindow>& open_windows() {
  static std::vector<KitWindow> stack;
  return stack;
}

KitWindow* active() {
  auto& s = open_windows();
  return s.empty() ? nullptr : &s.back();
}

// Keeps end_screen registered with atexit once, however often setup_screen runs.
bool exit_hook_registered = false;

struct BorderChars {
  std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

constexpr BorderChars single_border{cp437::single_top_left,    cp437::single_top_right,
                                    cp437::single_bottom_left, cp437::single_bottom_right,
                                    cp437::single_horizontal,  cp437::single_vertical};
constexpr BorderChars double_border{cp437::double_top_left,    cp437::double_top_right,
                                    cp437::double_bottom_left, cp437::double_bottom_right,
                                    cp437::double_horizontal,  cp437::double_vertical};

// Positions are frame-relative; for the working window (columns 5 to 74) last_col is 69, so
// horizontals fill columns 1 to 68 and the corners go on after.
void draw_border(const KitWindow& w) {
  const BorderChars& b = w.border == BorderStyle::double_line ? double_border : single_border;
  const int last_row = w.bottom - w.top;
  const int last_col = w.right - w.left;
  for (int c = 1; c < last_col; ++c) {
    term::put_cell(w.frame, 0, c, b.horizontal, w.border_attr);
    term::put_cell(w.frame, last_row, c, b.horizontal, w.border_attr);
  }
  for (int r = 1; r < last_row; ++r) {
    term::put_cell(w.frame, r, 0, b.vertical, w.border_attr);
    term::put_cell(w.frame, r, last_col, b.vertical, w.border_attr);
  }
  term::put_cell(w.frame, 0, 0, b.top_left, w.border_attr);
  term::put_cell(w.frame, 0, last_col, b.top_right, w.border_attr);
  term::put_cell(w.frame, last_row, 0, b.bottom_left, w.border_attr);
  term::put_cell(w.frame, last_row, last_col, b.bottom_right, w.border_attr);
}

void set_interior_background(WINDOW* w, std::uint8_t attr) {
  const cchar_t blank = term::cell(' ', attr);
  wbkgrndset(w, &blank);
}

// The cell the screen shows at a position, looking through the windows
// from `below` (an index into the stack, exclusive) downwards.
cchar_t visible_cell(int row, int col, std::size_t below) {
  // Walks from below-1 down to 0; the first window whose rectangle holds the point is the one on
  // view there, else stdscr shows through.
  cchar_t c{};
  auto& s = open_windows();
  for (std::size_t i = below; i-- > 0;) {
    const KitWindow& w = s[i];
    if (row >= w.top && row <= w.bottom && col >= w.left && col <= w.right) {
      mvwin_wch(w.frame, row - w.top, col - w.left, &c);
      return c;
    }
  }
  mvwin_wch(stdscr, row, col, &c);
  return c;
}

// A shadow strip: a panel over the given screen rectangle (clipped to the
// screen) holding what lies beneath in the shadow attribute.
void make_shadow_strip(int top, int left, int bottom, int right, std::uint8_t attr,
                       std::size_t below, WINDOW** win, PANEL** panel) {
  // Shadows lie right of and below a window, so only those edges need clipping; a window ending at
  // column 79 gets an empty right strip and its pointers stay null.
  if (right >= screen_cols) right = screen_cols - 1;
  if (bottom >= screen_rows) bottom = screen_rows - 1;
  if (top > bottom || left > right) return;
  *win = newwin(bottom - top + 1, right - left + 1, top, left);
  if (*win == nullptr) return;
  // Screen coordinates are looked up, then shifted into the strip's own coordinates.
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      const cchar_t under = visible_cell(r, c, below);
      const cchar_t shaded = term::recoloured(under, attr);
      mvwadd_wch(*win, r - top, c - left, &shaded);
    }
  }
  *panel = new_kit_panel(*win);
}

void close_window(KitWindow& w) {
  // Panels go before the windows they show, and a bordered window's interior subwindow before its
  // frame, since ncurses will not delete a window that still has subwindows.
  if (w.shadow_right_panel) del_panel(w.shadow_right_panel);
  if (w.shadow_right) delwin(w.shadow_right);
  if (w.shadow_below_panel) del_panel(w.shadow_below_panel);
  if (w.shadow_below) delwin(w.shadow_below);
  if (w.panel) del_panel(w.panel);
  if (w.interior && w.interior != w.frame) delwin(w.interior);
  if (w.frame) delwin(w.frame);
}

void show_cursor_of(const KitWindow& w) { wmove(w.interior, w.cursor_row, w.cursor_col); }

// Moves the window cursor to the start of the next interior row, scrolling
// the interior up when it would leave the bottom.
void next_line(KitWindow& w) {
  // At the last interior row the cursor row stays put and the interior scrolls one line; scrolling
  // is on only for that call, so a write into the bottom-right cell never scrolls.
  w.cursor_col = 0;
  if (w.cursor_row + 1 < w.interior_rows()) {
    ++w.cursor_row;
    return;
  }
  scrollok(w.interior, TRUE);
  wscrl(w.interior, 1);
  scrollok(w.interior, FALSE);
}

}  // namespace

// Each open_window makes the new window active, so write_at and fill_area land in the banner and
// background just opened, and the title and shadow in the working window opened last.
void open_frame(const Palette& p, std::string_view banner, int banner_column, std::string_view title) {
  constexpr int banner_top = 0, banner_bottom = 2;
  constexpr int background_top = 3, background_bottom = 24;
  constexpr int screen_right = 79;
  open_window(banner_top, 0, banner_bottom, screen_right, BorderStyle::single_line, p.banner, p.banner);
  write_at(0, banner_column, p.banner, banner);
  open_window(background_top, 0, background_bottom, screen_right, BorderStyle::none, p.background, p.background);
  fill_area(0, 0, background_bottom - background_top, screen_right, light_shade, p.background);
  open_window(work_top, work_left, work_bottom, work_right, BorderStyle::double_line, p.accent, p.prompt);
  title_window(title, p.accent);
  shadow_window(p.shadow);
}

// For example, "  +12x" gives 12, "40000" is held at 32768 in the loop and then 32767, and
// "-99999" gives -32768; text with no digits gives 0.
std::int16_t decimal_value(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 32768) value = 32768;
  }
  if (negative) value = -value;
  if (value > 32767) value = 32767;
  return static_cast<std::int16_t>(value);
}

// -1 matches neither forced setting, so setup_screen goes by has_colors.
std::int16_t parse_palette_override(const char* arg) { return arg == nullptr ? -1 : decimal_value(arg); }

// A size the terminal cannot report counts as no screen.
bool screen_available() {
  if (!::isatty(STDOUT_FILENO)) return false;
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  return ws.ws_row >= screen_rows && ws.ws_col >= screen_cols;
}

Palette setup_screen(std::int16_t palette_override) {
  // Registered before the terminal starts, so an exit after a failed start still reaches
  // end_screen, which does nothing when no screen is open.
  if (!exit_hook_registered) {
    std::atexit(end_screen);
    exit_hook_registered = true;
  }
  // On failure the program still gets a palette, but every window call returns at once because
  // term::started() is false.
  if (!term::start(stdout, stdin, nullptr)) return mono_palette;
  // The screen is the PC's 80x25 on a terminal of that size or larger: what
  // curses draws then fits again whenever the terminal is back at 80x25.
  resize_term(screen_rows, screen_cols);
  screen_has_panels = false;
  bool colour = has_colors();
  // Any override other than 0 or 1, including -1, keeps what the terminal reports.
  if (palette_override == 0) colour = false;
  if (palette_override == 1) colour = true;
  const cchar_t blank = term::cell(' ', 0x0F);
  wbkgrndset(stdscr, &blank);
  werase(stdscr);
  wmove(stdscr, 0, 0);
  refresh_screen();
  return colour ? colour_palette : mono_palette;
}

bool screen_active() { return term::started(); }

void end_screen() {
  close_all_windows();
  term::stop();
}

void end_screen_blank(int row, int col) {
  close_all_windows();
  term::stop_to_blank(row, col);
}

int interrupt_signal() { return term::interrupt_signal(); }

void open_window(int top, int left, int bottom, int right, BorderStyle border,
                 std::uint8_t border_attr, std::uint8_t interior_attr) {
  // Nothing is pushed when curses is down or a window cannot be made, so the previous window stays
  // active.
  if (!term::started()) return;
  KitWindow w;
  w.top = top;
  w.left = left;
  w.bottom = bottom;
  w.right = right;
  w.border = border;
  w.border_attr = border_attr;
  w.interior_attr = interior_attr;
  w.frame = newwin(bottom - top + 1, right - left + 1, top, left);
  if (w.frame == nullptr) return;
  if (w.bordered()) {
    // The interior sits at 1,1 and is two smaller each way: the banner's 3 rows by 80 give an
    // interior of 1 row by 78.
    w.interior = derwin(w.frame, bottom - top - 1, right - left - 1, 1, 1);
    if (w.interior == nullptr) {
      delwin(w.frame);
      return;
    }
  } else {
    w.interior = w.frame;
  }
  // The frame gets the interior background too, so its erased cells take the interior attribute
  // before the border goes over them.
  set_interior_background(w.frame, interior_attr);
  werase(w.frame);
  if (w.interior != w.frame) {
    set_interior_background(w.interior, interior_attr);
    werase(w.interior);
  }
  if (w.bordered()) draw_border(w);
  // The new panel goes on top of the panel stack, matching its place at the back of the vector.
  w.panel = new_kit_panel(w.frame);
  open_windows().push_back(w);
}

void write_at(int row, int col, std::uint8_t attr, std::string_view text) {
  KitWindow* w = active();
  // A negative column drops the whole text, not just its leading part.
  if (w == nullptr || row < 0 || row >= w->interior_rows() || col < 0) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = col + static_cast<int>(i);
    if (c >= w->interior_cols()) break;
    term::put_cell(w->interior, row, c, static_cast<std::uint8_t>(text[i]), attr);
  }
  show_cursor_of(*w);
}

void fill_area(int r0, int c0, int r1, int c1, std::uint8_t ch, std::uint8_t attr) {
  KitWindow* w = active();
  if (w == nullptr) return;
  // Bounds are clamped to the interior; r1 below r0 or c1 below c0 draws nothing.
  for (int r = std::max(r0, 0); r <= r1 && r < w->interior_rows(); ++r) {
    for (int c = std::max(c0, 0); c <= c1 && c < w->interior_cols(); ++c) {
      term::put_cell(w->interior, r, c, ch, attr);
    }
  }
  show_cursor_of(*w);
}

void title_window(std::string_view text, std::uint8_t attr) {
  KitWindow* w = active();
  if (w == nullptr || !w->bordered()) return;
  // Redrawing the border first wipes any earlier, longer title.
  draw_border(*w);
  // For the working window (5 to 74) and a 10-character title: 5+1+68/2-5 = 35, which is frame
  // column 30.
  const int first = title_column(w->left, w->right, static_cast<int>(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = first + static_cast<int>(i) - w->left;
    if (c < 0 || c > w->right - w->left) continue;
    term::put_cell(w->frame, 0, c, static_cast<std::uint8_t>(text[i]), attr);
  }
}

void shadow_window(std::uint8_t attr) {
  KitWindow* w = active();
  if (w == nullptr || w->shadow_right != nullptr) return;
  // The active window's own index, so the strips copy what lies under it and not the window
  // itself.
  const std::size_t below = open_windows().size() - 1;
  make_shadow_strip(w->top + 1, w->right + 1, w->bottom, w->right + 2, attr, below,
                    &w->shadow_right, &w->shadow_right_panel);
  make_shadow_strip(w->bottom + 1, w->left + 2, w->bottom + 1, w->right + 2, attr, below,
                    &w->shadow_below, &w->shadow_below_panel);
}

void write_at_cursor(std::string_view text) {
  KitWindow* w = active();
  if (w == nullptr) return;
  for (char ch : text) {
    if (ch == '\n') {
      next_line(*w);
      continue;
    }
    if (ch == '\r') {
      w->cursor_col = 0;
      continue;
    }
    // The wrap comes before a character is written, so the last column is filled and the move to a
    // new line waits for the next character.
    if (w->cursor_col >= w->interior_cols()) next_line(*w);
    term::put_cell(w->interior, w->cursor_row, w->cursor_col, static_cast<std::uint8_t>(ch),
                   w->interior_attr);
    ++w->cursor_col;
  }
  // After a write into the last column the cursor is not moved past the interior's edge.
  if (w->cursor_col < w->interior_cols()) show_cursor_of(*w);
}

void clear_window() {
  KitWindow* w = active();
  if (w == nullptr) return;
  // werase blanks with the background set when the window opened, so cleared cells keep the
  // interior attribute.
  werase(w->interior);
  w->cursor_row = 0;
  w->cursor_col = 0;
  show_cursor_of(*w);
}

void close_all_windows() {
  auto& s = open_windows();
  while (!s.empty()) {
    close_window(s.back());
    s.pop_back();
  }
  if (term::started()) {
    wmove(stdscr, 1, 1);
    refresh_screen();
  }
}

// Resuming first lets a return from Ctrl-Z or a resize mark the screen for a full repaint in this
// same doupdate.
void refresh_screen() {
  if (!term::started()) return;
  term::resume();
  for (const KitWindow& w : open_windows()) {
    // Bordered windows are written through their interior subwindow; touching the frame makes
    // update_panels copy all of it.
    if (w.interior != w.frame) touchwin(w.frame);
  }
  update_panels();
  doupdate();
}

namespace windows {

WINDOW* active_interior() {
  KitWindow* w = active();
  return w == nullptr ? nullptr : w->interior;
}

// The screen row of interior row 0: one below the top border when there is one.
int active_interior_top() {
  KitWindow* w = active();
  return w == nullptr ? 0 : w->top + (w->bordered() ? 1 : 0);
}

void refresh_with_cursor(int row, int col) {
  if (!term::started()) return;
  for (const KitWindow& w : open_windows()) {
    if (w.interior != w.frame) touchwin(w.frame);
  }
  update_panels();
  // Placed after update_panels, which would otherwise decide the cursor, so doupdate leaves the
  // terminal's cursor at this screen position.
  setsyx(row, col);
  doupdate();
}

void show_cursor(bool on) {
  if (term::started()) curs_set(on ? 1 : 0);
}

int active_interior_left() {
  KitWindow* w = active();
  return w == nullptr ? 0 : w->left + (w->bordered() ? 1 : 0);
}

}  // namespace windows
}  // namespace kit
