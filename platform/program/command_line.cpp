/*
 * Parses a program's argv by hand against its option table, filling a CommandLine with one Given
 * per option plus the operands in order, and answers --help, --version or a faulty option itself.
 * parse_command_line walks the words through a Parse state. take_long and take_letters each handle
 * one option word, and take the next word as a value when none is attached by advancing
 * Parse::next. A special request set by either one stops the walk, and a refusal writes one line
 * to the error stream and ends the parse. The help text is laid out from the same table plus the
 * built-in help and version entries.
 */
#include "platform/program/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_path.h"

#ifndef ZK_VERSION
#error "ZK_VERSION is set by the build from the project's version"
#endif

namespace cli {
namespace {

// Every program's own two, after its options in the help.
constexpr Option help_option{'h', "help", {}, "show this help and exit"};
// Letter 0 means --version has no short form; take_letters can never meet it, since a word read
// from argv holds no NUL.
constexpr Option version_option{0, "version", {}, "show the version and exit"};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The option column of the help: "  -v, --verbose", "      --dir=DIR".
std::string option_column(const Option& o) {
  // "  -v, " is six characters, the same as the blank prefix, so long forms line up whether or not
  // they have a letter.
  std::string text = o.letter != 0 ? std::string("  -") + o.letter + ", " : std::string(6, ' ');
  text += "--";
  text += o.word;
  if (!o.value_name.empty()) {
    text += '=';
    text += o.value_name;
  }
  return text;
}

// An empty text prints nothing, not even a blank line; a text without a final newline gets one.
void print_lines(std::FILE* out, std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out);
  if (text.back() != '\n') std::fputc('\n', out);
}

void print_help(const Program& p, std::FILE* out) {
  std::fprintf(out, "Usage: %.*s %.*s\n", static_cast<int>(p.name.size()), p.name.data(),
               static_cast<int>(p.synopsis.size()), p.synopsis.data());
  print_lines(out, p.summary);
  std::fputs("\nOptions:\n", out);
  // The width covers every column, the built-in two included, so each help text starts two spaces
  // after the widest column: "  -d, --dir=DIR" is 15 characters, so help starts at character 17.
  std::size_t width = std::max(option_column(help_option).size(), option_column(version_option).size());
  for (const Option& o : p.options) width = std::max(width, option_column(o).size());
  auto print_option = [&](const Option& o) {
    std::string column = option_column(o);
    column.resize(width + 2, ' ');
    std::fprintf(out, "%s%.*s\n", column.c_str(), static_cast<int>(o.help.size()), o.help.data());
  };
  for (const Option& o : p.options) print_option(o);
  print_option(help_option);
  print_option(version_option);
  if (!p.details.empty()) {
    std::fputc('\n', out);
    print_lines(out, p.details);
  }
}

// One line: what was wrong, then the usage.
bool refuse(const Program& p, std::FILE* err, const char* what, std::string_view word) {
  // The form is "name: what 'word'; usage: name synopsis (name --help tells more)". It returns
  // false so that callers can end with return refuse(...).
  std::fprintf(err, "%.*s: %s '%.*s'; usage: %.*s %.*s (%.*s --help tells more)\n",
               static_cast<int>(p.name.size()), p.name.data(), what, static_cast<int>(word.size()),
               word.data(), static_cast<int>(p.name.size()), p.name.data(),
               static_cast<int>(p.synopsis.size()), p.synopsis.data(), static_cast<int>(p.name.size()),
               p.name.data());
  return false;
}

enum class Special { none, help, version };

// The state of one parse: where the words are and what they gave.
struct Parse {
  const Program& program;
  int argc;
  char** argv;
  // Starts at 1, past the program name; an option that takes its value from the following word
  // advances it, so the main loop skips that word.
  int next;  // the word after the one in hand
  CommandLine& line;
  std::FILE* err;
  Special special = Special::none;
};

const Option* option_by_word(const Program& p, std::string_view word, std::size_t& index) {
  for (std::size_t i = 0; i < p.options.size(); ++i) {
    if (p.options[i].word == word) {
      index = i;
      return &p.options[i];
    }
  }
  return nullptr;
}

const Option* option_by_letter(const Program& p, char letter, std::size_t& index) {
  for (std::size_t i = 0; i < p.options.size(); ++i) {
    if (p.options[i].letter == letter) {
      index = i;
      return &p.options[i];
    }
  }
  return nullptr;
}

// "--word" or "--word=value"; false when refused.
bool take_long(Parse& s, std::string_view arg) {
  // "--dir=C:" gives the word "dir" and the value "C:". A bare "--" never arrives here, and "--=x"
  // gives an empty word that matches nothing.
  std::string_view body = arg.substr(2);
  const std::size_t eq = body.find('=');
  const std::string_view word = body.substr(0, eq);
  const bool has_value = eq != std::string_view::npos;
  std::size_t index = 0;
  const Option* o = option_by_word(s.program, word, index);
  // The program's own options are searched first, so one named "help" or "version" overrides the
  // built-in one.
  if (o == nullptr && (word == help_option.word || word == version_option.word)) {
    if (has_value) return refuse(s.program, s.err, "option takes no value:", arg);
    s.special = word == help_option.word ? Special::help : Special::version;
    return true;
  }
  if (o == nullptr) return refuse(s.program, s.err, "unknown option", arg);
  // Given entries share the index of their Option, since the caller sized line.options to
  // program.options.
  CommandLine::Given& g = s.line.options[index];
  if (o->value_name.empty()) {
    if (has_value) return refuse(s.program, s.err, "option takes no value:", arg);
    g.present = true;
    return true;
  }
  if (has_value) {
    // A repeated option overwrites the value, so the last one given counts.
    g.value = body.substr(eq + 1);
  } else if (s.next < s.argc) {
    // The next word is taken verbatim even when it looks like an option or a number ("--dir -1").
    g.value = s.argv[s.next++];
  } else {
    return refuse(s.program, s.err, "option needs a value:", arg);
  }
  g.present = true;
  return true;
}

// "-abc", or "-dVALUE" / "-d VALUE"; false when refused.
bool take_letters(Parse& s, std::string_view arg) {
  // Letters are read left to right: switches are set and the loop goes on, and the first letter
  // that takes a value takes the rest of the word or the next word, ending the word. In "-vdX", v
  // is set and d gets "X".
  for (std::size_t i = 1; i < arg.size(); ++i) {
    const char letter = arg[i];
    std::size_t index = 0;
    const Option* o = option_by_letter(s.program, letter, index);
    // In "-vh", v is already recorded when h stops the parse, but help is answered and nothing
    // runs.
    if (o == nullptr && letter == help_option.letter) {
      s.special = Special::help;
      return true;
    }
    if (o == nullptr) {
      // The error names only the bad letter ("-x" for "-vx"), built as a NUL-terminated
      // two-character string.
      const char shown[3] = {'-', letter, '\0'};
      return refuse(s.program, s.err, "unknown option", shown);
    }
    CommandLine::Given& g = s.line.options[index];
    g.present = true;
    if (o->value_name.empty()) continue;
    if (i + 1 < arg.size()) {
      g.value = arg.substr(i + 1);
    } else if (s.next < s.argc) {
      g.value = s.argv[s.next++];
    } else {
      // Only a value letter at the end of a word with no word after it is refused here; the error
      // shows the whole word.
      return refuse(s.program, s.err, "option needs a value:", arg);
    }
    return true;
  }
  return true;
}

}  // namespace

