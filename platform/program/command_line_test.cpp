/*
 * Drives parse_command_line with word lists through a built argv and two memory streams, then
 * checks its result, the operands and options it recorded, and the exact text on each stream.
 * parse copies every result out of the CommandLine, whose string views point into words that go
 * away when parse returns. The last test sets and clears ZK_DRIVE_ variables around
 * hint_unmapped_drive and compares the lines it wrote.
 */
#include "platform/program/command_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A program with a switch and an option that takes a value, as the
// database tool has; the screen programs have only switches.
constexpr cli::Option options[] = {
    {'v', "verbose", {}, "say more"},
    {'d', "dir", "DIR", "the data directory"},
};
// Indices into options and into CommandLine::options, which the parse keeps in the same order.
constexpr std::size_t verbose_option = 0;
constexpr std::size_t dir_option = 1;
constexpr cli::Program program{"zktool", "[OPTION]... [PALETTE]", "Does a thing.", options,
                               "Exit status: 0 done."};

// Whatever the parse wrote to its two streams.
// The command line's words are gone after the parse: its results are copied.
struct Captured {
  // Defaults to run, so a test that sees run learns nothing unless the streams and fields agree
  // with it.
  cli::Parsed parsed = cli::Parsed::run;
  std::vector<std::string> operands;
  bool verbose = false;
  bool dir = false;
  std::string dir_value;
  std::string out;
  std::string err;
};

// The text of a memory stream; its buffer and size are set when it closes.
std::string text_of(std::FILE* f, char*& buffer, std::size_t& size) {
  // open_memstream sets buffer and size only on a flush or close, so the stream is closed first;
  // the buffer it allocated is then released with free.
  std::fclose(f);
  std::string s(buffer, size);
  ::free(buffer);
  return s;
}

// words is taken by value, so the char pointers in argv stay valid throughout this call.
Captured parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  std::string name = "zktool";
  argv.push_back(name.data());
  for (std::string& w : words) argv.push_back(w.data());
  // A terminating null pointer is pushed as in a real argv, and argc counts the words before it.
  argv.push_back(nullptr);
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  std::FILE* out = ::open_memstream(&out_buf, &out_size);
  std::FILE* err = ::open_memstream(&err_buf, &err_size);
  cli::CommandLine line;
  Captured c;
  c.parsed = cli::parse_command_line(program, static_cast<int>(argv.size()) - 1, argv.data(), line, out, err);
  c.out = text_of(out, out_buf, out_size);
  c.err = text_of(err, err_buf, err_size);
  // Copied into std::string before return, because the views point into words.
  c.operands.assign(line.operands.begin(), line.operands.end());
  c.verbose = line.has(verbose_option);
  c.dir = line.has(dir_option);
  c.dir_value = line.value(dir_option);
  return c;
}

