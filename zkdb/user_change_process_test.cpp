// zkdb remove, prune and load run as processes over databases zkbuild made
// in Wildcat! directories written for each test: who goes and who stays,
// REMOVED.LOG, what a dry run or a refusal leaves (not a byte changed), a
// removal killed or failing at every write in turn and then repaired, and
// list --csv, load, list --csv keeping every byte of the door's records.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "zkdb/process_test_board.h"

namespace zkdb_test {
namespace {


// The three files of the database in DATA, by name.
std::map<std::string, std::string> database_files() {
  std::map<std::string, std::string> files;
  for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"}) files[name] = read_host_file(fs::path("DATA") / name);
  return files;
}

void put_database_files(const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) write_host_file(fs::path("DATA") / name, bytes);
}

std::string trimmed_name(const std::string& record) {
  std::string name = record.substr(0, 25);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The names of the users in DATA/ZKUSER.DAT.
std::multiset<std::string> user_names() {
  std::multiset<std::string> names;
  for (const auto& [pos, record] : live_records(read_host_file("DATA/ZKUSER.DAT"))) names.insert(trimmed_name(record));
  return names;
}

// Each user's record as `list --csv` gives it, CR LF included, by name.
std::map<std::string, std::string> csv_lines_by_name() {
  const std::string text = zkdb({"list", "--csv"}).out;
  std::map<std::string, std::string> lines;
  for (std::size_t at = text.find("\r\n") + 2; at < text.size();) {
    const std::size_t end = text.find("\r\n", at) + 2;
    const std::string line = text.substr(at, end - at);
    lines[csv_rows(line).front().front()] = line;
    at = end;
  }
  return lines;
}

const std::string csv_header = "name,phone1,phone2,reserved\r\n";

class UserChange : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;

  // A sound database of the board's users, each with a reserved value the
  // door wrote.
  void make_database(const std::vector<User>& board) {
    ASSERT_TRUE(make_board(board));
    Outcome r = run(ZKBUILD_PATH);
    ASSERT_EQ(r.status, 0) << r.out;
    set_reserved_values("DATA/ZKUSER.DAT");
  }
  void expect_sound(const char* directory = "DATA") {
    Outcome c = zkdb({"-d", directory, "check"});
    EXPECT_EQ(c.status, 0) << c.out;
  }
};

TEST_F(UserChange, RemoveTakesOutTheUsersNamedAndKeepsThemInRemovedLog) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> removed;
    std::string err;
  };
  const Case cases[] = {
      {"by name", {"remove", "CALLER 0000003"}, 0, {"CALLER 0000003"}, ""},
      {"two names", {"remove", "CALLER 0000003", "CALLER 0000009"}, 0, {"CALLER 0000003", "CALLER 0000009"}, ""},
      {"by second number", {"remove", "--phone", "200-666-0004"}, 0, {"CALLER 0000004"}, ""},
      {"a number two users hold", {"remove", "--phone", "200-555-0007"}, 0, {"CALLER 0000007", "HOLDS A SECOND"}, ""},
      {"a name not found", {"remove", "NOBODY", "CALLER 0000005"}, 1, {"CALLER 0000005"},
       "zkdb: no user is named NOBODY\n"},
      {"a number not found", {"remove", "--phone", "999-555-0000"}, 1, {}, "zkdb: no user has the number 999-555-0000\n"},
      {"a name longer than its field, never cut", {"remove", "CALLER 0000003" + std::string(12, ' ')}, 1, {},
       "zkdb: no user is named CALLER 0000003            \n"},
  };
  std::vector<User> board = numbered(0, 20);
  board.push_back({"HOLDS A SECOND", "300-555-0001", "200-555-0007"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir inner;
    ASSERT_NO_FATAL_FAILURE(make_database(board));
    const auto lines = csv_lines_by_name();
    std::multiset<std::string> stay = user_names();
    std::multiset<std::string> logged = {csv_header};
    for (const std::string& name : c.removed) {
      stay.erase(name);
      logged.insert(lines.at(name));
    }
    Outcome r = zkdb(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(count_lines(r.out), c.removed.size() + (c.removed.empty() ? 0 : 1)) << r.out;
    EXPECT_EQ(user_names(), stay);
    expect_sound();
    if (c.removed.empty()) {
      EXPECT_FALSE(fs::exists("DATA/REMOVED.LOG"));
      continue;
    }
    // Each user removed is there, with the door's reserved value, as list --csv wrote it.
    std::multiset<std::string> log_lines;
    const std::string log = read_host_file("DATA/REMOVED.LOG");
    for (std::size_t at = 0; at < log.size();) {
      const std::size_t end = log.find("\r\n", at) + 2;
      log_lines.insert(log.substr(at, end - at));
      at = end;
    }
    EXPECT_EQ(log_lines, logged) << log;
    EXPECT_EQ(log.rfind(csv_header, 0), 0u);
  }
}

TEST_F(UserChange, DryRunsAndRefusalsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 20)));
  // The board no longer names users 17 to 19.
  ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, numbered(0, 17)));
  const int reader = ::open("DATA/ZKUSER.DAT", O_RDONLY);  // another program's shared lock
  struct Case {
    std::vector<std::string> args;
    bool locked;  // while another program reads the database
    int status;
    std::size_t named;  // "would remove" lines
  };
  const Case cases[] = {
      {{"remove", "--dry-run", "CALLER 0000003"}, false, 0, 1},
      {{"remove", "--dry-run", "--phone", "200-555-0003", "200-666-0004"}, true, 0, 2},
      {{"prune", "--dry-run"}, false, 0, 3},
      {{"remove", "CALLER 0000003"}, true, 75, 0},
      {{"prune"}, true, 75, 0},
      {{"load", "DATA/NONE.CSV"}, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    struct flock lock {};
    lock.l_type = c.locked ? F_RDLCK : F_UNLCK;
    ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &lock), 0);
    const auto before = testing_support::files_under();
    Outcome r = zkdb(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(changed_files(before), "");
    std::size_t named = 0;
    for (std::size_t at = r.out.find("would remove: "); at != std::string::npos; at = r.out.find("would remove: ", at + 1))
      ++named;
    EXPECT_EQ(named, c.named) << r.out;
    if (c.named > 0) {
      EXPECT_NE(r.out.find("of them with a reserved value the door wrote; nothing was changed"), std::string::npos);
    }
    if (c.status != 0) {
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    }
  }
  ::close(reader);
  // A symbolic link where REMOVED.LOG goes is not written through.
  fs::create_symlink("../ELSEWHERE.LOG", "DATA/REMOVED.LOG");
  const auto before = testing_support::files_under();
  Outcome r = zkdb({"remove", "CALLER 0000003"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zkdb: " + fs::absolute("DATA/REMOVED.LOG").lexically_normal().string() +
                       " is a symbolic link: it is not written through; nothing was removed\n");
  EXPECT_EQ(changed_files(before), "");
  EXPECT_FALSE(fs::exists("ELSEWHERE.LOG"));
}

