// A file of the database cut short by another program while zkbuild or a
// zkdb command has it open, the cut placed through the fault switch at the
// K-th call of a kind, half-way through what a clean run makes: the run ends
// with its status (zkbuild 1, zkdb 2) and one line on standard error naming
// the file, never on a bare SIGBUS. A writer leaves the files marked changed
// (the next run refuses them with Open error 14); a reader writes nothing.
// zkbuild's terminal after such an end is builder/zkbuild_screen_test.py's.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "zkdb/process_test_board.h"

namespace zkdb_test {
namespace {

const std::vector<std::string> database_names = {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"};
constexpr std::size_t cut_length = 4096;

std::map<std::string, std::string> data_files() {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator("DATA")) files[e.path().filename().string()] = read_host_file(e.path());
  return files;
}

// Calls of `kind` a run of `program` makes, from ZK_FAULT_COUNTS.
long calls_of(const std::string& program, const std::vector<std::string>& args, const std::string& kind) {
  const std::string counts = (fs::current_path() / "counts").string();
  testing_support::run_process_with_stderr(program, args, {{"ZK_FAULT_COUNTS", counts}});
  std::ifstream in(counts);
  std::string name;
  long n = 0;
  while (in >> name >> n)
    if (name == kind) break;
  fs::remove(counts);
  return n;
}

struct Case {
  const char* what;
  const char* program;
  std::vector<std::string> args;
  const char* kind;  // the calls counted to place the cut
  const char* file;  // the file cut
  bool writer;
  const char* printed_first;  // a line standard output must hold: found before the cut
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class FileCut : public ::testing::TestWithParam<Case> {
 protected:
  testing_support::ScratchDir scratch;
};

TEST_P(FileCut, EndsTheRunWithALineNamingTheFile) {
  const Case& c = GetParam();
  const bool builds = std::string(c.program) == ZKBUILD_FAULTS_PATH;
  // A database of 400 users, and a board of 800 for zkbuild to merge.
  ASSERT_TRUE(make_board(numbered(0, 400)));
  ASSERT_EQ(testing_support::run_process(ZKBUILD_PATH).status, 0);
  ASSERT_TRUE(make_board(numbered(0, 800)));
  fs::remove("DATA/BUILD.LOG");
  // A problem check finds before it walks the indexes.
  if (c.printed_first != nullptr) fs::remove("DATA/DUMMYLOK.DAT");
  if (std::string(c.what).starts_with("load")) {
    std::string csv = "name,phone1,phone2,reserved\r\n";
    for (const User& u : numbered(800, 300)) csv += u.name + "," + u.phone1 + "," + u.phone2 + ",0\r\n";
    write_host_file("more.csv", csv);
  }
  const std::map<std::string, std::string> before = data_files();
  // A clean run over a copy gives the count of calls and what it prints.
  fs::copy("DATA", "CLEAN", fs::copy_options::recursive);
  std::vector<std::string> clean_args = {"-d", "CLEAN"};
  clean_args.insert(clean_args.end(), c.args.begin(), c.args.end());
  const long calls = calls_of(c.program, clean_args, c.kind);
  fs::remove_all("CLEAN");
  fs::copy("DATA", "CLEAN", fs::copy_options::recursive);
  const Outcome clean = testing_support::run_process_with_stderr(c.program, clean_args);
  ASSERT_GT(calls, 10);
  const std::string cut_path = fs::canonical(fs::path("DATA") / c.file).string();

  const std::string fault = std::string(c.kind) + ":" + std::to_string(calls / 2) + ":cut=" + cut_path;
  Outcome r = testing_support::run_process_with_stderr(c.program, c.args, {{"ZK_FAULT", fault}});
  EXPECT_EQ(r.status, builds ? 1 : 2) << r.out << r.err;
  const std::string program_name = builds ? "zkbuild: " : "zkdb: ";
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;
  EXPECT_TRUE(r.err.starts_with(program_name + cut_path + " was cut short by another program while "))
      << r.err;
  EXPECT_EQ(fs::file_size(cut_path), cut_length);
  if (c.printed_first != nullptr) {
    EXPECT_NE(r.out.find(std::string(c.printed_first) + "\n"), std::string::npos) << r.out;
  }
  // What a reader had printed before the cut is what a clean run prints
  // first, in whole lines.
  if (!c.writer && !builds && c.printed_first == nullptr) {
    EXPECT_TRUE(clean.out.starts_with(r.out)) << r.out;
    EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
  }

  std::map<std::string, std::string> after = data_files();
  if (c.writer) {
    // Left as the cut found them, marked changed: the next run refuses them.
    const testing_support::ProcessResult next = testing_support::run_process(ZKBUILD_PATH);
    EXPECT_EQ(next.status, 1);
    EXPECT_TRUE(next.out.starts_with("Open error 14 on file ")) << next.out;
    Outcome refused = testing_support::run_process_with_stderr(ZKDB_PATH, {"remove", "CALLER 0000001"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("was left changed by a run that did not finish"), std::string::npos) << refused.err;
  } else {
    // Nothing written: the cut file holds its first bytes, the others all.
    for (const auto& [name, bytes] : before)
      EXPECT_EQ(after[name], name == c.file ? bytes.substr(0, cut_length) : bytes) << name;
    EXPECT_EQ(after.size(), before.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FileCut,
    ::testing::Values(
        Case{"check_index_under_the_walk", ZKDB_FAULTS_PATH, {"check"}, "read", "ZKUSER.IDX", false,
             "dummylok.dat: missing"},
        Case{"check_data_under_the_walk", ZKDB_FAULTS_PATH, {"check"}, "read", "ZKUSER.DAT", false,
             "dummylok.dat: missing"},
        Case{"list_index", ZKDB_FAULTS_PATH, {"list"}, "read", "ZKUSER.IDX", false, nullptr},
        Case{"list_data", ZKDB_FAULTS_PATH, {"list"}, "read", "ZKUSER.DAT", false, nullptr},
        Case{"stat_index", ZKDB_FAULTS_PATH, {"stat"}, "read", "ZKUSER.IDX", false, nullptr},
        Case{"merge_data", ZKBUILD_FAULTS_PATH, {}, "write", "ZKUSER.DAT", true, nullptr},
        Case{"merge_index", ZKBUILD_FAULTS_PATH, {}, "write", "ZKUSER.IDX", true, nullptr},
        Case{"load_index", ZKDB_FAULTS_PATH, {"load", "more.csv"}, "write", "ZKUSER.IDX", true, nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace zkdb_test
