// zkbuild run as a process over Wildcat! directories written for each test:
// standard output, exit status and the files left behind, and the database
// checked afterwards through the keyed file manager.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/process_test_support.h"
#include "userdb/user_database.h"
#include "isam/isam.h"
#include "platform/dos/test_dir.h"
#include "tools/bbs_writer.h"

namespace builder {
namespace {

using namespace userdb;

namespace fs = std::filesystem;
using bbs_writer::User;
using testing_support::count_message;
using testing_support::Env;

constexpr std::uint16_t record_size = 1024;
const std::string missing_makewild =
    "ZKBUILD MUST BE RUN FROM THE WC30 DIRECTORY WHERE MAKEWILD.DAT IS LOCATED\n";


using Started = testing_support::StartedProcess;
using Result = testing_support::ProcessResult;
using testing_support::read_host_file;

Started start_program(const std::string& program, const std::vector<std::string>& args, const Env& env) {
  return testing_support::start_process(program, args, env);
}

Result finish_program(Started s) { return testing_support::finish_process(s); }

Result run_program(const std::string& program, const std::vector<std::string>& args = {}, const Env& env = {}) {
  return testing_support::run_process(program, args, env);
}

Result run_zkbuild(const std::vector<std::string>& args = {}, const Env& env = {}) {
  return run_program(ZKBUILD_PATH, args, env);
}

// The files of a directory tree, relative and sorted: what a run left behind.
std::set<std::string> tree(const fs::path& root = ".") {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    names.insert(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  }
  return names;
}

std::string padded(const std::string& text, int width) {
  char b[40];
  std::snprintf(b, sizeof b, "%-*s", width, text.c_str());
  return b;
}

// Runs `program` on a disk that holds no file past `limit` bytes: the file
// size limit is set in the child before exec, with SIGXFSZ ignored, so a
// write that crosses it takes what fits and fails with EFBIG, as a write
// that fills a disk takes what fits and fails with ENOSPC. Standard error
// goes to a file outside the current directory.
testing_support::ProcessOutputs run_on_a_disk_that_fills(const std::string& program,
                                                        const std::vector<std::string>& args, rlim_t limit) {
  const fs::path err_path = fs::temp_directory_path() / ("zkbuild-full-disk-" + std::to_string(::getpid()));
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit small {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::signal(SIGXFSZ, SIG_IGN);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
    ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Result r = finish_program({pid, pipe_fds[0]});
  testing_support::ProcessOutputs o{r.status, std::move(r.out), read_host_file(err_path)};
  fs::remove(err_path);
  return o;
}

// The users zkuser.dat holds, by its header's count, once the database
// has been checked to open and its name index to hold as many: what a count
// printed by a run is compared with. 0 where no database was left.
long stored_users(const std::string& directory_text) {
  if (!fs::exists("DATA/ZKUSER.DAT")) return 0;
  EXPECT_EQ(userdb::start_user_manager(), 0);
  userdb::UserDatabase db(directory_text);
  if (!userdb::open_user_database(db)) {
    ADD_FAILURE() << "the database does not open: error " << isam::isam_error << " on file " << isam::isam_file;
    return -1;
  }
  const long users = static_cast<long>(isam::entry_count(user_file));
  EXPECT_EQ(isam::entry_count(name_key), users);
  EXPECT_EQ(isam::close_all_files(), 0);
  return users;
}

// What the database must hold after merging users in order, and the lines
// BUILD.LOG must show: worked out here independently of the builder.
struct Model {
  std::map<std::string, std::string> by_name, by_phone1, by_phone2;  // padded key -> padded name
  std::vector<User> stored;

  // Returns the run's count and fills `log` with the expected lines.
  int merge(const std::vector<User>& users, std::string& log) {
    int added = 0;
    log.clear();
    for (User u : users) {
      auto ok = [](const std::string& p) { return p.size() == 12 && p[0] != ' '; };
      if (!ok(u.phone1)) continue;
      if (!ok(u.phone2)) u.phone2 = u.phone1;
      std::string n = padded(u.name.substr(0, 25), 25), p1 = padded(u.phone1, 13), p2 = padded(u.phone2, 13);
      if (by_name.count(n)) {
        log += "User " + n + " Already in Data Base\r\n";
      } else if (by_phone1.count(p1)) {
        log += "User: " + n + " Dup Numbers with  " + by_phone1[p1] + "\r\n";
      } else if (by_phone2.count(p2)) {
        log += "User: " + n + " Dup Numbers with  " + by_phone2[p2] + "\r\n";
      } else {
        by_name[n] = n;
        by_phone1[p1] = n;
        by_phone2[p2] = n;
        stored.push_back(u);
        ++added;
      }
    }
    return added;
  }
};

std::vector<User> numbered_users(int first, int count) {
  std::vector<User> users;
  for (int i = first; i < first + count; ++i) {
    char name[32], p1[16], p2[16];
    std::snprintf(name, sizeof name, "CALLER %04d", i);
    std::snprintf(p1, sizeof p1, "503-555-%04d", i);
    std::snprintf(p2, sizeof p2, "206-555-%04d", i);
    users.push_back({name, p1, i % 3 == 0 ? "" : p2});
  }
  return users;
}

// Waits, up to 20 s, until the run in DATA is merging: the first add marks
// the user data file changed in its header. (Its length says nothing: disk
// space is reserved for a file ahead of its end while it is open.)
bool wait_for_merge() {
  auto merging = [] {
    const std::string header = read_host_file("DATA/ZKUSER.DAT");
    return header.size() > 16 && static_cast<std::uint8_t>(header[16]) == 0xFF;
  };
  for (int i = 0; i < 20000 && !merging(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return merging();
}

// Enough distinct qualifying users for a merge that lasts a while.
std::vector<User> many_users(int count) {
  std::vector<User> users;
  users.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char name[32], p1[16];
    std::snprintf(name, sizeof name, "CALLER %07d", i);
    std::snprintf(p1, sizeof p1, "%03d-555-%04d", 200 + i / 10000, i % 10000);
    users.push_back({name, p1, ""});
  }
  return users;
}

// Users in an ALLUSERS.DAT long enough to be caught in the middle of its
// merge.
constexpr int large_merge = 200000;

// Users that exercise every path of the merge: skipped numbers, repeats,
// shared numbers in each index, and numbers shared only across indexes.
std::vector<User> mixed_users() {
  std::vector<User> u = numbered_users(1, 30);
  u.push_back({"NO NUMBER", "", "206-555-9000"});
  u.push_back({"BLANK LED", " 03-555-9001", "206-555-9001"});
  u.push_back({"TOO SHORT", "503-555-900", "206-555-9002"});
  u.push_back({"TOO LONG", "503-555-90033", "206-555-9003"});
  u.push_back({"CALLER 0002", "999-555-0000", "999-555-0001"});        // name again
  u.push_back({"NEW NAME A", "503-555-0005", "999-555-0002"});         // another's first number
  u.push_back({"NEW NAME B", "206-555-0007", "999-555-0003"});         // only another's second: added
  u.push_back({"NEW NAME C", "999-555-0004", "206-555-0008"});         // another's second number
  u.push_back({"SAME TWICE", "777-555-0001", "777-555-0001"});         // both numbers equal: added
  u.push_back({"EMPTY SECOND", "777-555-0002", ""});                    // stored with the first twice
  u.push_back({"", "777-555-0003", "777-555-0004"});                    // empty name: added
  u.push_back({"SECOND AS OTHERS FIRST", "777-555-0005", "777-555-0002"});  // phone2 = EMPTY SECOND's phone2
  return u;
}

class ZkbuildRun : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;

  void make_bbs(const std::string& directory_text, const fs::path& data_dir) {
    fs::create_directories(data_dir);
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", directory_text)));
  }
  void write_users(const fs::path& data_dir, const std::vector<User>& users) {
    ASSERT_TRUE(bbs_writer::write_allusers((data_dir / "ALLUSERS.DAT").string(), record_size, users));
  }
  // A board of `large_merge` users; returns them.
  std::vector<User> make_large_bbs() {
    make_bbs("DATA\\", "DATA");
    std::vector<User> users = many_users(large_merge);
    EXPECT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", 108, users));
    return users;
  }

  // Opens the database as the door would, checks every index against the
  // data file, and compares what is stored with the model.
  void expect_database(const std::string& directory_text, const Model& model) {
    ASSERT_EQ(userdb::start_user_manager(), 0);
    userdb::UserDatabase db(directory_text);
    ASSERT_TRUE(userdb::open_user_database(db));
    for (std::int16_t key : {name_key, phone1_key, phone2_key}) {
      isam::VerifyReport report;
      EXPECT_TRUE(isam::verify_index(key, report))
          << "index " << key << " node " << report.node_pos << " slot " << report.slot << ": " << report.problem;
    }
    for (const User& u : model.stored) {
      std::string p2 = u.phone2.size() == 12 && u.phone2[0] != ' ' ? u.phone2 : u.phone1;
      UserRecordBytes want = make_user_record(u.name, u.phone1, p2);
      UserRecordBytes got{};
      EXPECT_EQ(isam::fetch_equal(name_key, want.data() + user_name_offset, got.data()), 0) << u.name;
      EXPECT_EQ(got, want) << u.name;
      EXPECT_EQ(isam::fetch_equal(phone1_key, want.data() + user_phone1_offset, got.data()), 0) << u.name;
      EXPECT_EQ(isam::fetch_equal(phone2_key, want.data() + user_phone2_offset, got.data()), 0) << u.name;
      EXPECT_EQ(record_name(got), record_name(want));
    }
    EXPECT_EQ(isam::close_all_files(), 0);
  }

  // Every collision line names a user that is in the database with the
  // name or number that collided.
  void expect_log_names_stored_users(const std::string& directory_text, const std::vector<User>& users,
                                     const std::string& log) {
    ASSERT_EQ(userdb::start_user_manager(), 0);
    userdb::UserDatabase db(directory_text);
    ASSERT_TRUE(userdb::open_user_database(db));
    std::map<std::string, User> newcomer;
    for (const User& u : users) newcomer.emplace(padded(u.name.substr(0, 25), 25), u);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line, '\n')) {
      ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;
      line.pop_back();
      UserRecordBytes found{};
      if (line.rfind("User: ", 0) == 0) {
        std::string name = line.substr(6, 25);
        ASSERT_EQ(line.substr(31, 19), " Dup Numbers with  ") << line;
        std::string other = line.substr(50);
        const User& u = newcomer.at(name);
        std::string p2 = u.phone2.size() == 12 && u.phone2[0] != ' ' ? u.phone2 : u.phone1;
        UserRecordBytes rec = make_user_record(u.name, u.phone1, p2);
        bool by1 = isam::fetch_equal(phone1_key, rec.data() + user_phone1_offset, found.data()) == 0;
        if (!by1) {
          ASSERT_EQ(isam::fetch_equal(phone2_key, rec.data() + user_phone2_offset, found.data()), 0) << line;
        }
        EXPECT_EQ(record_name(found), other) << line;
      } else {
        ASSERT_EQ(line.rfind("User ", 0), 0u) << line;
        ASSERT_EQ(line.substr(30), " Already in Data Base") << line;
        UserRecordBytes key = make_user_record(line.substr(5, 25), "", "");
        EXPECT_EQ(isam::fetch_equal(name_key, key.data(), found.data()), 0) << line;
      }
    }
    EXPECT_EQ(isam::close_all_files(), 0);
  }
};

TEST_F(ZkbuildRun, FirstSecondAndAppendedRuns) {
  make_bbs("DATA\\", "DATA");
  std::vector<User> users = mixed_users();
  write_users("DATA", users);
  Model model;
  std::string log;

  int added = model.merge(users, log);
  Result first = run_zkbuild();
  EXPECT_EQ(first.out, count_message(added));
  EXPECT_EQ(first.status, 0);
  // The database is made beside ALLUSERS.DAT, in upper case as DOS names it.
  for (const char* f : {"DATA/ZKUSER.DAT", "DATA/ZKUSER.IDX", "DATA/DUMMYLOK.DAT"}) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(read_host_file("DATA/BUILD.LOG"), log);
  expect_database("DATA\\", model);

  // Again over the same file: nothing new, one line per qualifying user.
  int again = model.merge(users, log);
  ASSERT_EQ(again, 0);
  Result second = run_zkbuild();
  EXPECT_EQ(second.out, count_message(0));
  EXPECT_EQ(second.status, 0);
  std::string second_log = read_host_file("DATA/BUILD.LOG");
  EXPECT_EQ(second_log, log);
  EXPECT_EQ(std::count(second_log.begin(), second_log.end(), '\n'), 30 + 8);
  expect_log_names_stored_users("DATA\\", users, second_log);

  // Users appended to the BBS file: only they are added.
  std::vector<User> more = numbered_users(100, 5);
  more.push_back({"LATE DUPLICATE", "503-555-0101", "888-555-0000"});
  ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", record_size, more));
  users.insert(users.end(), more.begin(), more.end());
  int appended = model.merge(users, log);
  ASSERT_EQ(appended, 5);
  Result third = run_zkbuild();
  EXPECT_EQ(third.out, count_message(5));
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(read_host_file("DATA/BUILD.LOG"), log);
  expect_database("DATA\\", model);
  expect_log_names_stored_users("DATA\\", users, log);
}

TEST_F(ZkbuildRun, RunThatLogsNothingRemovesAnOldLog) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", {});
  ASSERT_TRUE(bbs_writer::write_bytes("DATA/BUILD.LOG", {'o', 'l', 'd', '\r', '\n'}));
  Result r = run_zkbuild();
  EXPECT_EQ(r.out, count_message(0));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::exists("DATA/BUILD.LOG"));
  EXPECT_TRUE(fs::exists("DATA/ZKUSER.DAT"));

  // A run that adds everyone leaves no log either.
  write_users("DATA", numbered_users(1, 4));
  ASSERT_TRUE(bbs_writer::write_bytes("DATA/BUILD.LOG", {'o', 'l', 'd', '\r', '\n'}));
  r = run_zkbuild();
  EXPECT_EQ(r.out, count_message(4));
  EXPECT_FALSE(fs::exists("DATA/BUILD.LOG"));
}