// The slot a removal frees is the head of the free chain: the next user
// zkbuild merges lands in it, and the database is sound throughout.
TEST_F(UserChange, RemovedUsersSlotIsTakenByTheNextMerge) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 20)));
  const auto before = live_records(read_host_file("DATA/ZKUSER.DAT"));
  ASSERT_EQ(zkdb({"remove", "CALLER 0000003"}).status, 0);
  expect_sound();
  std::vector<User> board = numbered(0, 20);
  board.erase(board.begin() + 3);
  board.push_back({"NEW CALLER", "400-555-0001", "400-666-0001"});
  ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, board));
  Outcome b = run(ZKBUILD_PATH);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out, testing_support::count_message(1));
  const auto after = live_records(read_host_file("DATA/ZKUSER.DAT"));
  const std::size_t slot3 = first_slot + 3 * record_length;
  ASSERT_EQ(after.count(slot3), 1u);
  EXPECT_EQ(trimmed_name(after.at(slot3)), "NEW CALLER");
  EXPECT_EQ(after.size(), before.size());
  expect_sound();
}

// A removal stopped at every write it makes in turn, killed or failing:
// the database is either as it was or refused at the next open with 14,
// and the repair keeps every other user byte for byte; a user the repair
// no longer finds is in REMOVED.LOG.
TEST_F(UserChange, RemovalStoppedAtAnyWriteIsRefusedThenRepaired) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::set<std::string> going;
  };
  const Case cases[] = {
      {"remove", {"remove", "CALLER 0000003"}, {"CALLER 0000003"}},
      {"prune", {"prune"}, {"CALLER 0000018", "CALLER 0000019"}},
  };
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 20)));
  ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, numbered(0, 18)));
  const auto start = database_files();
  const auto records = live_records(start.at("ZKUSER.DAT"));
  const std::string counts = (fs::current_path() / "counts").string();
  int refused = 0;
  for (const Case& c : cases) {
    put_database_files(start);
    ASSERT_EQ(run(ZKDB_FAULTS_PATH, c.args, {{"ZK_FAULT_COUNTS", counts}}).status, 0);
    const std::string tally = read_host_file(counts);
    const long writes = std::stol(tally.substr(tally.find("write ") + 6));
    ASSERT_GT(writes, 4);
    for (const char* how : {"kill", "eio"}) {
      for (long k = 1; k <= writes; ++k) {
        SCOPED_TRACE(std::string(c.what) + ", write " + std::to_string(k) + ": " + how);
        put_database_files(start);
        fs::remove("DATA/REMOVED.LOG");
        Outcome stopped = run(ZKDB_FAULTS_PATH, c.args, {{"ZK_FAULT", "write:" + std::to_string(k) + ":" + how}});
        EXPECT_EQ(stopped.status, how == std::string("kill") ? 137 : 1) << stopped.out << stopped.err;
        // Opening dummylok.dat may set its header's mode word, as every
        // program's open of the database does; the users' files tell.
        const auto now = database_files();
        if (now.at("ZKUSER.DAT") == start.at("ZKUSER.DAT") && now.at("ZKUSER.IDX") == start.at("ZKUSER.IDX")) continue;
        Outcome open = zkdb({"remove", "--dry-run", "CALLER 0000001"});
        EXPECT_EQ(open.status, 1);
        EXPECT_EQ(open.out.rfind("Open error 14 on file ", 0), 0u) << open.out;
        ++refused;
        Outcome repaired = zkdb({"repair"});
        EXPECT_EQ(repaired.status, 0) << repaired.out;
        const auto after = live_records(read_host_file("DATA/ZKUSER.DAT"));
        const std::string log = read_host_file("DATA/REMOVED.LOG");
        for (const auto& [pos, record] : records) {
          const bool kept = after.count(pos) == 1 && after.at(pos) == record;
          if (c.going.count(trimmed_name(record)) == 0) {
            EXPECT_TRUE(kept) << trimmed_name(record) << " lost";
          } else if (!kept) {
            EXPECT_EQ(after.count(pos), 0u);
            EXPECT_NE(log.find(trimmed_name(record) + ","), std::string::npos) << trimmed_name(record);
          }
        }
        expect_sound();
      }
    }
  }
  EXPECT_GT(refused, 0);
}

