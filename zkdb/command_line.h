// zkdb's command line, read in one place:
//   zkdb [-d DIR | --data-dir DIR] check
//   zkdb [-d DIR | --data-dir DIR] list [--csv] [--order name|phone1|phone2]
//   zkdb [-d DIR | --data-dir DIR] repair
//   zkdb --help
#pragma once

#include <string>

namespace zkdb {

enum class Action { check, list, repair, help };

struct CommandLine {
  Action action = Action::help;
  std::string data_dir;  // empty: the directory MAKEWILD.DAT names
  bool csv = false;
  int order = 0;         // 0 name, 1 first number, 2 second number
  std::string error;     // not empty: the command line was not understood
};

CommandLine read_command_line(int argc, char** argv);
extern const char* const usage_text;

}  // namespace zkdb