TEST_F(ZkbuildRun, DirectoryForms) {
  struct Case {
    const char* text;  // directory text in MAKEWILD.DAT
    const char* host;  // where the data directory is on this machine
    Env env;
  };
  const Case cases[] = {
      {"", ".", {}},
      {"DATA\\", "DATA", {}},
      {"data\\", "DATA", {}},
      {"wc30/Data/", "WC30/DATA", {}},
      {"C:\\WC30\\DATA\\", "drive_c/WC30/DATA", {{"ZK_DRIVE_C", (fs::current_path() / "drive_c").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    make_bbs(c.text, c.host);
    write_users(c.host, numbered_users(1, 6));
    Result r = run_zkbuild({}, c.env);
    EXPECT_EQ(r.out, count_message(6));
    EXPECT_EQ(r.status, 0);
    for (const char* f : {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"}) {
      EXPECT_TRUE(fs::exists(fs::path(c.host) / f)) << f;
    }
  }
  // The drive's variable missing: the directory cannot be found.
  Result r = run_zkbuild();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Isam Error 17 on file 0 during CREATE\n");
}

TEST_F(ZkbuildRun, PaletteArgumentsChangeNothingOffTheTerminal) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", numbered_users(1, 3));
  for (const char* arg : {"0", "1", "2", "-1", "mono", " \t7x"}) {
    fs::remove("DATA/ZKUSER.DAT");
    fs::remove("DATA/ZKUSER.IDX");
    fs::remove("DATA/DUMMYLOK.DAT");
    Result r = run_zkbuild({arg, "ignored"});
    EXPECT_EQ(r.out, count_message(3)) << arg;
    EXPECT_EQ(r.status, 0) << arg;
  }
}

// A start-up failure prints one line, ends with 1 and leaves the files as
// listed: a first run that fails removes the database files it made (the
// new dummylok.dat among them, which would refuse every later run with 19),
// so once the cause is mended the next run makes the database.
TEST_F(ZkbuildRun, StartUpFailures) {
  struct Case {
    const char* what;
    void (*prepare)();  // run in the scratch directory after a good BBS is made
    std::string out;
    std::set<std::string> data_after;  // files in DATA afterwards, ALLUSERS.DAT aside
    bool mended_by_the_board = false;  // a good MAKEWILD.DAT, ALLUSERS.DAT and no BUILD.LOG folder mend it
  };
  const Case cases[] = {
      {"no MAKEWILD.DAT", [] { fs::remove("MAKEWILD.DAT"); }, missing_makewild, {}},
      {"only dummylok.dat", [] { bbs_writer::write_bytes("DATA/DUMMYLOK.DAT", {'x'}); },
       "Isam Error 19 on file 0 during CREATE\n", {"DUMMYLOK.DAT"}},
      {"stray zkuser.idx", [] { bbs_writer::write_bytes("DATA/zkuser.idx", {'x'}); },
       "Isam Error 18 on file 2 during CREATE\n", {"zkuser.idx"}},
      {"directory text of 52", [] {
         bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("B", std::string(47, 'D') + "DATA\\"));
       },
       "The data directory named in MAKEWILD.DAT is longer than 51 characters\n", {}},
      {"ALLUSERS.DAT missing", [] { fs::remove("DATA/ALLUSERS.DAT"); },
       "ALLUSERS.DAT cannot be opened in the BBS data directory\n", {}, true},
      {"record_size 0", [] { bbs_writer::write_bytes("DATA/ALLUSERS.DAT", std::vector<std::uint8_t>(2048, 0)); },
       "ALLUSERS.DAT gives a record size of 0; at least 108 is needed\n", {}, true},
      {"record_size 50", [] {
         bbs_writer::write_bytes("DATA/ALLUSERS.DAT", bbs_writer::allusers_header(50));
         bbs_writer::write_bytes("DATA/ALLUSERS.DAT", std::vector<std::uint8_t>(500, 7), true);
       },
       "ALLUSERS.DAT gives a record size of 50; at least 108 is needed\n", {}, true},
      {"record_size 107", [] { bbs_writer::write_bytes("DATA/ALLUSERS.DAT", bbs_writer::allusers_header(107)); },
       "ALLUSERS.DAT gives a record size of 107; at least 108 is needed\n", {}, true},
      {"BUILD.LOG cannot be created", [] { fs::create_directory("DATA/BUILD.LOG"); },
       "BUILD.LOG cannot be created in the BBS data directory\n", {"BUILD.LOG/"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    make_bbs("DATA\\", "DATA");
    write_users("DATA", numbered_users(1, 3));
    c.prepare();
    Result r = run_zkbuild();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    std::set<std::string> after = tree("DATA");
    after.erase("ALLUSERS.DAT");
    EXPECT_EQ(after, c.data_after);
    // Nothing left in the way: the next run over a good user file makes the
    // database.
    if (c.mended_by_the_board) {
      fs::remove_all("DATA/BUILD.LOG");
      write_users("DATA", numbered_users(1, 3));
      if (!fs::exists("MAKEWILD.DAT")) make_bbs("DATA\\", "DATA");
      Result next = run_zkbuild();
      EXPECT_EQ(next.out, count_message(3));
      EXPECT_EQ(next.status, 0);
    }
  }
}

// A stray zkuser.idx refuses the first run with 18, and keeps refusing it
// with 18, not with a dummylok.dat the failed run left (19): the runs leave
// nothing but the stray file, and once it is gone the next run works.
TEST_F(ZkbuildRun, StrayIndexKeepsFailingUntilRemoved) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", numbered_users(1, 3));
  ASSERT_TRUE(bbs_writer::write_bytes("DATA/ZKUSER.IDX", {'x'}));
  EXPECT_EQ(run_zkbuild().out, "Isam Error 18 on file 2 during CREATE\n");
  Result r = run_zkbuild();
  EXPECT_EQ(r.out, "Isam Error 18 on file 2 during CREATE\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tree("DATA"), (std::set<std::string>{"ALLUSERS.DAT", "ZKUSER.IDX"}));
  fs::remove("DATA/ZKUSER.IDX");
  EXPECT_EQ(run_zkbuild().out, count_message(3));
}

TEST_F(ZkbuildRun, OpenFailures) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", numbered_users(1, 3));
  ASSERT_EQ(run_zkbuild().status, 0);
  const std::set<std::string> made = tree("DATA");

  struct Case {
    const char* hide;  // the file set aside for the run
    std::string out;
  };
  const Case cases[] = {
      {"DATA/ZKUSER.IDX", "Open error 12 on file 2\n"},
      {"DATA/DUMMYLOK.DAT", "Open error 12 on file 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hide);
    fs::rename(c.hide, "hidden");
    std::set<std::string> before = tree("DATA");
    std::string data_before = read_host_file("DATA/ZKUSER.DAT");
    Result r = run_zkbuild();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree("DATA"), before);
    EXPECT_EQ(read_host_file("DATA/ZKUSER.DAT"), data_before);
    fs::rename("hidden", c.hide);
  }
  EXPECT_EQ(tree("DATA"), made);
  EXPECT_EQ(run_zkbuild().out, count_message(0));
}

TEST_F(ZkbuildRun, IndexFileOfAnotherShapeIsRefused) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", numbered_users(1, 3));
  // A user file whose index file holds two indexes instead of three.
  ASSERT_EQ(userdb::start_user_manager(), 0);
  static const isam::KeySegmentDef seg{0, 26, 0};
  static const isam::IsamIndexDef two[] = {{26, 0, 0, 1, ' ', 1, &seg, "a"}, {26, 0, 0, 1, ' ', 1, &seg, "b"}};
  isam::IsamFileDef def{"DATA\\zkuser", 1, 58, 512, 2, 2, 512, 2, two, "f", "l", -1};
  ASSERT_EQ(isam::create_file_set(def), 0);
  ASSERT_EQ(isam::close_all_files(), 0);
  const std::set<std::string> before = tree("DATA");
  const std::string data_before = read_host_file("DATA/ZKUSER.DAT");
  const std::string index_before = read_host_file("DATA/ZKUSER.IDX");
  Result r = run_zkbuild();
  EXPECT_EQ(r.out, "Open error 124 on file 1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(tree("DATA"), before);
  EXPECT_EQ(read_host_file("DATA/ZKUSER.DAT"), data_before);
  EXPECT_EQ(read_host_file("DATA/ZKUSER.IDX"), index_before);
}

TEST_F(ZkbuildRun, HostileUserRecords) {
  make_bbs("DATA\\", "DATA");
  std::vector<std::uint8_t> bytes = bbs_writer::allusers_header(108);
  auto add = [&](std::uint8_t name_len, std::string name, std::uint8_t p1_len, std::string p1, std::uint8_t p2_len,
                 std::string p2) {
    std::vector<std::uint8_t> r(108, 0);
    r[4] = name_len;
    std::copy(name.begin(), name.end(), r.begin() + 5);
    r[76] = p1_len;
    std::copy(p1.begin(), p1.end(), r.begin() + 77);
    r[92] = p2_len;
    std::copy(p2.begin(), p2.end(), r.begin() + 93);
    bytes.insert(bytes.end(), r.begin(), r.end());
  };
  // A name length of 255: the name is cut to its 25 characters.
  add(255, std::string(25, 'L'), 12, "503-555-0001", 12, "206-555-0001");
  // A first number claiming 200 characters: cut to 15, so it does not qualify.
  add(5, "SKIPS", 200, "503-555-0002XYZ", 12, "206-555-0002");
  // A second number claiming 255 characters in a 108-byte record: cut to 15, replaced.
  add(6, "CUTSEC", 12, "503-555-0003", 255, "206-555-0003XYZ");
  // Control bytes in a name reach the database unchanged.
  add(7, "BEL\aESC", 12, "503-555-0004", 0, "");
  // The last record is cut short: not a user.
  std::vector<std::uint8_t> last(108, 0);
  last[4] = 4;
  bytes.insert(bytes.end(), last.begin(), last.begin() + 100);
  ASSERT_TRUE(bbs_writer::write_bytes("DATA/ALLUSERS.DAT", bytes));

  Result r = run_zkbuild();
  EXPECT_EQ(r.out, count_message(3));
  EXPECT_EQ(r.status, 0);
  Model model;
  std::string log;
  model.merge({{std::string(25, 'L'), "503-555-0001", "206-555-0001"},
               {"CUTSEC", "503-555-0003", "503-555-0003"},
               {"BEL\aESC", "503-555-0004", ""}},
              log);
  expect_database("DATA\\", model);
}

// A disk that fails is never reported as a successful run: every write the
// builder makes is failed in turn; a run that still ends with status 0 must
// have stored every user (a write ahead of need may fail harmlessly). A user
// the database could not take is named in BUILD.LOG with the error and left
// out of the count; a full disk stops the merge with that user.
TEST_F(ZkbuildRun, FailedWritesAreNeverReportedAsSuccess) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", numbered_users(1, 3));
  const std::string counts = (fs::current_path() / "counts").string();
  Result clean = run_program(ZKBUILD_FAULTS_PATH, {}, {{"ZK_FAULT_COUNTS", counts}});
  ASSERT_EQ(clean.status, 0);
  std::string text = read_host_file(counts);
  long writes = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + text.find("write "), "write %ld", &writes), 1) << text;
  ASSERT_GT(writes, 3);

  int not_added_runs = 0;
  for (long k = 1; k <= writes; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    fs::remove_all("DATA");
    make_bbs("DATA\\", "DATA");
    write_users("DATA", numbered_users(1, 3));
    Result r = run_program(ZKBUILD_FAULTS_PATH, {}, {{"ZK_FAULT", "write:" + std::to_string(k) + ":nospace"}});
    if (r.status == 0) {
      EXPECT_EQ(r.out, count_message(3));
      Model model;
      std::string log;
      model.merge(numbered_users(1, 3), log);
      expect_database("DATA\\", model);
      continue;
    }
    EXPECT_NE(r.out, "");
    if (!fs::exists("DATA/BUILD.LOG")) continue;
    std::string log = read_host_file("DATA/BUILD.LOG");
    if (log.find(" not added: error ") == std::string::npos) continue;
    ++not_added_runs;
    // "User <name padded to 25> not added: error <isam_error> on file <isam_file>"
    char name[32] = {};
    int code = 0, file = 0;
    ASSERT_EQ(std::sscanf(log.c_str(), "User %25c not added: error %d on file %d", name, &code, &file), 3) << log;
    EXPECT_EQ(std::string(name).rfind("CALLER 000", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    EXPECT_EQ(r.status, 1);
    // Every user is either counted or named as not added.
    int merged = -1;
    std::string last_line = r.out.substr(r.out.rfind('\n') == std::string::npos ? 0 : r.out.rfind('\n') + 1);
    ASSERT_EQ(std::sscanf(last_line.c_str(), "%d Records merged", &merged), 1) << r.out;
    EXPECT_EQ(last_line, count_message(merged));
    long named = 0;
    for (std::size_t at = log.find(" not added: "); at != std::string::npos; at = log.find(" not added: ", at + 1)) {
      ++named;
    }
    if (r.out.find("The disk is full: the merge stopped there\n") != std::string::npos) {
      // The merge stopped with the user the disk was found full at; the
      // users after it were never looked at.
      EXPECT_EQ(named, 1) << log;
      EXPECT_LE(merged + named, 3) << log;
    } else {
      EXPECT_EQ(merged + named, 3) << log;
    }
  }
  EXPECT_GT(not_added_runs, 0);
}

// The same over a second run, in which every user is refused and logged: a
// log that cannot be written is reported, never passed over.
TEST_F(ZkbuildRun, FailedLogWritesAreNeverReportedAsSuccess) {
  make_bbs("DATA\\", "DATA");
  std::vector<User> users = numbered_users(1, 3);
  write_users("DATA", users);
  ASSERT_EQ(run_zkbuild().status, 0);
  fs::copy("DATA", "first_run", fs::copy_options::recursive);
  Model model;
  std::string log;
  model.merge(users, log);
  model.merge(users, log);

  const std::string counts = (fs::current_path() / "counts").string();
  Result clean = run_program(ZKBUILD_FAULTS_PATH, {}, {{"ZK_FAULT_COUNTS", counts}});
  ASSERT_EQ(clean.out, count_message(0));
  ASSERT_EQ(read_host_file("DATA/BUILD.LOG"), log);
  std::string text = read_host_file(counts);
  long writes = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + text.find("write "), "write %ld", &writes), 1) << text;

  bool log_failure_seen = false;
  for (long k = 1; k <= writes; ++k) {
    SCOPED_TRACE("write " + std::to_string(k));
    fs::remove_all("DATA");
    fs::copy("first_run", "DATA", fs::copy_options::recursive);
    Result r = run_program(ZKBUILD_FAULTS_PATH, {}, {{"ZK_FAULT", "write:" + std::to_string(k) + ":nospace"}});
    if (r.status == 0) {
      EXPECT_EQ(r.out, count_message(0));
      EXPECT_EQ(read_host_file("DATA/BUILD.LOG"), log);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    // A write refused for a full disk also stops the merge, and says so.
    if (r.out == "The disk is full: the merge stopped there\nBUILD.LOG could not be written\n" + count_message(0))
      log_failure_seen = true;
  }
  EXPECT_TRUE(log_failure_seen);
}

// Damage the merge meets in the user database: the fatal stop ends the run
// with status 2 and its message alone, and leaves the files as it found them,
// unclosed: the data file keeps the mark of its first change, so the next run
// refuses the database instead of building on it.
TEST_F(ZkbuildRun, FatalStopLeavesTheFilesUnclosed) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", numbered_users(1, 3));
  ASSERT_EQ(run_zkbuild().out, count_message(3));
  ASSERT_EQ(run_zkbuild().out, count_message(0));  // the database as a later run leaves it
  fs::remove("DATA/BUILD.LOG");
  // The name index's root, the first node of the index file, made to claim
  // another index: the first add meets it on the way down.
  std::string index = read_host_file("DATA/ZKUSER.IDX");
  index.at(512 + 13) = 1;
  ASSERT_TRUE(bbs_writer::write_bytes("DATA/ZKUSER.IDX", std::vector<std::uint8_t>(index.begin(), index.end())));
  const std::set<std::string> before = tree();
  std::map<std::string, std::string> bytes_before;
  for (const std::string& f : before)
    if (f.back() != '/') bytes_before[f] = read_host_file(f);

  // The stop ends the process from the middle of the merge without
  // unwinding, so what the run held (ALLUSERS.DAT open among it) is never
  // freed; a sanitised build's leak checker would count that and change the
  // status.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Result r = run_zkbuild({}, {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "\nISAM fatal error #231.");

  EXPECT_EQ(read_host_file("DATA/BUILD.LOG"), "");
  std::set<std::string> after = tree();
  after.erase("DATA/BUILD.LOG");
  EXPECT_EQ(after, before);
  for (const char* f : {"MAKEWILD.DAT", "DATA/ALLUSERS.DAT", "DATA/DUMMYLOK.DAT", "DATA/ZKUSER.IDX"})
    EXPECT_EQ(read_host_file(f), bytes_before[f]) << f;
  const std::string data = read_host_file("DATA/ZKUSER.DAT");
  ASSERT_EQ(data.size(), bytes_before["DATA/ZKUSER.DAT"].size());
  EXPECT_EQ(data.substr(64), bytes_before["DATA/ZKUSER.DAT"].substr(64));
  EXPECT_EQ(static_cast<std::uint8_t>(data[16]), 0xFF);  // update_flag: changed, never closed

  Result next = run_zkbuild();
  EXPECT_EQ(next.out, "Open error 14 on file 1\n");
  EXPECT_EQ(next.status, 1);
}