// ZK_VERSION must expand to a string literal; the #error above stops the build when it is not
// defined.
std::string_view version() { return ZK_VERSION; }

Parsed parse_command_line(const Program& program, int argc, char** argv, CommandLine& line, std::FILE* out,
                          std::FILE* err) {
  // Resetting both vectors means a reused CommandLine keeps nothing from an earlier parse.
  line.options.assign(program.options.size(), {});
  line.operands.clear();
  Parse s{program, argc, argv, 1, line, err};
  bool options_ended = false;
  // Once help or version is asked for, no more words are read, so a later bogus option is never
  // seen.
  while (s.next < argc && s.special == Special::none) {
    const std::string_view arg = argv[s.next++];
    if (options_ended) {
      line.operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg.starts_with("--")) {
      if (!take_long(s, arg)) return Parsed::refused;
    } else if (arg.size() >= 2 && arg[0] == '-' && is_letter(arg[1])) {
      if (!take_letters(s, arg)) return Parsed::refused;
    } else {
      line.operands.push_back(arg);
    }
  }
  switch (s.special) {
    case Special::none: return Parsed::run;
    case Special::help: print_help(program, out); break;
    case Special::version:
      std::fprintf(out, "%.*s %.*s\n", static_cast<int>(program.name.size()), program.name.data(),
                   static_cast<int>(version().size()), version().data());
      break;
  }
  // Flushed so the answer is out before the caller exits.
  std::fflush(out);
  return Parsed::answered;
}

bool hint_unmapped_drive(std::string_view program, std::string_view dos_path, std::string_view named_in,
                         std::FILE* err) {
  // An empty name means the path has no drive letter: relative, rooted, a digit before the colon,
  // or empty.
  const std::string variable = dos::drive_variable(dos_path);
  if (variable.empty()) return false;
  const char* mapped = std::getenv(variable.c_str());
  // A variable that is set but empty counts as unset.
  if (mapped != nullptr && *mapped != '\0') return false;
  // Flushing stdout first keeps earlier output ahead of this line when both streams go to one
  // terminal.
  std::fflush(stdout);
  // The variable ends with the drive letter, upper case even for "c:", which is what the message
  // shows.
  const char drive = variable.back();
  std::fprintf(err, "%.*s: %.*s names %.*s on drive %c:, and %s is not set; set it to the host directory "
               "that stands for drive %c:\n",
               static_cast<int>(program.size()), program.data(), static_cast<int>(named_in.size()),
               named_in.data(), static_cast<int>(dos_path.size()), dos_path.data(), drive, variable.c_str(), drive);
  return true;
}

}  // namespace cli
