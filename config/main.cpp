// zkfig: the callback door's settings editor. Edits zendak.cnf in the
// current directory on six panels.
//
//   zkfig [palette]     palette 0 monochrome, 1 colour, else the terminal's
#include <unistd.h>

#include <cstdio>

#include "config/config_record.h"
#include "config/editor.h"
#include "platform/window_kit.h"

namespace {

// Zero-initialised, as the record is before it is loaded.
config::ConfigRecord record;

}  // namespace

int main(int argc, char** argv) {
  const std::int16_t palette_override = kit::parse_palette_override(argc > 1 ? argv[1] : nullptr);
  // The forms read the keyboard, so standard input must be the terminal too.
  if (!kit::screen_available() || !::isatty(STDIN_FILENO)) {
    std::printf("zkfig needs a terminal of at least 80 columns and 25 rows.\n");
    return 1;
  }
  config::load_config(record);
  return config::run_editor(record, palette_override);
}