// Ctrl-C, SIGTERM or a hangup in the middle of a large merge: the run stops
// after the user in hand, closes the database cleanly and reports what it
// merged.
TEST_F(ZkbuildRun, TerminatedMergeClosesTheDatabase) {
  const std::vector<User> users = make_large_bbs();
  ASSERT_FALSE(HasFailure());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    for (const char* f : {"DATA/ZKUSER.DAT", "DATA/ZKUSER.IDX", "DATA/DUMMYLOK.DAT"}) fs::remove(f);
    // Standard error into a file: the shell execs zkbuild in its own process.
    const fs::path err_path = fs::temp_directory_path() / ("zkbuild-stop-" + std::to_string(::getpid()));
    Started s = start_program("/bin/sh", {"-c", "exec \"$0\" 2>\"$ZK_TEST_STDERR\"", ZKBUILD_PATH},
                              {{"ZK_TEST_STDERR", err_path.string()}});
    ASSERT_TRUE(wait_for_merge());
    ::kill(s.pid, sig);
    Result r = finish_program(s);
    const std::string err = read_host_file(err_path);
    fs::remove(err_path);
    EXPECT_EQ(r.status, 130) << r.out;
    int merged = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d Records merged from ALLUSERS.DAT", &merged), 1) << r.out;
    EXPECT_EQ(r.out, count_message(merged));
    ASSERT_GT(merged, 0);
    ASSERT_LT(merged, large_merge);
    const char* by = sig == SIGINT ? "Ctrl-C" : sig == SIGHUP ? "a hangup" : "SIGTERM";
    EXPECT_EQ(err, std::string("zkbuild: stopped by ") + by + " after merging " +
                       users[static_cast<std::size_t>(merged - 1)].name + " (" + std::to_string(merged) +
                       (merged == 1 ? " user" : " users") + " merged); run zkbuild again to go on from there\n");
    // The database opens again and holds exactly the users counted.
    Model model;
    std::string log;
    model.merge(std::vector<User>(users.begin(), users.begin() + merged), log);
    expect_database("DATA\\", model);
    UserRecordBytes next = make_user_record(users[static_cast<std::size_t>(merged)].name, "", "");
    ASSERT_EQ(userdb::start_user_manager(), 0);
    userdb::UserDatabase db("DATA\\");
    ASSERT_TRUE(userdb::open_user_database(db));
    UserRecordBytes found{};
    EXPECT_EQ(isam::fetch_equal(name_key, next.data(), found.data()), 101);
    EXPECT_EQ(isam::close_all_files(), 0);
  }
}

