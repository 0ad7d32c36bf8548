// zkfig's command line as a process, off any terminal: --help, --version and
// unknown options answer without reading or writing zendak.cnf; a palette
// word, signed or not, reaches the check for a terminal, which says what is
// missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/process_test_support.h"
#include "platform/program/command_line.h"
#include "platform/dos/test_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOutputs;

ProcessOutputs run_zkfig(const std::vector<std::string>& args) {
  return testing_support::run_process_with_stderr(ZKFIG_PATH, args);
}

const std::string usage = "; usage: zkfig [PALETTE] (zkfig --help tells more)\n";
const std::string no_terminal =
    "zkfig needs a terminal: standard input and standard output are not terminals.\n";

TEST(ZkfigCommandLine, AnswersWithoutTouchingTheSettings) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output; for help, its first line
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: zkfig [PALETTE]\n", ""},
      {{"-h"}, 0, "Usage: zkfig [PALETTE]\n", ""},
      {{"--version"}, 0, "zkfig " + std::string(cli::version()) + "\n", ""},
      {{"--bogus"}, cli::usage_status, "", "zkfig: unknown option '--bogus'" + usage},
      {{"-1", "-v"}, cli::usage_status, "", "zkfig: unknown option '-v'" + usage},
      // Anything else is a palette word: on to the terminal, which is missing
      // (said on standard error, so `zkfig >log` does not swallow it).
      {{"-1"}, 1, "", no_terminal},
      {{"1", "extra"}, 1, "", no_terminal},
      {{"--", "--help"}, 1, "", no_terminal},
  };
  for (bool with_file : {false, true}) {
    testing_support::ScratchDir dir;
    if (with_file) std::ofstream("zendak.cnf", std::ios::binary) << "abc";
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args));
      ProcessOutputs r = run_zkfig(c.args);
      EXPECT_EQ(r.status, c.status);
      if (c.out.starts_with("Usage: ")) {
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
      } else {
        EXPECT_EQ(r.out, c.out);
      }
      EXPECT_EQ(r.err, c.err);
      if (with_file) {
        EXPECT_EQ(testing_support::read_host_file("zendak.cnf"), "abc");
      } else {
        EXPECT_FALSE(fs::exists("zendak.cnf"));
      }
    }
  }
}

}  // namespace
