// zkdb run as a process over databases that zkbuild made in Wildcat!
// directories written for each test and then damaged as a killed run, a full
// disk or a stray write leaves them: what check reports (and that it writes
// nothing), what repair keeps, and that zkbuild merges as usual afterwards.
// Also the one-writer lock between zkbuild and zkdb.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/test_dir.h"
#include "tools/bbs_writer.h"
#include "tools/process_test_support.h"
#include "userdb/user_database.h"
#include "zkdb/process_test_board.h"
#include "zkdb/safe_text.h"

namespace zkdb {
namespace {

using namespace zkdb_test;
using zkdb_test::zkdb;

Outcome zkbuild() { return run(ZKBUILD_PATH); }

std::string trimmed_name(const std::string& record) {
  std::string name = record.substr(0, 25);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

void poke(const fs::path& p, std::size_t at, const std::string& bytes) {
  std::string all = read_host_file(p);
  ASSERT_LE(at + bytes.size(), all.size());
  all.replace(at, bytes.size(), bytes);
  write_host_file(p, all);
}

class ZkdbRun : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;

  void make_board(const std::vector<User>& users) {
    fs::create_directories("DATA");
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", "DATA\\")));
    ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, users));
  }
  // A sound database of `count` users, made by zkbuild.
  void make_database(int count) {
    make_board(numbered(0, count));
    Outcome r = zkbuild();
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // check: `expected_status`, and not a byte of the directory changed.
  Outcome check_changes_nothing(int expected_status) {
    auto before = testing_support::files_under();
    Outcome r = zkdb({"check"});
    EXPECT_EQ(r.status, expected_status) << r.out << r.err;
    EXPECT_TRUE(testing_support::files_under() == before) << "check changed a file";
    EXPECT_FALSE(r.out.empty());
    return r;
  }

  // repair, then check: sound; every record live before is live at its slot
  // with the same bytes, but those named in `set_aside`.
  Outcome repair_keeping_records(const std::set<std::size_t>& set_aside = {}) {
    const auto before = live_records(read_host_file("DATA/ZKUSER.DAT"));
    Outcome r = zkdb({"repair"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("after the repair: sound"), std::string::npos) << r.out << r.err;
    const auto after = live_records(read_host_file("DATA/ZKUSER.DAT"));
    for (const auto& [pos, record] : before) {
      if (set_aside.count(pos)) {
        EXPECT_EQ(after.count(pos), 0u) << "slot " << pos << " was to be freed";
        continue;
      }
      auto it = after.find(pos);
      EXPECT_TRUE(it != after.end() && it->second == record) << "record at " << pos << " lost or changed";
    }
    EXPECT_EQ(after.size(), before.size() - set_aside.size());
    Outcome c = zkdb({"check"});
    EXPECT_EQ(c.status, 0) << c.out;
    return r;
  }

  // zkbuild over a board of more users merges exactly the new ones.
  void merge_more(int first, int count, std::size_t users_before) {
    std::vector<User> more = numbered(first, count);
    ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", bbs_record_size, more));
    Outcome r = zkbuild();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, testing_support::count_message(count));
    EXPECT_EQ(live_records(read_host_file("DATA/ZKUSER.DAT")).size(), users_before + static_cast<std::size_t>(count));
    EXPECT_EQ(zkdb({"check"}).status, 0);
  }
};

TEST_F(ZkdbRun, SoundDatabaseIsLeftAsItIs) {
  make_database(500);
  ASSERT_FALSE(HasFailure());
  Outcome c = check_changes_nothing(0);
  EXPECT_EQ(c.out, "sound: 500 users\n");
  auto before = testing_support::files_under();
  Outcome r = zkdb({"repair"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "the database is sound: nothing was changed\n");
  EXPECT_TRUE(testing_support::files_under() == before);
}

TEST_F(ZkdbRun, FindsTheDatabaseOrSaysWhyNot) {
  Outcome none = zkdb({"check"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("MAKEWILD.DAT"), std::string::npos);
  fs::create_directories("EMPTY");
  Outcome empty = zkdb({"--data-dir", "EMPTY", "check"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "no zkuser.dat here: there is no database to look at\n");
  EXPECT_EQ(zkdb({"-d", "EMPTY", "repair"}).status, 2);
  EXPECT_EQ(zkdb({"-d", "EMPTY", "list"}).status, 2);
  EXPECT_TRUE(fs::is_empty("EMPTY"));
  Outcome help = zkdb({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: zkdb"), std::string::npos);
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"mend"}, {"check", "list"}, {"check", "--csv"}, {"check", "--order", "name"},
           {"list", "--order", "age"}, {"-d"}, {"--data-dir=", "check"}, {"--bogus", "check"}}) {
    Outcome r = zkdb(bad);
    EXPECT_EQ(r.status, 64) << (bad.empty() ? "" : bad[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("zkdb: ", 0), 0u) << r.err;
  }
  // A drive letter without its variable: every file reads as missing, and
  // one line on standard error names the variable.
  ::unsetenv("ZK_DRIVE_C");
  ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", "C:\\WC30\\DATA\\")));
  Outcome unmapped = zkdb({"check"});
  EXPECT_EQ(unmapped.status, 2);
  EXPECT_NE(unmapped.err.find("ZK_DRIVE_C is not set"), std::string::npos) << unmapped.err;
  make_database(20);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(zkdb({"--data-dir", "data", "check"}).out, "sound: 20 users\n");  // DOS name rules
  fs::rename("DATA/ZKUSER.IDX", "ZKUSER.IDX");
  Outcome missing = zkdb({"check"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out.substr(0, missing.out.find('\n')), "zkuser.idx: missing");
}

// One damage each, as the disk or a stray write leaves it. Check finds it
// and changes nothing; repair keeps every record; zkbuild then merges.
struct Damage {
  const char* name;
  void (*apply)();
  const char* reported;   // a line check must give
  bool marked_changed;    // zkbuild refuses the files until they are repaired
  bool index_as_before;   // the repaired index is byte for byte the old one
};

const Damage damages[] = {
    {"index cut short and marked changed",
     [] {
       std::string idx = read_host_file("DATA/ZKUSER.IDX");
       idx[16] = static_cast<char>(0xFF);
       write_host_file("DATA/ZKUSER.IDX", idx.substr(0, idx.size() / 2));
     },
     "ZKUSER.IDX: cut short:", true, true},
    {"noise in an index node",
     [] {
       std::string noise;
       std::uint32_t x = 12345;
       for (int i = 0; i < 300; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
       poke("DATA/ZKUSER.IDX", 512 * 6 + 20, noise);
     },
     "ZKUSER.IDX, ", false, true},
    {"only the data file marked changed", [] { poke("DATA/ZKUSER.DAT", 16, "\xFF"); },
     "ZKUSER.DAT: left changed by a run that did not finish (update flag 0xFF)", true, true},
    {"data file counts and chain off",
     [] {
       std::string h = read_host_file("DATA/ZKUSER.DAT");
       h[20] = 3;                       // entry_count
       h[24] = static_cast<char>(233);  // free_head off the slot grid
       h[25] = 0;
       write_host_file("DATA/ZKUSER.DAT", h);
     },
     "ZKUSER.DAT: the free chain leads to 233, which is not a record slot", false, true},
};

TEST_F(ZkdbRun, DamagedFilesAreReportedAndRepaired) {
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    testing_support::ScratchDir inner;
    ASSERT_NO_FATAL_FAILURE(make_database(3000));
    const std::string index_before = read_host_file("DATA/ZKUSER.IDX");
    set_reserved_values("DATA/ZKUSER.DAT");
    d.apply();
    Outcome c = check_changes_nothing(1);
    EXPECT_NE(c.out.find(d.reported), std::string::npos) << c.out;
    std::printf("[%s]\n%s", d.name, c.out.c_str());
    if (d.marked_changed) {
      Outcome b = zkbuild();
      EXPECT_EQ(b.status, 1) << b.out;
      EXPECT_NE(b.out.find("Open error 14 on file "), std::string::npos);
    }
    repair_keeping_records();
    if (d.index_as_before) {
      EXPECT_EQ(read_host_file("DATA/ZKUSER.IDX"), index_before);
    }
    // The old files are kept beside the new, named as backups.
    int backups = 0;
    for (const auto& e : fs::directory_iterator("DATA"))
      if (e.path().filename().string().find(".bak-") != std::string::npos) ++backups;
    EXPECT_EQ(backups, 2);
    merge_more(3000, 50, 3000);
  }
}

// Files the door left marked changed but whole: the repair clears the marks
// and keeps every other byte, the free chain and the index the door shaped
// included, each old file kept beside as its backup.
TEST_F(ZkdbRun, MarksOfAnUnfinishedRunAloneAreCleared) {
  make_database(300);
  ASSERT_FALSE(HasFailure());
  for (const char* user : {"CALLER 0000017", "CALLER 0000005"}) ASSERT_EQ(zkdb({"remove", user}).status, 0);
  std::string dat = read_host_file("DATA/ZKUSER.DAT"), idx = read_host_file("DATA/ZKUSER.IDX");
  poke("DATA/ZKUSER.DAT", 16, "\xFF");
  poke("DATA/ZKUSER.IDX", 16, "\xFF");
  Outcome c = check_changes_nothing(1);
  EXPECT_EQ(c.out, "ZKUSER.DAT: left changed by a run that did not finish (update flag 0xFF)\n"
                   "ZKUSER.IDX: left changed by a run that did not finish (update flag 0xFF)\n"
                   "not sound: 2 problems; `zkdb repair` mends the database and keeps every one of its 298 users\n");
  Outcome r = zkdb({"repair"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("ZKUSER.IDX: every byte kept but the update flag a run that did not finish left set\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("after the repair: sound: 298 users\nkept: 298 users as they were, at their slots\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(read_host_file("DATA/ZKUSER.DAT"), dat);
  EXPECT_EQ(read_host_file("DATA/ZKUSER.IDX"), idx);
  EXPECT_FALSE(fs::exists("DATA/REPAIR.LOG"));
  EXPECT_EQ(zkdb({"check"}).out, "sound: 298 users\n");
}

// A record whose first number was overwritten with another user's: it
// repeats a key of the user the index points at, so it goes to REPAIR.LOG
// with its bytes, and the user the index names at its slot comes back from
// the keys, the door's `reserved` value kept (the record was hers).
TEST_F(ZkdbRun, RepeatedKeyGoesToTheRepairLog) {
  make_database(300);
  ASSERT_FALSE(HasFailure());
  set_reserved_values("DATA/ZKUSER.DAT");
  const std::size_t first = first_slot + 5 * record_length, second = first_slot + 9 * record_length;
  const std::string dat = read_host_file("DATA/ZKUSER.DAT");
  const std::string stored = dat.substr(second, record_length);
  poke("DATA/ZKUSER.DAT", second + 26, dat.substr(first + 26, 14));  // the first number of another user
  Outcome c = check_changes_nothing(1);
  EXPECT_NE(c.out.find("ZKUSER.DAT: the user at " + std::to_string(second) + " (\"CALLER 0000009\") would be set aside: repeats the first number of the user at " +
                       std::to_string(first)),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("1 user would be rebuilt from the index, 1 set aside in REPAIR.LOG, 299 kept as they are, of 301 users"),
            std::string::npos)
      << c.out;
  std::printf("[repeated key]\n%s", c.out.c_str());
  Outcome r = zkdb({"repair"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("after the repair: sound: 300 users\nkept: 299 users as they were, at their slots\n"
                       "rebuilt from the index: 1 user\nset aside in REPAIR.LOG: 1 user\n301 users in all"),
            std::string::npos)
      << r.out;
  const std::string log = read_host_file("DATA/REPAIR.LOG");
  EXPECT_NE(log.find("slot " + std::to_string(second) + ": set aside: name \"CALLER 0000009\" first number \"200-555-0005\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("repeats the first number of the user at " + std::to_string(first) + "; bytes found at the slot: "),
            std::string::npos);
  // The user is back whole, every byte as zkbuild and the door left it.
  const std::string after = read_host_file("DATA/ZKUSER.DAT");
  EXPECT_EQ(after.substr(second, record_length), stored);
  EXPECT_EQ(zkbuild().out, testing_support::count_message(0));
  EXPECT_EQ(zkdb({"check"}).status, 0);
}

// An index left behind by its data file (put back from an older copy, or
// never written by a run that was killed): it is sound as a tree, and the
// users merged since are each named, once per key, as not found by it; past
// twenty lines of one kind the rest are summed up. The repair keys them all.
TEST_F(ZkdbRun, UsersTheIndexDoesNotHoldAreNamedKeyByKey) {
  make_database(300);
  ASSERT_FALSE(HasFailure());
  const std::string stale = read_host_file("DATA/ZKUSER.IDX");
  merge_more(300, 22, 300);
  write_host_file("DATA/ZKUSER.IDX", stale);
  Outcome c = check_changes_nothing(1);
  std::string expected;
  const char* keys[] = {"name", "first number", "second number"};
  for (const char* key : keys) {
    expected += std::string("ZKUSER.IDX, ") + key + " index: the header counts 300 keys, but ZKUSER.DAT's header counts 322 users\n";
  }
  for (const char* key : keys) {
    for (int n = 300; n < 320; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "CALLER %07d", n);
      expected += std::string("ZKUSER.IDX, ") + key + " index: the record at " +
                  std::to_string(first_slot + static_cast<std::size_t>(n) * record_length) + " (\"" + name +
                  "\") is not found by its " + key + "\n";
    }
    expected += std::string("ZKUSER.IDX, ") + key + " index: 2 more records are not found by their " + key + "\n";
  }
  expected += "not sound: 66 problems; `zkdb repair` mends the database and keeps every one of its 322 users\n";
  EXPECT_EQ(c.out, expected);
  repair_keeping_records();
}

// The users of a data file by their three fields (the `reserved` value
// left out), for comparing who is there however their slots were filled.
std::set<std::string> user_fields(const std::string& dat) {
  std::set<std::string> users;
  for (const auto& [pos, record] : live_records(dat)) users.insert(record.substr(0, reserved_offset));
  return users;
}

std::uint32_t reserved_of(const std::string& record) {
  std::uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<std::uint8_t>(record[reserved_offset + b]);
  return v;
}

// zkuser.dat cut inside its last record, emptied, or gone, beside a sound
// index: each user the index names comes back, the torn or lost ones from
// their keys with `reserved` 0 (and said so), every whole record as it was.
TEST_F(ZkdbRun, UsersTheIndexStillKnowsComeBack) {
  struct Case {
    const char* name;
    void (*apply)(const std::string& dat);
    std::size_t rebuilt;
    const char* reason;  // of the last user rebuilt, as repair gives it
  };
  const Case cases[] = {
      {"cut inside its last record",
       [](const std::string& dat) {
         write_host_file("DATA/ZKUSER.DAT", dat.substr(0, first_slot + 5 * record_length - 22));
       },
       1, "its record was cut short by the end of the file, `reserved` 0"},
      {"emptied", [](const std::string&) { write_host_file("DATA/ZKUSER.DAT", std::string()); }, 5,
       "its record was lost with the part of the file that held it, `reserved` 0"},
      {"removed", [](const std::string&) { fs::remove("DATA/ZKUSER.DAT"); }, 5,
       "its record was lost with the part of the file that held it, `reserved` 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScratchDir inner;
    ASSERT_NO_FATAL_FAILURE(make_database(5));
    set_reserved_values("DATA/ZKUSER.DAT");
    const std::string dat = read_host_file("DATA/ZKUSER.DAT");
    c.apply(dat);
    const auto kept_whole = live_records(fs::exists("DATA/ZKUSER.DAT") ? read_host_file("DATA/ZKUSER.DAT") : "");
    Outcome check = zkdb({"check"});
    EXPECT_EQ(check.status, 1) << check.out;
    const std::string rebuilt = std::to_string(c.rebuilt) + (c.rebuilt == 1 ? " user" : " users");
    EXPECT_NE(check.out.find("`zkdb repair` mends it: " + rebuilt + " would be rebuilt from the index, 0 set aside"),
              std::string::npos)
        << check.out;
    Outcome r = zkdb({"repair"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rebuilt from the index: " + rebuilt + "\nset aside in REPAIR.LOG: 0 users\n5 users in all"),
              std::string::npos)
        << r.out;
    const std::string last = "the user at " + std::to_string(first_slot + 4 * record_length) + " (\"CALLER 0000004\") rebuilt from the index: ";
    EXPECT_NE(r.out.find(last + c.reason), std::string::npos) << r.out;
    // Every byte found of the torn record is in REPAIR.LOG.
    if (c.rebuilt == 1) {
      std::string hex;
      for (std::size_t i = first_slot + 4 * record_length; i < first_slot + 5 * record_length - 22; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", static_cast<std::uint8_t>(dat[i]));
        hex += two;
      }
      EXPECT_NE(read_host_file("DATA/REPAIR.LOG").find("bytes found at the slot: " + hex + "\r\n"), std::string::npos);
    }
    std::printf("[%s]\n%s", c.name, r.out.c_str());
    const std::string after = read_host_file("DATA/ZKUSER.DAT");
    EXPECT_TRUE(user_fields(after) == user_fields(dat));
    for (const auto& [pos, record] : live_records(after)) {
      if (kept_whole.count(pos)) EXPECT_EQ(record, kept_whole.at(pos)) << pos;
      else EXPECT_EQ(reserved_of(record), 0u) << pos;
    }
    EXPECT_EQ(zkdb({"check"}).status, 0);
    EXPECT_EQ(zkbuild().out, testing_support::count_message(0));
  }
}

// An old zkuser.idx copied over a newer zkuser.dat: the users it does not
// know stay, and every record keeps its bytes, the door's values included.
TEST_F(ZkdbRun, OldIndexOverNewerDataKeepsEveryRecord) {
  ASSERT_NO_FATAL_FAILURE(make_database(5));
  const std::string old_index = read_host_file("DATA/ZKUSER.IDX");
  ASSERT_NO_FATAL_FAILURE(merge_more(5, 3, 5));
  set_reserved_values("DATA/ZKUSER.DAT");
  write_host_file("DATA/ZKUSER.IDX", old_index);
  const auto before = live_records(read_host_file("DATA/ZKUSER.DAT"));
  Outcome c = check_changes_nothing(1);
  EXPECT_NE(c.out.find("keeps every one of its 8 users"), std::string::npos) << c.out;
  repair_keeping_records();
  EXPECT_TRUE(live_records(read_host_file("DATA/ZKUSER.DAT")) == before);
}

// Two records with the same keys, the copy the index does not point at in
// an earlier slot (over another user's record): the copy the door finds by
// its keys stays with its `reserved` value, the other goes to REPAIR.LOG,
// and the user whose record the copy overwrote comes back from the index.
TEST_F(ZkdbRun, OfTwoRecordsRepeatingAKeyTheIndexedOneStays) {
  ASSERT_NO_FATAL_FAILURE(make_database(6));
  set_reserved_values("DATA/ZKUSER.DAT");
  const std::string dat = read_host_file("DATA/ZKUSER.DAT");
  const std::size_t copy_at = first_slot + 1 * record_length, indexed_at = first_slot + 4 * record_length;
  std::string copy = dat.substr(indexed_at, record_length);
  copy[reserved_offset] = 'x';
  poke("DATA/ZKUSER.DAT", copy_at, copy);
  Outcome c = check_changes_nothing(1);
  EXPECT_NE(c.out.find("the user at " + std::to_string(copy_at) + " (\"CALLER 0000004\") would be set aside: repeats the name of the user at " +
                       std::to_string(indexed_at)),
            std::string::npos)
      << c.out;
  Outcome r = zkdb({"repair"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("kept: 5 users as they were, at their slots\nrebuilt from the index: 1 user\nset aside in REPAIR.LOG: 1 user\n7 users"),
            std::string::npos)
      << r.out;
  const std::string after = read_host_file("DATA/ZKUSER.DAT");
  EXPECT_EQ(after.substr(indexed_at, record_length), dat.substr(indexed_at, record_length));
  EXPECT_EQ(after.substr(copy_at, reserved_offset), dat.substr(copy_at, reserved_offset));
  EXPECT_EQ(reserved_of(after.substr(copy_at, record_length)), 0u);
  const std::string log = read_host_file("DATA/REPAIR.LOG");
  EXPECT_NE(log.find("slot " + std::to_string(copy_at) + ": set aside: name \"CALLER 0000004\""), std::string::npos) << log;
  EXPECT_NE(log.find("slot " + std::to_string(copy_at) + ": rebuilt from the index: the index gives name \"CALLER 0000001\""),
            std::string::npos)
      << log;
  EXPECT_EQ(zkdb({"check"}).status, 0);
}

// A merge into a database of users killed outright at several points of a
// large board; the door has written its `reserved` values beforehand.
TEST_F(ZkdbRun, KilledMergeIsRepairedWithEveryRecordKept) {
  constexpr int stored = 20000, board = 200000;
  // Killed a few users into the merge, a few thousand writes in, and tens
  // of thousands in: the fault switch places the kill, not a clock.
  for (long write : {200L, 5000L, 60000L}) {
    SCOPED_TRACE("killed at write " + std::to_string(write) + " of the merge");
    testing_support::ScratchDir inner;
    ASSERT_NO_FATAL_FAILURE(make_database(stored));
    set_reserved_values("DATA/ZKUSER.DAT");
    ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", bbs_record_size, numbered(stored, board - stored)));
    const testing_support::ProcessResult killed = testing_support::run_process(
        ZKBUILD_FAULTS_PATH, {}, {{"ZK_FAULT", "write:" + std::to_string(write) + ":kill"}});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out;
    ASSERT_EQ(killed.out.find("Records merged"), std::string::npos) << "the run ended before the kill";

    const auto before = live_records(read_host_file("DATA/ZKUSER.DAT"));
    Outcome refused = zkbuild();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Open error 14 on file 1\n");
    EXPECT_EQ(refused.err, "ZKUSER.DAT in " + fs::absolute("DATA").lexically_normal().string() +
                               " was left changed by a run that did not finish; run `zkdb repair` here to mend it\n");
    Outcome c = check_changes_nothing(1);
    std::printf("[killed at write %ld]\n%s", write, c.out.c_str());
    repair_keeping_records();
    const auto kept = live_records(read_host_file("DATA/ZKUSER.DAT"));
    EXPECT_GE(kept.size(), static_cast<std::size_t>(stored));

    Outcome again = zkbuild();
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out, testing_support::count_message(board - static_cast<int>(kept.size())));
    const std::string dat = read_host_file("DATA/ZKUSER.DAT");
    std::multiset<std::string> names;
    for (const auto& [pos, record] : live_records(dat)) names.insert(trimmed_name(record));
    std::multiset<std::string> want;
    for (const User& u : numbered(0, board)) want.insert(u.name);
    EXPECT_TRUE(names == want) << names.size() << " users for " << want.size();
    for (const auto& [pos, record] : before) EXPECT_EQ(dat.substr(pos, record_length), record) << pos;
    EXPECT_EQ(zkdb({"check"}).status, 0);
  }
}

// A minimal RFC 4180 reader: the rows of `text`, CR LF between records.

TEST_F(ZkdbRun, ListShowsEveryNameSafely) {
  const std::vector<User> users = {
      {"SMITH, JOHN", "503-555-0001", "503-555-0001"},
      {"BOB \"THE\" JONES", "503-555-0002", "206-555-0002"},
      {"EVIL\x1b]0;owned\x07\x1b[2J", "503-555-0003", "206-555-0003"},
      {"BACK\\SLASH \xb0\x9b", "503-555-0004", "206-555-0004"},
      {"ALICE", "999-555-0005", "106-555-0005"},
  };
  make_board(users);
  ASSERT_EQ(zkbuild().status, 0);
  const std::string dat = read_host_file("DATA/ZKUSER.DAT");
  set_reserved_values("DATA/ZKUSER.DAT");
  const auto records = live_records(read_host_file("DATA/ZKUSER.DAT"));

  Outcome plain = zkdb({"list"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(count_lines(plain.out), users.size());
  Outcome csv = zkdb({"list", "--csv"});
  EXPECT_EQ(csv.status, 0);
  for (const Outcome* r : {&plain, &csv}) {
    for (char c : r->out) {
      const auto b = static_cast<std::uint8_t>(c);
      EXPECT_TRUE((b >= 0x20 && b < 0x7F) || c == '\n' || c == '\r') << "raw byte " << int{b};
    }
  }
  EXPECT_NE(plain.out.find("EVIL\\x1B]0;owned\\x07\\x1B[2J"), std::string::npos) << plain.out;

  const auto rows = csv_rows(csv.out);
  ASSERT_EQ(rows.size(), users.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "phone1", "phone2", "reserved"}));
  std::vector<std::string> stored;
  for (const auto& [pos, record] : records) stored.push_back(record.substr(0, 25));
  std::sort(stored.begin(), stored.end());  // name order: the keys' bytes compared
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 4u);
    std::string name;
    ASSERT_TRUE(unescaped_text(rows[i][0], name)) << rows[i][0];
    EXPECT_EQ(name, trimmed_name(stored[i - 1]));
    bool reserved_found = false;
    for (const auto& [pos, record] : records) {
      if (trimmed_name(record) != name) continue;
      std::uint32_t v = 0;
      for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<std::uint8_t>(record[reserved_offset + b]);
      EXPECT_EQ(rows[i][3], std::to_string(v));
      reserved_found = true;
    }
    EXPECT_TRUE(reserved_found) << name;
  }
  // By first number: ALICE's 999 comes last.
  Outcome by_phone = zkdb({"list", "--csv", "--order", "phone1"});
  EXPECT_EQ(csv_rows(by_phone.out).back()[0], "ALICE");

  // An index that cannot be trusted: the data file's records in slot order.
  poke("DATA/ZKUSER.IDX", 16, "\xFF");
  std::string idx = read_host_file("DATA/ZKUSER.IDX");
  write_host_file("DATA/ZKUSER.IDX", idx.substr(0, 600));
  Outcome slots = zkdb({"list", "--csv"});
  EXPECT_EQ(slots.status, 0);
  EXPECT_NE(slots.err.find("listed in slot order"), std::string::npos) << slots.err;
  const auto slot_rows = csv_rows(slots.out);
  ASSERT_EQ(slot_rows.size(), users.size() + 1);
  EXPECT_EQ(slot_rows[1][0], "SMITH, JOHN");
  EXPECT_EQ(slot_rows[5][0], "ALICE");
}

// While one zkbuild holds the database, a second zkbuild and zkdb are
// refused at once, and not a byte changes, BUILD.LOG included.
TEST_F(ZkdbRun, SecondWriterIsRefusedAndTouchesNothing) {
  // A database that exists, so the lock is taken before anything is opened;
  // the new board repeats a stored user first, so BUILD.LOG has a line.
  ASSERT_NO_FATAL_FAILURE(make_database(1000));
  std::vector<User> more = numbered(1000, 100000);
  more.insert(more.begin(), numbered(5, 1).front());
  ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, more));
  testing_support::StartedProcess s = testing_support::start_process(ZKBUILD_PATH);
  // Merging: BUILD.LOG holds its first whole line, text up to a line end.
  // Where the file system cannot reserve space out of a file's size, the
  // log opens as 64 KiB of zeros reserved ahead: that is no line.
  auto merging = [] {
    const std::string log = read_host_file("DATA/BUILD.LOG");
    const std::size_t end = log.find('\n');
    return end != std::string::npos && end > 0 && log.find('\0') > end;
  };
  for (int i = 0; i < 20000 && !merging(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(merging());
  // kill() only sends the stop: the merge may write on until it is seen stopped.
  ::kill(s.pid, SIGSTOP);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(s.pid, &wstatus, WUNTRACED), s.pid);
  ASSERT_TRUE(WIFSTOPPED(wstatus));
  const auto before = testing_support::files_under();
  Outcome second = zkbuild();
  EXPECT_EQ(second.status, 75);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "zkbuild: another program holds the database in " + fs::absolute("DATA").lexically_normal().string() +
                            "; try again when it has finished\n");
  for (const char* command : {"repair", "check", "list"}) {
    Outcome r = zkdb({command});
    EXPECT_EQ(r.status, 75) << command;
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("another program holds the database"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(testing_support::files_under() == before) << "a refused program changed a file";
  ::kill(s.pid, SIGCONT);
  testing_support::ProcessResult first = testing_support::finish_process(s);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, testing_support::count_message(100000));
  EXPECT_EQ(read_host_file("DATA/BUILD.LOG"), "User CALLER 0000005            Already in Data Base\r\n");
  EXPECT_EQ(zkdb({"check"}).status, 0);
}

}  // namespace
}  // namespace zkdb

namespace zkdb {
namespace {

struct Owner {
  unsigned uid, gid, mode;
  bool operator==(const Owner&) const = default;
};

Owner owner_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {~0u, ~0u, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777u};
}

// The board's account owns the folder and the files, at modes of its own;
// the sysop repairs as root.
constexpr unsigned board_uid = 65534, board_gid = 65534;

void hand_to_board(const fs::path& folder, unsigned mode) {
  ASSERT_EQ(::chown(folder.c_str(), board_uid, board_gid), 0);
  for (const auto& e : fs::directory_iterator(folder)) {
    ASSERT_EQ(::chown(e.path().c_str(), board_uid, board_gid), 0);
    ASSERT_EQ(::chmod(e.path().c_str(), mode), 0);
  }
}

TEST_F(ZkdbRun, RepairAsRootKeepsTheBoardsOwnerGroupAndMode) {
  make_database(300);
  ASSERT_NO_FATAL_FAILURE(hand_to_board("DATA", 0600));
  poke("DATA/ZKUSER.DAT", 16, std::string(1, '\xFF'));  // left changed by a killed run
  poke("DATA/DUMMYLOK.DAT", 16, std::string(1, '\xFF'));
  Outcome r = zkdb({"repair"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"})
    EXPECT_TRUE(owner_of(fs::path("DATA") / name) == (Owner{board_uid, board_gid, 0600})) << name;
  // The board's own account goes on merging.
  ASSERT_EQ(::chmod(".", 0755), 0);  // the scratch folder, made for root alone
  std::string why;
  testing_support::ProcessOutputs as_board;
  if (!testing_support::run_unprivileged(ZKBUILD_PATH, {}, as_board, why)) GTEST_SKIP() << why;
  EXPECT_EQ(as_board.status, 0) << as_board.out << as_board.err;
}

TEST_F(ZkdbRun, FirstRunAsRootMakesFilesOfTheFoldersOwner) {
  make_board(numbered(0, 20));
  ASSERT_EQ(::chown("DATA", board_uid, board_gid), 0);
  Outcome r = zkbuild();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"}) {
    const Owner o = owner_of(fs::path("DATA") / name);
    EXPECT_EQ(o.uid, board_uid) << name;
    EXPECT_EQ(o.gid, board_gid) << name;
  }
}

// A link planted under a name the programs make is refused, never written
// through: the file it leads to keeps its bytes.
TEST_F(ZkdbRun, PlantedLinksAreNotWrittenThrough) {
  make_database(300);
  write_host_file("victim", std::string("precious\n"));
  const std::string victim = fs::absolute("victim").string();

  // BUILD.LOG: a run that would log a line refuses the link instead.
  ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", bbs_record_size, numbered(5, 1)));
  fs::create_symlink(victim, "DATA/BUILD.LOG");
  Outcome b = zkbuild();
  EXPECT_EQ(b.status, 1) << b.out;
  EXPECT_NE(b.out.find("BUILD.LOG cannot be created"), std::string::npos) << b.out;
  EXPECT_NE(b.err.find("BUILD.LOG in " + fs::absolute("DATA").lexically_normal().string() +
                       " is a symbolic link, which zkbuild does not write through"),
            std::string::npos)
      << b.err;
  EXPECT_EQ(read_host_file("victim"), "precious\n");
  fs::remove("DATA/BUILD.LOG");

  // REPAIR.LOG: a repair that would set a record aside fails whole.
  const std::string dat = read_host_file("DATA/ZKUSER.DAT");
  poke("DATA/ZKUSER.DAT", first_slot + 5 * record_length, dat.substr(first_slot, record_length));
  fs::create_symlink(victim, "DATA/REPAIR.LOG");
  const auto before = testing_support::files_under("DATA");
  Outcome r = zkdb({"repair"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("the repair log cannot be written: Too many levels of symbolic links"), std::string::npos) << r.out;
  EXPECT_EQ(read_host_file("victim"), "precious\n");
  EXPECT_TRUE(testing_support::files_under("DATA") == before);
}

// Files of another account that a run could not give back to it are not
// replaced at all: the check comes before the repair builds anything.
TEST_F(ZkdbRun, RepairOfFilesItCannotKeepTheOwnerOfChangesNothing) {
  make_database(300);
  poke("DATA/ZKUSER.DAT", 16, std::string(1, '\xFF'));
  ASSERT_EQ(::chmod(".", 0755), 0);  // the scratch folder, made for root alone
  ASSERT_EQ(::chmod("DATA", 0777), 0);
  for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"})
    ASSERT_EQ(::chmod((fs::path("DATA") / name).c_str(), 0666), 0);
  const auto before = testing_support::files_under("DATA");
  testing_support::ProcessOutputs r;
  std::string why;
  if (!testing_support::run_unprivileged(ZKDB_PATH, {"-d", "DATA", "repair"}, r, why)) GTEST_SKIP() << why;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("belongs to another account"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("nothing was changed"), std::string::npos) << r.out;
  EXPECT_TRUE(testing_support::files_under("DATA") == before);
  for (const auto& e : fs::directory_iterator("DATA")) EXPECT_EQ(owner_of(e.path()).uid, 0u) << e.path();
}

// A lock refused by the system, not by another program, says the system's
// reason: here a file the caller may not write.
TEST_F(ZkdbRun, LockRefusedBySystemSaysWhy) {
  make_database(30);
  ASSERT_EQ(::chmod(".", 0755), 0);  // the scratch folder, made for root alone
  const auto before = testing_support::files_under("DATA");
  testing_support::ProcessOutputs r;
  std::string why;
  if (!testing_support::run_unprivileged(ZKDB_PATH, {"-d", "DATA", "repair"}, r, why)) GTEST_SKIP() << why;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot be locked for a change (Permission denied)"), std::string::npos) << r.err;
  EXPECT_TRUE(testing_support::files_under("DATA") == before);
}


// Where hard links are refused (FAT, SMB shares), the backups are copies
// with the old files' owner and mode, and a repair killed at any step of
// its writing leaves a zkuser.dat that opens and that a repair then mends
// with every user kept: the live name is never moved away.
TEST_F(ZkdbRun, RepairWithoutHardLinksCopiesTheBackupsAndAlwaysLeavesADatabase) {
  make_database(20);
  ASSERT_FALSE(HasFailure());
  set_reserved_values("DATA/ZKUSER.DAT");
  poke("DATA/ZKUSER.DAT", 16, std::string(1, '\xFF'));  // left changed by a killed run
  for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"})
    ASSERT_EQ(::chmod((fs::path("DATA") / name).c_str(), 0640), 0);
  const auto start = testing_support::files_under("DATA");
  const auto records = live_records(start.at("ZKUSER.DAT"));
  auto put_back = [&] {
    fs::remove_all("DATA");
    fs::create_directories("DATA");
    for (const auto& [name, bytes] : start) {
      write_host_file(fs::path("DATA") / name, bytes);
      ::chmod((fs::path("DATA") / name).c_str(), 0640);
    }
  };
  const testing_support::Env no_links = {{"ZK_FAULT", "link:1"}};
  const auto counts = call_counts({"repair"}, no_links);
  ASSERT_GT(counts.at("link"), 0);
  int copies = 0;
  for (const auto& e : fs::directory_iterator("DATA")) {
    const std::string name = e.path().filename().string();
    if (name.find(".bak-") == std::string::npos) continue;
    ++copies;
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << name << " is a link, not a copy";
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
    EXPECT_EQ(read_host_file(e.path()), start.at(name.substr(0, name.find(".bak-")))) << name;
  }
  EXPECT_EQ(copies, 2);

  int runs = 0;
  for (const char* kind : {"open", "write", "reserve", "owner", "sync", "close", "rename"}) {
    for (long k = 1; k <= counts.at(kind); ++k) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(k));
      put_back();
      const Outcome killed = run(ZKDB_FAULTS_PATH, {"repair"}, {{"ZK_FAULT", std::string("link:1,") + kind + ":" + std::to_string(k) + ":kill"}});
      ASSERT_EQ(killed.status, 137) << killed.out;
      ++runs;
      ASSERT_TRUE(fs::exists("DATA/ZKUSER.DAT"));
      EXPECT_NE(zkdb({"check"}).status, 2);
      Outcome r = zkdb({"repair"});
      EXPECT_EQ(r.status, 0) << r.out;
      const auto after = live_records(read_host_file("DATA/ZKUSER.DAT"));
      EXPECT_EQ(after.size(), records.size());
      for (const auto& [pos, record] : records) {
        const auto it = after.find(pos);
        EXPECT_TRUE(it != after.end() && it->second == record) << "the record at " << pos << " lost or changed";
      }
    }
  }
  std::printf("[repair without hard links] killed at %d steps\n", runs);
}

// The repair holds the lock to the end of its closing check: stopped just
// after the new zkuser.dat is renamed into place, it keeps a zkbuild started
// then out, and finishes sound.
TEST_F(ZkdbRun, RepairHoldsItsLockOnTheNewFilesToTheEnd) {
  make_database(20);
  ASSERT_FALSE(HasFailure());
  const std::string marked = [] {
    std::string dat = read_host_file("DATA/ZKUSER.DAT");
    dat[16] = '\xFF';
    return dat;
  }();
  const std::string index = read_host_file("DATA/ZKUSER.IDX");
  for (const testing_support::Env& env : {testing_support::Env{}, testing_support::Env{{"ZK_FAULT", "link:1"}}}) {
    SCOPED_TRACE(env.empty() ? "hard links" : "copies");
    write_host_file("DATA/ZKUSER.DAT", marked);
    write_host_file("DATA/ZKUSER.IDX", index);
    const long syncs = call_counts({"repair"}, env).at("sync");
    write_host_file("DATA/ZKUSER.DAT", marked);
    write_host_file("DATA/ZKUSER.IDX", index);
    // The last sync of a repair is its folder's, after the rename of zkuser.dat.
    testing_support::Env stop = env;
    const std::string link = env.empty() ? "" : "link:1,";
    stop.emplace_back("ZK_FAULT", link + "sync:" + std::to_string(syncs) + ":stop");
    stop.erase(stop.begin(), stop.end() - 1);
    testing_support::StartedProcess s = testing_support::start_process(ZKDB_FAULTS_PATH, {"repair"}, stop);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(s.pid, &wstatus, WUNTRACED), s.pid);
    ASSERT_TRUE(WIFSTOPPED(wstatus));
    EXPECT_FALSE(fs::exists("DATA/ZKREPAIR.DAT")) << "stopped before the new zkuser.dat was in place";
    EXPECT_NE(read_host_file("DATA/ZKUSER.DAT"), marked);
    Outcome b = zkbuild();
    EXPECT_EQ(b.status, 75) << b.out << b.err;
    ::kill(s.pid, SIGCONT);
    testing_support::ProcessResult done = testing_support::finish_process(s);
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_NE(done.out.find("after the repair: sound: 20 users"), std::string::npos) << done.out;
  }
}

// zkuser.dat gone with a repair's backup of it beside: check, repair and
// zkbuild name the backup and how to put it back, on one line of standard
// error; repair changes nothing (the backup holds the door's values).
TEST_F(ZkdbRun, BackupsOfAMissingDatabaseAreNamed) {
  make_database(20);
  ASSERT_FALSE(HasFailure());
  poke("DATA/ZKUSER.DAT", 16, std::string(1, '\xFF'));
  ASSERT_EQ(zkdb({"repair"}).status, 0);
  std::string backup;
  for (const auto& e : fs::directory_iterator("DATA"))
    if (e.path().filename().string().rfind("ZKUSER.DAT.bak-", 0) == 0) backup = e.path().filename().string();
  ASSERT_FALSE(backup.empty());
  fs::remove("DATA/ZKUSER.DAT");
  const std::string folder = fs::absolute("DATA").lexically_normal().string();
  const std::string named = "ZKUSER.DAT is missing in " + folder + ", but a repair kept it as " + backup +
                            ": put it back with `cp -p '" + folder + "/" + backup + "' '" + folder + "/ZKUSER.DAT'`, then run `zkdb repair` there\n";
  Outcome c = zkdb({"check"});
  EXPECT_EQ(c.err, "zkdb: " + named);
  const auto before = testing_support::files_under("DATA");
  Outcome r = zkdb({"repair"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.err, "zkdb: " + named);
  EXPECT_TRUE(testing_support::files_under("DATA") == before);
  Outcome b = zkbuild();
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.out, "Isam Error 19 on file 0 during CREATE\n");
  EXPECT_EQ(b.err, named);
  fs::copy_file(fs::path("DATA") / backup, "DATA/ZKUSER.DAT");
  EXPECT_EQ(zkdb({"repair"}).status, 0);
  EXPECT_EQ(zkbuild().status, 0);
}

}  // namespace
}  // namespace zkdb