// A run started to outlive its terminal (hangups ignored, as nohup starts
// it) is not stopped by one.
TEST_F(ZkbuildRun, IgnoredHangupLetsTheMergeFinish) {
  make_large_bbs();
  ASSERT_FALSE(HasFailure());
  struct sigaction ignore {}, kept {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &kept);
  Started s = start_program(ZKBUILD_PATH, {}, {});
  sigaction(SIGHUP, &kept, nullptr);
  ASSERT_TRUE(wait_for_merge());
  ::kill(s.pid, SIGHUP);
  Result r = finish_program(s);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, count_message(large_merge));
}

// A run killed outright in the middle of a merge cannot close anything: the
// files it changed still say so on the disk, and the next run refuses them
// rather than reading them as sound.
TEST_F(ZkbuildRun, KilledMergeLeavesFilesTheNextRunRefuses) {
  make_large_bbs();
  ASSERT_FALSE(HasFailure());
  Started s = start_program(ZKBUILD_PATH, {}, {});
  ASSERT_TRUE(wait_for_merge());
  ::kill(s.pid, SIGKILL);
  Result killed = finish_program(s);
  ASSERT_NE(killed.status, 0);
  ASSERT_FALSE(killed.out.find("Records merged") != std::string::npos) << "the run ended before the kill";

  Result next = run_zkbuild();
  EXPECT_EQ(next.out, "Open error 14 on file 1\n");
  EXPECT_EQ(next.status, 1);
}

