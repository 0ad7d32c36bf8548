// The command line as every program of the set takes it on Linux: -h/--help,
// --version and the program's own options, each program's words around them.
//
// Only a word that starts with "--", or "-" followed by a letter, is an
// option; every other word is an operand. So the palette override of the
// screen programs keeps working as the DOS programs read it, signed numbers
// included ("zkbuild -1"). A word "--" ends the options: every word after it
// is an operand. Options may stand anywhere among the operands; single
// letters may be grouped ("-vh"); an option that takes a value has it in the
// next word or after "=" ("--dir DIR", "--dir=DIR", "-d DIR", "-dDIR").
//
// Read here rather than by getopt_long, which takes every word that starts
// with "-" as options ("-1" would be refused as an unknown option "-1"), and
// reorders argv.
//
// The first of --help, --version or a faulty option decides: help goes to
// standard output with status 0, the version likewise, a faulty option gives
// one line on standard error and usage_status.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace cli {

// Exit status of a command line that names an option the program does not
// have (EX_USAGE of sysexits.h): apart from every status a program gives
// for what it found on disk.
inline constexpr int usage_status = 64;

struct Option {
  char letter = 0;               // short form, or 0 for none
  std::string_view word;         // long form without its dashes
  std::string_view value_name;   // empty for a switch; else shown in help ("DIR")
  std::string_view help;         // one line for --help
};

struct Program {
  std::string_view name;        // "zkbuild"
  std::string_view synopsis;    // what follows the name in a usage line
  std::string_view summary;     // lines shown after the usage line
  std::span<const Option> options;
  std::string_view details;     // lines shown after the options; may be empty
};

// What a command line asked for, when it asked to run.
struct CommandLine {
  struct Given {
    bool present = false;
    std::string_view value;  // the last value given
  };
  std::vector<Given> options;  // one for each Program::options entry, in order
  std::vector<std::string_view> operands;

  bool has(std::size_t option) const { return option < options.size() && options[option].present; }
  std::string_view value(std::size_t option) const {
    return option < options.size() ? options[option].value : std::string_view{};
  }
  // The first operand, or nullptr: the palette override's argument.
  const char* first_operand() const { return operands.empty() ? nullptr : operands.front().data(); }
};

enum class Parsed {
  run,       // go on with `line`
  answered,  // help or version shown: exit with 0
  refused,   // a usage error shown: exit with usage_status
};

Parsed parse_command_line(const Program& program, int argc, char** argv, CommandLine& line,
                          std::FILE* out = stdout, std::FILE* err = stderr);

// The status a program ends with when it did not run.
constexpr int exit_status_of(Parsed p) { return p == Parsed::refused ? usage_status : 0; }

// The project's version, set once in the build.
std::string_view version();

// When `dos_path` begins with a drive letter whose ZK_DRIVE_ variable is not
// set, writes one line on `err` naming the drive and the variable, and what
// named the path (`named_in`, for example "MAKEWILD.DAT"); true when it did.
// Every file on such a drive reads as missing, which alone tells a sysop
// nothing about the variable.
bool hint_unmapped_drive(std::string_view program, std::string_view dos_path, std::string_view named_in,
                         std::FILE* err = stderr);

}  // namespace cli