TEST_F(UserChange, PruneRemovesWhomTheBoardNoLongerNamesUnlessItLooksWrong) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 30)));
  const fs::path allusers = "DATA/ALLUSERS.DAT";
  struct Refusal {
    const char* why;
    void (*make)();
  };
  const Refusal refusals[] = {
      {"is not there", [] { fs::remove("DATA/ALLUSERS.DAT"); }},
      {"is empty", [] { write_host_file("DATA/ALLUSERS.DAT", std::string()); }},
      {"holds no users", [] { bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, {}); }},
      {"is not a whole number of its 108-byte records (3233 bytes)",
       [] {
         bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, numbered(0, 29));
         fs::resize_file("DATA/ALLUSERS.DAT", 30 * 108 - 7);
       }},
      {"would remove 16 of the 30 users, more than half",
       [] { bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, numbered(0, 14)); }},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.why);
    r.make();
    const auto before = testing_support::files_under();
    Outcome p = zkdb({"prune"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(count_lines(p.err), 1u);
    EXPECT_NE(p.err.find(r.why), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("nothing was removed\n"), std::string::npos) << p.err;
    EXPECT_EQ(changed_files(before), "");
  }
  // The board of 14 users: --force removes the other 16 all the same.
  Outcome forced = zkdb({"prune", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.out.find("16 users removed, 16 of them with a reserved value the door wrote, and written to "),
            std::string::npos)
      << forced.out;
  EXPECT_EQ(user_names().size(), 14u);
  expect_sound();
  EXPECT_EQ(csv_rows(read_host_file("DATA/REMOVED.LOG")).size(), 17u);
  Outcome again = zkdb({"prune"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "nothing to prune: ALLUSERS.DAT names every one of the 14 users\n");
  // zkbuild finds every user of the board in the database.
  Outcome b = run(ZKBUILD_PATH);
  EXPECT_EQ(b.out, testing_support::count_message(0));
}

// Records as the door leaves them: bytes after a field's NUL, bytes outside
// ASCII, quotes and commas, and nonzero reserved values.
void write_door_records() {
  std::string dat = read_host_file("DATA/ZKUSER.DAT");
  auto field = [&](int slot, std::size_t offset, const std::string& bytes) {
    dat.replace(first_slot + static_cast<std::size_t>(slot) * record_length + offset, bytes.size(), bytes);
  };
  field(1, 0, std::string("ANN") + '\0' + "OLD NAME LEFT OVER" + '\0' + "\xFE\x01\x02" + '\0');
  field(2, 26, std::string("503-555") + '\0' + "9999 " + '\0');
  field(5, 0, std::string("SMITH, \"JO\" \xB0\\") + std::string(11, ' ') + '\0');
  write_host_file("DATA/ZKUSER.DAT", dat);
}

TEST_F(UserChange, ListThenLoadKeepsEveryByteOfEveryRecord) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 12)));
  write_door_records();
  // The index is built anew from the records, as the door would have kept it.
  ASSERT_EQ(zkdb({"repair"}).status, 0);
  expect_sound();
  const std::vector<std::string> records = record_bytes(read_host_file("DATA/ZKUSER.DAT"));
  const Outcome listed = zkdb({"list", "--csv"});
  ASSERT_EQ(listed.status, 0);
  write_host_file("USERS.CSV", listed.out);
  fs::create_directories("NEW");
  Outcome loaded = run("/bin/sh", {"-c", "exec \"$0\" -d NEW load - < USERS.CSV", ZKDB_PATH});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "12 users loaded from standard input\n");
  EXPECT_EQ(zkdb({"-d", "NEW", "list", "--csv"}).out, listed.out);
  EXPECT_EQ(record_bytes(read_host_file("NEW/ZKUSER.DAT")), records);
  expect_sound("NEW");
  // A door's record removed and loaded back from REMOVED.LOG is the same to the byte.
  const std::string ann = csv_rows(listed.out)[1][0];
  ASSERT_EQ(ann.rfind("ANN\\x00OLD NAME", 0), 0u) << ann;
  ASSERT_EQ(zkdb({"remove", ann}).status, 0);
  Outcome back = zkdb({"load", "DATA/REMOVED.LOG"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(record_bytes(read_host_file("DATA/ZKUSER.DAT")), records);
  expect_sound();
}

TEST_F(UserChange, LoadRefusesAMalformedFileWholeAndRepeatedKeysOneByOne) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 5)));
  struct Case {
    const char* line3;
    const char* why;
  };
  const Case cases[] = {
      {"CALLER 0000102,200-555-0102,200-666-0102", "line 3: not 4 fields"},
      {"CALLER 0000102,200-555-0102,200-666-0102,x", "line 3: the reserved value"},
      {"CALLER 0000102,200-555-0102,200-666-0102,4294967296", "line 3: the reserved value"},
      {"CALLER 0000102 WITH A LONG NAME,200-555-0102,200-666-0102,0", "line 3: the name"},
      {"CALLER \\q0000102,200-555-0102,200-666-0102,0", "line 3: the name"},
      {"CALLER 0000102,200-555-0102-9,200-666-0102,0", "line 3: the first number"},  // 14: no room for the NUL
      {"\"CALLER 0000102,200-555-0102,200-666-0102,0", "line 3: a quoted field is not closed"},
  };
  fs::create_directories("EMPTY");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line3);
    write_host_file("USERS.CSV", csv_header + "CALLER 0000100,200-555-0100,200-666-0100,0\r\n" + c.line3 +
                                     "\r\nCALLER 0000101,200-555-0101,200-666-0101,7\r\n");
    const auto before = testing_support::files_under();
    for (const char* dir : {"DATA", "EMPTY"}) {
      Outcome r = zkdb({"-d", dir, "load", "USERS.CSV"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      EXPECT_EQ(r.err.rfind(std::string("zkdb: USERS.CSV ") + c.why, 0), 0u) << r.err;
      EXPECT_NE(r.err.find("; nothing was loaded\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(changed_files(before), "");
  }
  write_host_file("USERS.CSV", std::string("CALLER 0000100,200-555-0100,200-666-0100,0\r\n"));
  EXPECT_NE(zkdb({"load", "USERS.CSV"}).err.find("USERS.CSV line 1: not the header row"), std::string::npos);
  // Keys already held are refused as zkbuild refuses them; the rest go in.
  write_host_file("USERS.CSV", csv_header +
                                   "CALLER 0000002,400-555-0002,400-666-0002,0\r\n"
                                   "CALLER 0000100,200-555-0100,200-666-0100,5\r\n"
                                   "NEW PERSON,200-555-0003,400-666-0003,0\r\n");
  Outcome r = zkdb({"load", "USERS.CSV"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1 user loaded from USERS.CSV, 2 refused (named on standard error)\n");
  EXPECT_EQ(r.err,
            "zkdb: USERS.CSV line 2: User CALLER 0000002            Already in Data Base\n"
            "zkdb: USERS.CSV line 4: User: NEW PERSON                Dup Numbers with  CALLER 0000003           \n");
  EXPECT_EQ(user_names().count("CALLER 0000100"), 1u);
  EXPECT_EQ(user_names().size(), 6u);
  expect_sound();
}

}  // namespace
}  // namespace zkdb_test
