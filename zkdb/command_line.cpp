#include "zkdb/command_line.h"

#include <cstdio>
#include <string_view>

#include "zkdb/safe_text.h"

namespace zkdb {
namespace {

constexpr cli::Option options[] = {
    {'d', "data-dir", "DIR", "the directory that holds the database"},
    {0, "csv", {}, "list, find: RFC 4180 with a header row"},
    {0, "order", "KEY", "list: name (the default), phone1 or phone2 order"},
};
constexpr std::size_t data_dir_option = 0;
constexpr std::size_t csv_option = 1;
constexpr std::size_t order_option = 2;

constexpr cli::Program program{
    "zkdb",
    "[-d DIR] check | list | find TEXT... | stat | repair",
    "Looks after the callback door's user database (zkuser.dat, zkuser.idx,\n"
    "dummylok.dat). Run it from the Wildcat! directory that holds MAKEWILD.DAT,\n"
    "or name the data directory.\n"
    "\n"
    "Commands:\n"
    "  check   check every file and index; writes nothing\n"
    "  list    the users, one a line, in name order (or telephone order),\n"
    "          with the door's reserved value\n"
    "  find    the users whose name, first or second number is a TEXT, as list\n"
    "          writes it (\\xHH, \\\\); through the indexes\n"
    "  stat    users, free slots, file sizes, index depths and fill, backups\n"
    "  repair  make an unsound database sound, keeping every record at its slot;\n"
    "          the old files are kept as NAME.bak-YYYYmmdd-HHMMSS",
    options,
    "One program changes the database at a time: zkbuild and zkdb repair lock it for\n"
    "their whole run, the other commands share it; a program that cannot get its\n"
    "lock ends at once with status 75: try again later.\n"
    "\n"
    "Exit status: check 0 sound, 1 problems found; find 0 every TEXT found, 1 not;\n"
    "2 when the files cannot be read at all; 64 a command line that is not\n"
    "understood; 75 another program holds the database.",
};

cli::Parsed refuse(const char* why) {
  std::fprintf(stderr, "zkdb: %s (zkdb --help tells more)\n", why);
  return cli::Parsed::refused;
}

}  // namespace

cli::Parsed read_command_line(int argc, char** argv, CommandLine& c) {
  cli::CommandLine line;
  if (const cli::Parsed p = cli::parse_command_line(program, argc, argv, line); p != cli::Parsed::run) return p;
  if (line.operands.empty()) return refuse("a command is needed: check, list, find, stat or repair");
  const std::string_view command = line.operands.front();
  if (command == "find") {
    if (line.operands.size() == 1) return refuse("find needs a TEXT: a name or a telephone number");
    for (std::size_t i = 1; i < line.operands.size(); ++i) {
      std::string bytes;
      if (!unescaped_text(std::string(line.operands[i]), bytes))
        return refuse("a backslash in a TEXT starts \\xHH (two hex digits) or \\\\");
      c.texts.emplace_back(line.operands[i]);
    }
  } else if (line.operands.size() != 1) {
    return refuse("one command at a time");
  }
  if (command == "check") {
    c.action = Action::check;
  } else if (command == "list") {
    c.action = Action::list;
  } else if (command == "find") {
    c.action = Action::find;
  } else if (command == "stat") {
    c.action = Action::stat;
  } else if (command == "repair") {
    c.action = Action::repair;
  } else {
    return refuse("the command is check, list, find, stat or repair");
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
  if (line.has(csv_option) && c.action != Action::list && c.action != Action::find)
    return refuse("--csv belongs to list and find");
  if (line.has(order_option) && c.action != Action::list) return refuse("--order belongs to list");
  return cli::Parsed::run;
}

}  // namespace zkdb
