// Puts up the screen frame both programs use, writes numbered lines at the
// working window's cursor, waits for a key and ends on a blank screen: the
// window kit's screen test drives it in a terminal.
//
//   kit_screen_demo [palette-override [line-count]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kit/terminal.h"
#include "platform/kit/window_kit.h"

int main(int argc, char** argv) {
  const std::int16_t palette_override = kit::parse_palette_override(argc > 1 ? argv[1] : nullptr);
  const int lines = argc > 2 ? std::atoi(argv[2]) : 20;
  if (!kit::screen_available()) {
    std::printf("kit_screen_demo needs a terminal of at least 80x25.\n");
    return 1;
  }
  const kit::Palette p = kit::setup_screen(palette_override);
  kit::open_frame(p, "Kit Demo  (C) Zendak Software Version 3.06", 2, "[ Kit Demo Window ]");
  kit::title_window("[ Kit Demo ]", p.accent);
  for (int i = 1; i <= lines; ++i) {
    kit::write_at_cursor("Line " + std::to_string(i) + "\n");
  }
  kit::write_at(16, 60, p.accent, "cut at the right edge");
  kit::refresh_screen();
  const int key = kit::term::read_key();
  if (key == kit::term::key::interrupted) {
    kit::end_screen();
    std::printf("kit_screen_demo: interrupted\n");
    return kit::interrupted_status;
  }
  kit::end_screen_blank(1, 1);
  std::printf("Demo ended with key %d.\n", key);
  return 0;
}
