#include "zkdb/command_line.h"

#include <cstdio>
#include <string_view>

namespace zkdb {
namespace {

constexpr cli::Option options[] = {
    {'d', "data-dir", "DIR", "the directory that holds the database"},
    {0, "csv", {}, "list: RFC 4180 with a header row"},
    {0, "order", "KEY", "list: name (the default), phone1 or phone2 order"},
};
constexpr std::size_t data_dir_option = 0;
constexpr std::size_t csv_option = 1;
constexpr std::size_t order_option = 2;

constexpr cli::Program program{
    "zkdb",
    "[-d DIR] check | list [--csv] [--order KEY] | repair",
    "Looks after the callback door's user database (zkuser.dat, zkuser.idx, dummylok.dat).\n"
    "Run it from the Wildcat! directory that holds MAKEWILD.DAT, or name the data directory.\n"
    "\n"
    "Commands:\n"
    "  check   check every file and index; writes nothing\n"
    "  list    the users, one a line, in name order (or telephone order),\n"
    "          with the door's reserved value\n"
    "  repair  make an unsound database sound, keeping every record at its slot;\n"
    "          the old files are kept as NAME.bak-YYYYmmdd-HHMMSS",
    options,
    "One program changes the database at a time: zkbuild and zkdb repair lock it for\n"
    "their whole run, check and list share it; a program that cannot get its lock\n"
    "ends at once with status 75: try again later.\n"
    "\n"
    "Exit status: check 0 sound, 1 problems found; 2 when the files cannot be read\n"
    "at all; 64 a command line that is not understood; 75 another program holds\n"
    "the database.",
};

cli::Parsed refuse(const char* why) {
  std::fprintf(stderr, "zkdb: %s (zkdb --help tells more)\n", why);
  return cli::Parsed::refused;
}

}  // namespace

cli::Parsed read_command_line(int argc, char** argv, CommandLine& c) {
  cli::CommandLine line;
  if (const cli::Parsed p = cli::parse_command_line(program, argc, argv, line); p != cli::Parsed::run) return p;
  if (line.operands.size() != 1) return refuse(line.operands.empty() ? "a command is needed: check, list or repair"
                                                                     : "one command at a time");
  const std::string_view command = line.operands.front();
  if (command == "check") {
    c.action = Action::check;
  } else if (command == "list") {
    c.action = Action::list;
  } else if (command == "repair") {
    c.action = Action::repair;
  } else {
    return refuse("the command is check, list or repair");
  }
  if (line.has(data_dir_option)) {
    c.data_dir = std::string(line.value(data_dir_option));
    if (c.data_dir.empty()) return refuse("--data-dir needs a directory");
  }
  c.csv = line.has(csv_option);
  if (line.has(order_option)) {
    const std::string_view o = line.value(order_option);
    if (o == "name") c.order = 0;
    else if (o == "phone1") c.order = 1;
    else if (o == "phone2") c.order = 2;
    else return refuse("--order takes name, phone1 or phone2");
  }
  if ((line.has(csv_option) || line.has(order_option)) && c.action != Action::list)
    return refuse("--csv and --order belong to list");
  return cli::Parsed::run;
}

}  // namespace zkdb
