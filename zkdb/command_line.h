// zkdb's command line, read in one place over the programs' shared rules:
//   zkdb [-d DIR] check
//   zkdb [-d DIR] list [--csv] [--order name|phone1|phone2]
//   zkdb [-d DIR] find [--csv] TEXT...
//   zkdb [-d DIR] stat
//   zkdb [-d DIR] repair
#pragma once

#include <string>
#include <vector>

#include "platform/program/command_line.h"

namespace zkdb {

enum class Action { check, list, find, stat, repair };

struct CommandLine {
  Action action = Action::check;
  std::string data_dir;  // empty: the directory MAKEWILD.DAT names
  bool csv = false;
  int order = 0;         // 0 name, 1 first number, 2 second number
  std::vector<std::string> texts;  // find: as list writes text
};

// cli::Parsed::run with `c` filled; otherwise help or the version was shown,
// or one line on standard error says what was not understood.
cli::Parsed read_command_line(int argc, char** argv, CommandLine& c);

}  // namespace zkdb
