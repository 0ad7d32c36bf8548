#include "builder/builder_screen.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "builder/progress_line.h"
#include "platform/kit/window_kit.h"

namespace builder {

const char banner_line[] = "Zendak File Build  (C) Zendak Software Version 3.06";
const char progress_title[] = "[ Zendak User File Creation ]";

namespace {

bool in_use = false;
kit::Palette palette = kit::colour_palette;

constexpr int banner_text_column = 2;
// The progress window is the frame's working window.
constexpr int progress_rows = kit::work_bottom - kit::work_top - 1;

// The progress window is drawn a few dozen times a second, not once a user:
// a terminal takes far longer to show a line than the merge takes to store
// one. Each drawing writes the lines shown since the last one, up to a
// window-full, so the window always holds consecutive users, newest at the
// bottom, as if every line had been written.
using Clock = std::chrono::steady_clock;
constexpr Clock::duration draw_interval = std::chrono::milliseconds(40);

// Only the users of the last window-full can still be in view when the
// window is drawn, so only theirs are kept, and their lines are formatted
// then, not for every user.
struct WaitingUser {
  std::string name, phone1, phone2;
};
std::array<WaitingUser, progress_rows> waiting_users;  // a ring; the newest before `next_user`
std::size_t next_user = 0;
std::size_t users_waiting = 0;  // at most a window-full
Clock::time_point last_drawn{};

void draw_waiting_users() {
  for (std::size_t i = users_waiting; i > 0; --i) {
    const WaitingUser& u = waiting_users[(next_user + progress_rows - i) % progress_rows];
    kit::write_at_cursor(format_progress_line(u.name, u.phone1, u.phone2));
  }
  users_waiting = 0;
  kit::refresh_screen();
}

}  // namespace

void setup_screen(std::int16_t palette_override) {
  if (in_use || !kit::screen_available()) return;
  palette = kit::setup_screen(palette_override);
  in_use = true;
}

void open_builder_windows() {
  if (!in_use) return;
  kit::open_frame(palette, banner_line, banner_text_column, progress_title);
  kit::refresh_screen();
}

void show_progress_line(const std::string& name, const std::string& phone1, const std::string& phone2) {
  if (!in_use) return;
  WaitingUser& u = waiting_users[next_user];
  u.name = name;
  u.phone1 = phone1;
  u.phone2 = phone2;
  next_user = (next_user + 1) % progress_rows;
  users_waiting = std::min<std::size_t>(users_waiting + 1, progress_rows);
  const Clock::time_point now = Clock::now();
  if (now - last_drawn < draw_interval) return;
  draw_waiting_users();
  last_drawn = now;
}

void close_builder_screen() {
  if (!in_use) return;
  if (users_waiting > 0) draw_waiting_users();
  in_use = false;
  // The count message is printed from row 1, column 1 of a blank screen and
  // stays there after the program ends.
  kit::end_screen_blank(1, 1);
}

bool screen_in_use() { return in_use; }

}  // namespace builder
