// zkdb's command line, read in one place over the programs' shared rules:
//   zkdb [-d DIR] check
//   zkdb [-d DIR] list [--csv] [--order name|phone1|phone2]
//   zkdb [-d DIR] find [--csv] TEXT...
//   zkdb [-d DIR] stat
//   zkdb [-d DIR] repair
//   zkdb [-d DIR] remove [--dry-run] NAME...
//   zkdb [-d DIR] remove [--dry-run] --phone NUMBER...
//   zkdb [-d DIR] prune [--dry-run] [--force]
//   zkdb [-d DIR] load FILE
#pragma once

#include <string>
#include <vector>

#include "platform/program/command_line.h"

namespace zkdb {

enum class Action { check, list, find, stat, repair, remove, prune, load };

struct CommandLine {
  Action action = Action::check;
  std::string data_dir;  // empty: the directory MAKEWILD.DAT names
  bool csv = false;
  int order = 0;         // 0 name, 1 first number, 2 second number
  std::vector<std::string> texts;  // find: as list writes text
  std::vector<std::string> words;  // after the command: remove's names or numbers, load's file
  bool dry_run = false;  // remove, prune: say what would be removed, change nothing
  bool by_phone = false; // remove: the words are telephone numbers
  bool force = false;    // prune: even more than half of the users
};

// cli::Parsed::run with `c` filled; otherwise help or the version was shown,
// or one line on standard error says what was not understood.
cli::Parsed read_command_line(int argc, char** argv, CommandLine& c);

}  // namespace zkdb