// Each case must run with no output on either stream; a word is an option only when "-" is
// followed by a letter, so "-32769", "-.5" and " -v" stay operands.
TEST(CommandLine, NumbersAndOtherWordsAreOperands) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> operands;
    bool verbose;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{"1"}, {"1"}, false},
      {{"-1"}, {"-1"}, false},           // a signed palette number, not an option
      {{"-32769"}, {"-32769"}, false},
      {{"+1"}, {"+1"}, false},
      {{"-"}, {"-"}, false},
      {{"-.5"}, {"-.5"}, false},
      {{" -v"}, {" -v"}, false},         // a blank first: the palette reader skips it
      {{"x"}, {"x"}, false},
      {{"-v", "0"}, {"0"}, true},
      {{"0", "--verbose"}, {"0"}, true},  // options stand anywhere
      {{"--", "-v", "--help"}, {"-v", "--help"}, false},
      {{"-v", "--", "--"}, {"--"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Captured r = parse(c.words);
    EXPECT_EQ(r.parsed, cli::Parsed::run);
    EXPECT_EQ(r.operands, c.operands);
    EXPECT_EQ(r.verbose, c.verbose);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Every form must give the same value and no operands; in "-vdC:\\WC30", v is a switch and d takes
// the rest of the word.
TEST(CommandLine, OptionValuesInEveryForm) {
  const std::vector<std::string> forms[] = {
      {"--dir", "C:\\WC30"}, {"--dir=C:\\WC30"}, {"-d", "C:\\WC30"}, {"-dC:\\WC30"}, {"-vdC:\\WC30"},
  };
  for (const auto& words : forms) {
    SCOPED_TRACE(testing::PrintToString(words));
    Captured r = parse(words);
    ASSERT_EQ(r.parsed, cli::Parsed::run) << r.err;
    EXPECT_TRUE(r.dir);
    EXPECT_EQ(r.dir_value, "C:\\WC30");
    EXPECT_TRUE(r.operands.empty());
  }
  // A value that looks like an option or a number is still the value.
  Captured r = parse({"--dir", "-1", "2"});
  EXPECT_EQ(r.dir_value, "-1");
  EXPECT_EQ(r.operands, std::vector<std::string>{"2"});
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput) {
  // "1 -vh" shows that help can follow an operand inside a group, and "--help --bogus" that
  // reading stops at the first special word.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"1", "-vh"}, {"--help", "--bogus"}}) {
    SCOPED_TRACE(testing::PrintToString(words));
    Captured r = parse(words);
    EXPECT_EQ(r.parsed, cli::Parsed::answered);
    EXPECT_EQ(cli::exit_status_of(r.parsed), 0);
    // The widest column is 15 characters, so every help text starts at character 17, and the
    // built-in entries follow the program's own.
    EXPECT_EQ(r.out,
              "Usage: zktool [OPTION]... [PALETTE]\n"
              "Does a thing.\n"
              "\n"
              "Options:\n"
              "  -v, --verbose  say more\n"
              "  -d, --dir=DIR  the data directory\n"
              "  -h, --help     show this help and exit\n"
              "      --version  show the version and exit\n"
              "\n"
              "Exit status: 0 done.\n");
    EXPECT_EQ(r.err, "");
  }
  // The first of the two decides: the version alone is printed.
  Captured r = parse({"--version", "--help"});
  EXPECT_EQ(r.parsed, cli::Parsed::answered);
  EXPECT_EQ(r.out, "zktool " + std::string(cli::version()) + "\n");
  EXPECT_FALSE(cli::version().empty());
}

TEST(CommandLine, FaultyOptionsGetOneLineOnStandardError) {
  struct Case {
    std::vector<std::string> words;
    std::string what;
  };
  // Letters are case-sensitive ("-V"), long words must match exactly with no prefix ("--verb"),
  // and a built-in switch refuses a value like any other ("--help=me").
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"-vx"}, "unknown option '-x'"},
      {{"-V"}, "unknown option '-V'"},
      {{"--1"}, "unknown option '--1'"},
      {{"--verb"}, "unknown option '--verb'"},
      {{"--verbose=yes"}, "option takes no value: '--verbose=yes'"},
      {{"--help=me"}, "option takes no value: '--help=me'"},
      {{"--dir"}, "option needs a value: '--dir'"},
      {{"1", "-d"}, "option needs a value: '-d'"},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},  // the first word decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Captured r = parse(c.words);
    EXPECT_EQ(r.parsed, cli::Parsed::refused);
    EXPECT_EQ(cli::exit_status_of(r.parsed), cli::usage_status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zktool: " + c.what +
                         "; usage: zktool [OPTION]... [PALETTE] (zktool --help tells more)\n");
  }
}

// An unset and an empty variable both give a line; a mapped drive and paths with no drive letter
// give none.
TEST(CommandLine, UnmappedDriveIsNamedWithItsVariable) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* err = ::open_memstream(&buf, &size);
  ::unsetenv("ZK_DRIVE_C");
  ::setenv("ZK_DRIVE_D", "/srv/d", 1);
  ::setenv("ZK_DRIVE_E", "", 1);
  EXPECT_TRUE(cli::hint_unmapped_drive("zkbuild", "c:\\WC30\\DATA\\", "MAKEWILD.DAT", err));
  EXPECT_FALSE(cli::hint_unmapped_drive("zkbuild", "D:\\WC30\\DATA\\", "MAKEWILD.DAT", err));
  EXPECT_TRUE(cli::hint_unmapped_drive("zkbuild", "E:\\", "MAKEWILD.DAT", err));  // set but empty
  EXPECT_FALSE(cli::hint_unmapped_drive("zkbuild", "DATA\\", "MAKEWILD.DAT", err));
  EXPECT_FALSE(cli::hint_unmapped_drive("zkbuild", "\\WC30\\DATA\\", "MAKEWILD.DAT", err));
  EXPECT_FALSE(cli::hint_unmapped_drive("zkbuild", "1:\\", "MAKEWILD.DAT", err));
  EXPECT_FALSE(cli::hint_unmapped_drive("zkbuild", "", "MAKEWILD.DAT", err));
  // Only the C and E calls wrote: the path is shown as given ("c:") but the drive and variable in
  // upper case.
  EXPECT_EQ(text_of(err, buf, size),
            "zkbuild: MAKEWILD.DAT names c:\\WC30\\DATA\\ on drive C:, and ZK_DRIVE_C is not set; set it to "
            "the host directory that stands for drive C:\n"
            "zkbuild: MAKEWILD.DAT names E:\\ on drive E:, and ZK_DRIVE_E is not set; set it to the host "
            "directory that stands for drive E:\n");
  ::unsetenv("ZK_DRIVE_D");
  ::unsetenv("ZK_DRIVE_E");
}

}  // namespace
