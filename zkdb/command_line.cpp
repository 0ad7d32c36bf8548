/*
 * Turns zkdb's arguments into a CommandLine in two stages. cli::parse_command_line first reads the
 * options against `options` and `program`, and it shows help or the version itself.
 * read_command_line then takes the first operand as the command, checks find's TEXTs, and checks
 * how many words follow each command. Last, it refuses any option given to a command it does not
 * belong to. Each refusal prints one line on standard error and returns cli::Parsed::refused. `c`
 * may be left partly filled, so a caller goes on only on cli::Parsed::run.
 */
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
    {0, "dry-run", {}, "remove, prune: say who would be removed; change nothing"},
    {0, "phone", {}, "remove: the words are telephone numbers"},
    {0, "force", {}, "prune: even when more than half of the users would go"},
};
// Each constant is its option's position in `options`, which line.has and line.value take. Adding
// or moving an option means keeping these in step.
constexpr std::size_t data_dir_option = 0;
constexpr std::size_t csv_option = 1;
constexpr std::size_t order_option = 2;
constexpr std::size_t dry_run_option = 3;
constexpr std::size_t phone_option = 4;
constexpr std::size_t force_option = 5;

constexpr cli::Program program{
    "zkdb",
    "[-d DIR] COMMAND [ARGUMENTS]",
    "Looks after the callback door's user database (zkuser.dat, zkuser.idx,\n"
    "dummylok.dat). Run it from the Wildcat! directory that holds MAKEWILD.DAT,\n"
    "or name the data directory.\n"
    "\n"
    "Commands:\n"
    "  check                                every rule of the files; writes nothing\n"
    "  list [--csv] [--order KEY]           the users, one a line, in name order\n"
    "                                       (or telephone order), with the door's\n"
    "                                       reserved value\n"
    "  find [--csv] TEXT...                 the users whose name or number is a\n"
    "                                       TEXT, as list writes it; by the indexes\n"
    "  stat                                 users, free slots, file sizes, index\n"
    "                                       depths and fill, backups\n"
    "  repair                               make an unsound database sound, keeping\n"
    "                                       every record; the old files are kept as\n"
    "                                       NAME.bak-YYYYmmdd-HHMMSS\n"
    "  remove [--dry-run] NAME...           take out the users of these names, or\n"
    "  remove [--dry-run] --phone NUMBER... of these numbers; REMOVED.LOG in the\n"
    "                                       data directory keeps them as list --csv\n"
    "  prune [--dry-run] [--force]          remove the users ALLUSERS.DAT no longer\n"
    "                                       names\n"
    "  load FILE                            add the users of a list --csv file\n"
    "                                       (- for standard input)",
    options,
    "One program changes the database at a time: zkbuild, repair, remove, prune and\n"
    "load lock it for their whole run, the other commands share it; a program that\n"
    "cannot get its lock ends at once with status 75: try again later.\n"
    "\n"
    "Exit status: check 0 sound, 1 problems found; find 0 every TEXT found, 1 not;\n"
    "remove, prune, load 0 done, 1 a name not found, a user refused or a change\n"
    "not made; 2 when the files cannot be read at all; 64 a command line that is\n"
    "not understood; 75 another program holds the database.",
};

// Returns the refusal so that every check in read_command_line can end with `return refuse(...)`.
cli::Parsed refuse(const char* why) {
  std::fprintf(stderr, "zkdb: %s (zkdb --help tells more)\n", why);
  return cli::Parsed::refused;
}

// What is wrong with the words after the command, or nullptr.
const char* refuse_words(const CommandLine& c) {
  // The switch names every Action with no default, so a compiler warning on unhandled enumerators
  // can catch a new Action that lacks a case here. Commands that break out take no words at all,
  // so "zkdb check list" is refused as one command at a time.
  switch (c.action) {
    case Action::remove: return c.words.empty() ? "remove needs a name (or, with --phone, a number)" : nullptr;
    case Action::load: return c.words.size() == 1 ? nullptr : "load takes one file (- for standard input)";
    case Action::find: return nullptr;  // its TEXTs are checked as they are read
    case Action::stat:
    case Action::check:
    case Action::list:
    case Action::repair:
    case Action::prune: break;
  }
  return c.words.empty() ? nullptr : "one command at a time";
}

}  // namespace

cli::Parsed read_command_line(int argc, char** argv, CommandLine& c) {
  cli::CommandLine line;
  // Help, version and option errors are passed on as they are, before any command is looked at.
  if (const cli::Parsed p = cli::parse_command_line(program, argc, argv, line); p != cli::Parsed::run) return p;
  if (line.operands.empty())
    return refuse("a command is needed: check, list, find, stat, repair, remove, prune or load");
  const std::string_view command = line.operands.front();
  // Each TEXT must unescape, so "A\x41" passes and "A\q" is refused. `bytes` only serves that
  // test: c.texts keeps each TEXT as it was typed.
  if (command == "find") {
    if (line.operands.size() == 1) return refuse("find needs a TEXT: a name or a telephone number");
    for (std::size_t i = 1; i < line.operands.size(); ++i) {
      std::string bytes;
      if (!unescaped_text(std::string(line.operands[i]), bytes))
        return refuse("a backslash in a TEXT starts \\xHH (two hex digits) or \\\\");
      c.texts.emplace_back(line.operands[i]);
    }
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
  } else if (command == "remove") {
    c.action = Action::remove;
  } else if (command == "prune") {
    c.action = Action::prune;
  } else if (command == "load") {
    c.action = Action::load;
  } else {
    return refuse("the command is check, list, find, stat, repair, remove, prune or load");
  }
  // For find these words repeat its TEXTs, which is why refuse_words lets find's words through.
  c.words.assign(line.operands.begin() + 1, line.operands.end());
  if (const char* why = refuse_words(c)) return refuse(why);
  if (line.has(data_dir_option)) {
    c.data_dir = std::string(line.value(data_dir_option));
    // An empty data_dir already means MAKEWILD.DAT's directory, so an explicit -d "" is refused
    // rather than silently taken as that default.
    if (c.data_dir.empty()) return refuse("--data-dir needs a directory");
  }
  c.csv = line.has(csv_option);
  // A bad value is refused even on a command that takes no --order. "zkdb check --order x"
  // therefore gets this message, not the one saying --order belongs to list.
  if (line.has(order_option)) {
    const std::string_view o = line.value(order_option);
    if (o == "name") c.order = 0;
    else if (o == "phone1") c.order = 1;
    else if (o == "phone2") c.order = 2;
    else return refuse("--order takes name, phone1 or phone2");
  }
  // Options are matched to commands only once the action is known. The order of these checks
  // decides which single message a line with several faults gets.
  if (line.has(csv_option) && c.action != Action::list && c.action != Action::find)
    return refuse("--csv belongs to list and find");
  if (line.has(order_option) && c.action != Action::list) return refuse("--order belongs to list");
  c.dry_run = line.has(dry_run_option);
  c.by_phone = line.has(phone_option);
  c.force = line.has(force_option);
  if (c.dry_run && c.action != Action::remove && c.action != Action::prune)
    return refuse("--dry-run belongs to remove and prune");
  if (c.by_phone && c.action != Action::remove) return refuse("--phone belongs to remove");
  if (c.force && c.action != Action::prune) return refuse("--force belongs to prune");
  return cli::Parsed::run;
}

}  // namespace zkdb
