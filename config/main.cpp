// zkfig: the callback door's settings editor. Edits zendak.cnf in the
// current directory on six panels.
//
//   zkfig [PALETTE]     palette 0 monochrome, 1 colour, else the terminal's
//
// --help, --version and an unknown option end the program before it reads
// the file or looks at the terminal.
#include <unistd.h>

#include <cstdio>

#include "config/config_record.h"
#include "config/editor.h"
#include "platform/program/command_line.h"
#include "platform/kit/window_kit.h"

namespace {

constexpr cli::Program program{
    "zkfig",
    "[PALETTE]",
    "Edits the callback door's settings file zendak.cnf in the current directory\n"
    "(a new one is made when there is none) on six full-screen panels, on a\n"
    "terminal of at least 80 columns and 25 rows.\n"
    "\n"
    "PALETTE: 0 monochrome, 1 colour, any other number: the terminal's colours.",
    {},
    "Keys in a panel: Enter next field (on the last, the next panel), Ctrl-Enter or\n"
    "Ctrl-J the next panel from any field, Esc drop the panel's changes, Tab and\n"
    "Shift-Tab and the arrows move, Ctrl-L redraws the screen. The file is written\n"
    "after the last panel.\n"
    "\n"
    "Exit status: 0 saved; 1 no usable terminal, or the file could not be written;\n"
    "64 a faulty command line; 130 stopped by Ctrl-C, SIGTERM or a hangup, the file\n"
    "left as it was. More in zkfig(1).",
};

// Zero-initialised, as the record is before it is loaded.
config::ConfigRecord record;

// Why the program cannot show its panels here, or nullptr when it can. The
// forms read the keyboard, so standard input must be the terminal too.
const char* missing_terminal() {
  const bool in = ::isatty(STDIN_FILENO) != 0;
  const bool out = ::isatty(STDOUT_FILENO) != 0;
  if (!in && !out) return "zkfig needs a terminal: standard input and standard output are not terminals.\n";
  if (!in) return "zkfig needs a terminal: standard input is not a terminal.\n";
  if (!out) return "zkfig needs a terminal: standard output is not a terminal.\n";
  if (!kit::screen_available()) return "zkfig needs a terminal of at least 80 columns and 25 rows.\n";
  if (!kit::cursor_addressable())
    return "zkfig needs a terminal that can place the cursor: set TERM to its type.\n";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  cli::CommandLine line;
  if (const cli::Parsed p = cli::parse_command_line(program, argc, argv, line); p != cli::Parsed::run)
    return cli::exit_status_of(p);
  const std::int16_t palette_override = kit::parse_palette_override(line.first_operand());
  if (const char* why = missing_terminal()) {
    std::fputs(why, stderr);
    return 1;
  }
  // Whether the settings can be saved is known before the first panel.
  dos::Replacement plan;
  if (std::string why; !config::prepare_config_save(plan, why)) {
    std::fprintf(stderr, "zkfig: %s\n", why.c_str());
    return 1;
  }
  config::load_config(record);
  return config::run_editor(record, palette_override, plan);
}
