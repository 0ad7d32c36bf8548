#include "zkdb/command_line.h"

#include <string_view>

namespace zkdb {

const char* const usage_text =
    "Usage: zkdb [-d DIR | --data-dir DIR] COMMAND\n"
    "Looks after the callback door's user database (zkuser.dat, zkuser.idx, dummylok.dat).\n"
    "Run it from the Wildcat! directory that holds MAKEWILD.DAT, or name the data directory.\n"
    "\n"
    "Commands:\n"
    "  check                 check every file and index; writes nothing\n"
    "                        exit 0 sound, 1 problems found, 2 the files cannot be read\n"
    "  list [--csv] [--order name|phone1|phone2]\n"
    "                        the users, one a line, in name order (or telephone order),\n"
    "                        with the door's reserved value; --csv: RFC 4180 with a header row\n"
    "  repair                make an unsound database sound, keeping every record at its\n"
    "                        slot; the old files are kept as NAME.bak-YYYYmmdd-HHMMSS\n"
    "\n"
    "Options:\n"
    "  -d, --data-dir DIR    the directory that holds the database\n"
    "  -h, --help            this text\n"
    "\n"
    "One program changes the database at a time: zkbuild and zkdb repair lock it for\n"
    "their whole run, check and list share it; a program that cannot get its lock\n"
    "ends at once with status 1.\n";

CommandLine read_command_line(int argc, char** argv) {
  CommandLine c;
  bool have_action = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view option) -> const char* {
      if (i + 1 < argc) return argv[++i];
      c.error = std::string(option) + " needs a value";
      return nullptr;
    };
    if (a == "-h" || a == "--help") {
      c.action = Action::help;
      c.error.clear();
      return c;
    } else if (a == "-d" || a == "--data-dir") {
      if (const char* v = value(a)) c.data_dir = v;
    } else if (a.starts_with("--data-dir=")) {
      c.data_dir = std::string(a.substr(11));
    } else if (a == "--csv") {
      c.csv = true;
    } else if (a == "--order" || a.starts_with("--order=")) {
      const char* v = a == "--order" ? value(a) : argv[i] + 8;
      if (v == nullptr) continue;
      const std::string_view o = v;
      if (o == "name") c.order = 0;
      else if (o == "phone1") c.order = 1;
      else if (o == "phone2") c.order = 2;
      else c.error = "--order takes name, phone1 or phone2";
    } else if (!have_action && (a == "check" || a == "list" || a == "repair")) {
      c.action = a == "check" ? Action::check : a == "list" ? Action::list : Action::repair;
      have_action = true;
    } else {
      c.error = "unknown argument: " + std::string(a);
    }
    if (!c.error.empty()) return c;
  }
  if (!have_action) c.error = "a command is needed: check, list or repair";
  else if ((c.csv || c.order != 0) && c.action != Action::list) c.error = "--csv and --order belong to list";
  return c;
}

}  // namespace zkdb
