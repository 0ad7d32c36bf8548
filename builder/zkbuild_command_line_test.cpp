// zkbuild's command line as a process: --help, --version and unknown options
// in a board's directory touch nothing; the palette argument, signed numbers
// included, still runs the merge; -v adds a summary on standard error only;
// a drive letter no variable maps is named on standard error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/process_test_support.h"
#include "platform/program/command_line.h"
#include "platform/dos/test_dir.h"
#include "tools/bbs_writer.h"

namespace {

namespace fs = std::filesystem;
using bbs_writer::User;
using testing_support::count_message;
using testing_support::ProcessOutputs;

constexpr std::uint16_t record_size = 256;

ProcessOutputs run_zkbuild(const std::vector<std::string>& args, const testing_support::Env& env = {}) {
  return testing_support::run_process_with_stderr(ZKBUILD_PATH, args, env);
}

class ZkbuildCommandLine : public testing::Test {
 protected:
  void SetUp() override { ::unsetenv("ZK_DRIVE_C"); }

  // A board in the current directory whose MAKEWILD.DAT names `directory`,
  // with its ALLUSERS.DAT in `data_dir`.
  void make_board(const std::string& directory, const fs::path& data_dir, const std::vector<User>& users) {
    fs::create_directories(data_dir);
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", directory)));
    ASSERT_TRUE(bbs_writer::write_allusers((data_dir / "ALLUSERS.DAT").string(), record_size, users));
  }

  testing_support::ScratchDir dir;
};

std::vector<User> three_users() {
  return {{"ANN ONE", "503-555-0001", "503-555-1001"},
          {"BOB TWO", "503-555-0002", ""},
          {"CAL THREE", "503-555-0003", "503-555-1003"}};
}

TEST_F(ZkbuildCommandLine, HelpVersionAndUnknownOptionsTouchNothing) {
  make_board("DATA\\", "DATA", three_users());
  const auto before = testing_support::files_under();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output; for help, its first line
    std::string err;
  };
  const std::string version_line = "zkbuild " + std::string(cli::version()) + "\n";
  const std::string usage = "; usage: zkbuild [-v] [-d DIR] [PALETTE] (zkbuild --help tells more)\n";
  const Case cases[] = {
      {{"--help"}, 0, "Usage: zkbuild [-v] [-d DIR] [PALETTE]\n", ""},
      {{"-h"}, 0, "Usage: zkbuild [-v] [-d DIR] [PALETTE]\n", ""},
      {{"1", "-v", "--help"}, 0, "Usage: zkbuild [-v] [-d DIR] [PALETTE]\n", ""},
      {{"--version"}, 0, version_line, ""},
      {{"--bogus"}, cli::usage_status, "", "zkbuild: unknown option '--bogus'" + usage},
      {{"-x"}, cli::usage_status, "", "zkbuild: unknown option '-x'" + usage},
      {{"-1", "--verbose=yes"}, cli::usage_status, "", "zkbuild: option takes no value: '--verbose=yes'" + usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ProcessOutputs r = run_zkbuild(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.out.starts_with("Usage: ")) {
      EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);  // nothing, or one line
    EXPECT_EQ(testing_support::files_under(), before);
  }
  // Help fits a terminal of 80 columns.
  const std::string help = run_zkbuild({"--help"}).out;
  for (std::size_t from = 0, end; (end = help.find('\n', from)) != std::string::npos; from = end + 1)
    EXPECT_LE(end - from, 80u) << help.substr(from, end - from);
}

// Off the terminal the palette changes nothing, so every run merges alike.
TEST_F(ZkbuildCommandLine, PaletteWordsStillRunTheMerge) {
  make_board("DATA\\", "DATA", three_users());
  const std::vector<std::string> words[] = {
      {"-1"}, {"-32768"}, {"+1"}, {"-"}, {"-.5"}, {"0", "-2"}, {"--", "-v"}, {"--", "--help"},
  };
  for (const auto& args : words) {
    SCOPED_TRACE(testing::PrintToString(args));
    for (const char* f : {"DATA/ZKUSER.DAT", "DATA/ZKUSER.IDX", "DATA/DUMMYLOK.DAT"}) fs::remove(f);
    ProcessOutputs r = run_zkbuild(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, count_message(3));
    EXPECT_EQ(r.err, "");  // "-v" after "--" is a palette word, not the summary
  }
}

TEST_F(ZkbuildCommandLine, VerboseAddsOnlyTheSummary) {
  std::vector<User> users = three_users();
  users.push_back({"DAN BLANK", " 03-555-0004", ""});    // skipped: blank first
  users.push_back({"EVE SHORT", "503-555-005", ""});     // skipped: 11 characters
  users.push_back({"FAY NONE", "", "503-555-1006"});     // skipped: no first number
  users.push_back({"ANN ONE", "503-555-0007", ""});      // refused: the name again
  users.push_back({"GUS SAME", "503-555-0002", ""});     // refused: BOB's first number
  make_board("DATA\\", "DATA", users);

  // The same board twice: once plain, once with -v; everything but standard
  // error must come out the same.
  const fs::path plain_board = dir.path().string() + "-plain";
  fs::copy(".", plain_board, fs::copy_options::recursive);
  ProcessOutputs verbose = run_zkbuild({"-v"});
  const auto verbose_files = testing_support::files_under();
  fs::current_path(plain_board);
  ProcessOutputs plain = run_zkbuild({});
  const auto plain_files = testing_support::files_under();
  fs::current_path(dir.path());
  fs::remove_all(plain_board);

  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, count_message(3));
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(verbose.status, plain.status);
  EXPECT_EQ(verbose.out, plain.out);
  EXPECT_EQ(verbose_files, plain_files);
  EXPECT_EQ(verbose.err,
            "zkbuild: 8 users read from ALLUSERS.DAT\n"
            "zkbuild: 3 merged into the database\n"
            "zkbuild: 1 refused: already in the database; BUILD.LOG names them\n"
            "zkbuild: 1 refused: a number held by another user:\n"
            "zkbuild:   GUS SAME: a number held by BOB TWO\n"
            "zkbuild: 3 skipped: their first telephone number does not qualify\n");