// The count a run prints is the users it stored, whatever stopped it: the
// count line, and -v's summary, against what zkuser.dat holds after the run
// less what it held before. A user refused for a full disk is named in
// BUILD.LOG, never counted.
TEST_F(ZkbuildRun, PrintedCountIsTheUsersStored) {
  // How a run falls short of storing every newcomer.
  enum class Short { not_at_all, disk_full, each_user_refused };
  struct Case {
    const char* what;
    int before;         // users a clean run stored first, CALLER 0000000 on
    int offered;        // users in ALLUSERS.DAT for the run looked at, the same first
    const char* fault;  // ZK_FAULT of the run looked at, or ""
    rlim_t limit;       // the room for one file, or 0 for room enough
    Short falls_short;
    bool some_stored;   // newcomers stored before it fell short
  };
  const Case cases[] = {
      {"a first run", 0, 40, "", 0, Short::not_at_all, true},
      {"a run over users already stored, newcomers after them", 25, 40, "", 0, Short::not_at_all, true},
      {"a disk found full at the first user of a first run", 0, 40, "reserve:4:nospace", 0, Short::disk_full, false},
      {"a disk found full at the first user of a later run", 25, 40, "reserve:2:nospace", 0, Short::disk_full, false},
      {"a disk found full part-way through a first run", 0, 6000, "reserve:12:nospace", 0, Short::disk_full, true},
      {"a disk found full part-way through a later run", 25, 6000, "reserve:12:nospace", 0, Short::disk_full, true},
      // A file size limit is no full disk: each user it keeps out is
      // refused and named, and the merge goes on.
      {"files that reach their size limit part-way through a first run", 0, 6000, "", 128 * 1024,
       Short::each_user_refused, true},
      {"files that reach their size limit part-way through a later run", 25, 6000, "", 128 * 1024,
       Short::each_user_refused, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("DATA");
    make_bbs("DATA\\", "DATA");
    if (c.before > 0) {
      write_users("DATA", many_users(c.before));
      ASSERT_EQ(run_zkbuild().out, count_message(c.before));
    }
    write_users("DATA", many_users(c.offered));
    const long stored_before = stored_users("DATA\\");
    ASSERT_EQ(stored_before, c.before);
    Env env;
    if (*c.fault != '\0') env.emplace_back("ZK_FAULT", c.fault);
    const testing_support::ProcessOutputs r =
        c.limit > 0 ? run_on_a_disk_that_fills(ZKBUILD_FAULTS_PATH, {"-v"}, c.limit)
                    : testing_support::run_process_with_stderr(ZKBUILD_FAULTS_PATH, {"-v"}, env);
    const long stored = stored_users("DATA\\") - stored_before;
    int printed = -1;
    const std::size_t last_line = r.out.rfind('\n');
    ASSERT_EQ(std::sscanf(r.out.c_str() + (last_line == std::string::npos ? 0 : last_line + 1),
                          "%d Records merged from ALLUSERS.DAT", &printed), 1) << r.out;
    EXPECT_EQ(printed, stored) << r.out;
    int summed_up = -1;
    const std::size_t at = r.err.find(" merged into the database\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::size_t line_start = r.err.rfind('\n', at);
    ASSERT_EQ(std::sscanf(r.err.c_str() + (line_start == std::string::npos ? 0 : line_start + 1),
                          "zkbuild: %d merged", &summed_up), 1) << r.err;
    EXPECT_EQ(summed_up, stored) << r.err;
    // The case is what it says.
    EXPECT_EQ(stored > 0, c.some_stored) << stored;
    if (c.falls_short == Short::not_at_all) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(stored, c.offered - c.before);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_LT(stored, c.offered - c.before);
    const std::string log = read_host_file("DATA/BUILD.LOG");
    EXPECT_NE(log.find(" not added: error "), std::string::npos) << log.substr(0, 400);
    const bool found_full = r.out.find("The disk is full: the merge stopped there\n") != std::string::npos;
    EXPECT_EQ(found_full, c.falls_short == Short::disk_full) << r.out;
  }
}

// A disk that fills while BUILD.LOG is written, past the room the log keeps
// ahead of its end: the write it takes only part of is taken back, so the
// log ends with its last whole line, and the run says the log could not be
// written. Every user of a second run is refused for a number the first
// stored, so the database gains nothing and only the log grows.
TEST_F(ZkbuildRun, LogOnADiskThatFillsEndsWithItsLastWholeLine) {
  make_bbs("DATA\\", "DATA");
  write_users("DATA", {{"HOLDER", "503-555-0000", ""}});
  ASSERT_EQ(run_zkbuild().out, count_message(1));
  std::vector<User> users;
  for (int i = 0; i < 3000; ++i) users.push_back({"CALLER " + std::to_string(i * 7919 % 100003), "503-555-0000", ""});
  write_users("DATA", users);
  std::string full_log;
  for (const User& u : users)
    full_log += "User: " + padded(u.name, 25) + " Dup Numbers with  " + padded("HOLDER", 25) + "\r\n";
  // Well past the log's reserve, and on no line end.
  constexpr rlim_t limit = 150 * 1024 + 17;
  ASSERT_GT(full_log.size(), limit);

  const testing_support::ProcessOutputs r = run_on_a_disk_that_fills(ZKBUILD_PATH, {}, limit);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("BUILD.LOG could not be written\n"), std::string::npos) << r.out;
  const std::string log = read_host_file("DATA/BUILD.LOG");
  ASSERT_GE(log.size(), 2u);
  EXPECT_LT(log.size(), limit);
  EXPECT_EQ(full_log.compare(0, log.size(), log), 0) << "BUILD.LOG is not the front of what the run logged";
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << "BUILD.LOG ends in a cut line: ..."
                                                   << log.substr(log.size() > 80 ? log.size() - 80 : 0);
}

}  // namespace
}  // namespace builder