  // Once more: every user that qualifies is refused now.
  ProcessOutputs again = run_zkbuild({"--verbose"});
  EXPECT_EQ(again.out, count_message(0));
  EXPECT_EQ(again.err,
            "zkbuild: 8 users read from ALLUSERS.DAT\n"
            "zkbuild: 0 merged into the database\n"
            "zkbuild: 4 refused: already in the database; BUILD.LOG names them\n"
            "zkbuild: 1 refused: a number held by another user:\n"
            "zkbuild:   GUS SAME: a number held by BOB TWO\n"
            "zkbuild: 3 skipped: their first telephone number does not qualify\n");
}

TEST_F(ZkbuildCommandLine, VerboseSummaryOfABoardWithoutUsers) {
  make_board("", ".", {});
  ProcessOutputs r = run_zkbuild({"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, count_message(0));
  EXPECT_EQ(r.err,
            "zkbuild: 0 users read from ALLUSERS.DAT\n"
            "zkbuild: 0 merged into the database\n"
            "zkbuild: 0 refused: already in the database\n"
            "zkbuild: 0 refused: a number held by another user\n"
            "zkbuild: 0 skipped: their first telephone number does not qualify\n");
}

TEST_F(ZkbuildCommandLine, UnmappedDriveIsNamedOnStandardError) {
  make_board("C:\\WC30\\DATA\\", "c/WC30/DATA", three_users());
  const std::string hint =
      "zkbuild: MAKEWILD.DAT names C:\\WC30\\DATA\\ on drive C:, and ZK_DRIVE_C is not set; set it to the "
      "host directory that stands for drive C:\n";
  const auto before = testing_support::files_under();

  ProcessOutputs unmapped = run_zkbuild({});
  EXPECT_EQ(unmapped.status, 1);
  EXPECT_EQ(unmapped.out, "Isam Error 17 on file 0 during CREATE\n");  // exactly as without the hint
  EXPECT_EQ(unmapped.err, hint);
  EXPECT_EQ(testing_support::files_under(), before);

  // Set but empty is no mapping either.
  ProcessOutputs empty = run_zkbuild({}, {{"ZK_DRIVE_C", ""}});
  EXPECT_EQ(empty.out, "Isam Error 17 on file 0 during CREATE\n");
  EXPECT_EQ(empty.err, hint);

  // A variable that is set is not named, even when it leads nowhere.
  ProcessOutputs elsewhere = run_zkbuild({}, {{"ZK_DRIVE_C", (dir.path() / "nowhere").string()}});
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.err, "dummylok.dat cannot be created: there is no folder C:\\WC30\\DATA\\; make it, or name the "
                           "board's data directory\n");

  ProcessOutputs mapped = run_zkbuild({}, {{"ZK_DRIVE_C", (dir.path() / "c").string()}});
  EXPECT_EQ(mapped.status, 0);
  EXPECT_EQ(mapped.out, count_message(3));
  EXPECT_EQ(mapped.err, "");
}

// Each start-up failure: the door's own line on standard output, as it was,
// and one line on standard error that names the file and the folder and
// says what to do.
struct StartFailure {
  const char* name;
  void (*damage)();  // applied to a board whose database zkbuild made
  const char* out;
  const char* err;   // "@" stands for the data folder's absolute path, "~" for the board's
};

const StartFailure start_failures[] = {
    {"index missing", [] { fs::remove("DATA/ZKUSER.IDX"); }, "Open error 12 on file 2\n",
     "zkuser.idx is missing in @ beside ZKUSER.DAT; run `zkdb repair` here to make it anew\n"},
    {"garbage index", [] { testing_support::write_host_file("DATA/ZKUSER.IDX", std::string(2048, 'x')); },
     "Open error 13 on file 2\n",
     "ZKUSER.IDX in @ is not a file of the door's database or is damaged (its header does not fit, or contradicts "
     "itself or the file: `zkdb check` here names how); run `zkdb repair` here: it keeps the old file beside the "
     "new\n"},
    {"empty data file", [] { testing_support::write_host_file("DATA/ZKUSER.DAT", std::string()); }, "Open error 36 on file 1\n",
     "ZKUSER.DAT in @ is empty or cut short; run `zkdb repair` here to mend it\n"},
    {"data file gone, the others left", [] { fs::remove("DATA/ZKUSER.DAT"); },
     "Isam Error 19 on file 0 during CREATE\n",
     "zkuser.dat is missing in @, but DUMMYLOK.DAT is there; put zkuser.dat back (a repair keeps copies named "
     "zkuser.dat.bak-*), or move DUMMYLOK.DAT and ZKUSER.IDX away to start a new database\n"},
    {"data folder missing", [] { fs::remove_all("DATA"); }, "Isam Error 17 on file 0 during CREATE\n",
     "dummylok.dat cannot be created: there is no folder DATA\\; make it, or name the board's data directory\n"},
    {"ALLUSERS.DAT missing", [] { fs::remove("DATA/ALLUSERS.DAT"); },
     "ALLUSERS.DAT cannot be opened in the BBS data directory\n",
     "zkbuild: no ALLUSERS.DAT in @: is it the board's data directory? Mend MAKEWILD.DAT, or give the right one with "
     "-d DIR\n"},
    {"MAKEWILD.DAT missing", [] { fs::remove("MAKEWILD.DAT"); },
     "ZKBUILD MUST BE RUN FROM THE WC30 DIRECTORY WHERE MAKEWILD.DAT IS LOCATED\n",
     "zkbuild: no MAKEWILD.DAT in ~: run zkbuild in the Wildcat! directory that holds it, or name the data "
     "directory with -d DIR\n"},
    // There, but it cannot be read (the tests run as root, whom no file mode stops).
    {"MAKEWILD.DAT unreadable", [] { fs::remove("MAKEWILD.DAT"); fs::create_directory("MAKEWILD.DAT"); },
     "ZKBUILD MUST BE RUN FROM THE WC30 DIRECTORY WHERE MAKEWILD.DAT IS LOCATED\n",
     "zkbuild: MAKEWILD.DAT in ~ cannot be read: give this user read access to it, or name the data directory "
     "with -d DIR\n"},
};

std::string with_folders(std::string text) {
  const std::string board = fs::current_path().string();
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, board + "/DATA");
  for (std::size_t at; (at = text.find('~')) != std::string::npos;) text.replace(at, 1, board);
  return text;
}

TEST_F(ZkbuildCommandLine, EachStartFailureSaysWhatToDo) {
  for (const StartFailure& f : start_failures) {
    SCOPED_TRACE(f.name);
    testing_support::ScratchDir inner;
    make_board("DATA\\", "DATA", three_users());
    ASSERT_EQ(run_zkbuild({}).status, 0);
    f.damage();
    ProcessOutputs r = run_zkbuild({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(r.err, with_folders(f.err));
  }
}

// -d names the data directory: no MAKEWILD.DAT is read.
TEST_F(ZkbuildCommandLine, DataDirectoryGivenNeedsNoMakewild) {
  make_board("ELSEWHERE\\", "BOARD", three_users());
  fs::remove("MAKEWILD.DAT");
  ProcessOutputs r = run_zkbuild({"-d", "BOARD"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, count_message(3));
  EXPECT_TRUE(fs::exists("BOARD/ZKUSER.DAT"));
  EXPECT_EQ(run_zkbuild({"--data-dir=BOARD/"}).out, count_message(0));
  EXPECT_EQ(run_zkbuild({"--data-dir="}).status, 64);
}

}  // namespace
