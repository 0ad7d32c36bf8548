// zkbuild on a failing disk: a merge of a few hundred users, as a first run
// and as a second run over the same user file, repeated with the k-th host
// call of one kind failing, for every kind of call (open, read, write, seek,
// close, delete) and every k up to the number of such calls a clean run makes.
// After each run:
//   - a run that ends with status 0 did all that a clean run does: the full
//     count, the whole BUILD.LOG and every user in the database;
//   - a run that lost anything ends with a nonzero status and says why on
//     standard output, in a line of its own beside the count;
//   - the database either opens, with every index sound and every user in
//     the data file found by all three keys as the record it is, or is
//     refused at open with its error code (or was never made);
//   - BUILD.LOG holds only whole lines, each one a line the run could write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/bbs_input.h"
#include "builder/duplicate_log.h"
#include "tools/process_test_support.h"
#include "userdb/user_database.h"
#include "isam/isam.h"
#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"
#include "tools/bbs_writer.h"

namespace builder {
namespace {

using namespace userdb;
using bbs::BbsUser;
using bbs::BbsUserFile;
using bbs::UsersStatus;

namespace fs = std::filesystem;
using bbs_writer::User;
using testing_support::count_message;
using testing_support::ProcessResult;
using testing_support::read_host_file;

constexpr std::uint16_t bbs_record_size = 1024;
constexpr std::size_t first_slot = 174;  // the data file's header area: 3 records of 58 bytes
constexpr std::uint8_t delete_mark = 0xFF;

const char* const call_kinds[] = {"open", "read", "write", "seek", "close", "delete", "reserve", "sync", "rename", "owner", "link"};


std::string padded(const std::string& text, int width) {
  char b[40];
  std::snprintf(b, sizeof b, "%-*s", width, text.c_str());
  return b;
}

bool qualifies(const std::string& phone) { return phone.size() == 12 && phone[0] != ' '; }

// Three hundred users, most of them added; every twentieth repeats an earlier
// name and every thirtieth an earlier first number, and some have no usable
// second number.
std::vector<User> fixture_users() {
  std::vector<User> users;
  for (int i = 0; i < 300; ++i) {
    char name[32], p1[16], p2[16];
    std::snprintf(name, sizeof name, "CALLER %04d", i % 20 == 7 && i > 10 ? i - 5 : i);
    std::snprintf(p1, sizeof p1, "503-555-%04d", i % 30 == 11 ? i - 3 : i);
    std::snprintf(p2, sizeof p2, "206-555-%04d", i);
    users.push_back({name, p1, i % 4 == 0 ? "" : p2});
  }
  users.push_back({"NO NUMBER", "", "206-555-9000"});
  return users;
}

// What a clean run leaves: worked out here, independently of the builder.
struct Outcome {
  int added = 0;
  std::string log;
  std::set<std::string> log_lines;             // without the CR LF
  std::map<std::string, UserRecordBytes> records;  // by the padded name
  // Every qualifying user's record: after a user could not be stored, a
  // later user of the same name or number is stored in its place.
  std::set<UserRecordBytes> candidates;
};

void merge(const std::vector<User>& users, Outcome& db) {
  std::map<std::string, std::string> by_phone1, by_phone2;
  for (const auto& [name, record] : db.records) {
    by_phone1[std::string(reinterpret_cast<const char*>(record.data() + user_phone1_offset), 13)] = name;
    by_phone2[std::string(reinterpret_cast<const char*>(record.data() + user_phone2_offset), 13)] = name;
  }
  db.added = 0;
  db.log.clear();
  for (User u : users) {
    if (!qualifies(u.phone1)) continue;
    if (!qualifies(u.phone2)) u.phone2 = u.phone1;
    const std::string n = padded(u.name, 25), p1 = padded(u.phone1, 13), p2 = padded(u.phone2, 13);
    db.candidates.insert(make_user_record(u.name, u.phone1, u.phone2));
    std::string line;
    if (db.records.count(n)) {
      line = "User " + n + " Already in Data Base";
    } else if (by_phone1.count(p1)) {
      line = "User: " + n + " Dup Numbers with  " + by_phone1[p1];
    } else if (by_phone2.count(p2)) {
      line = "User: " + n + " Dup Numbers with  " + by_phone2[p2];
    } else {
      db.records[n] = make_user_record(u.name, u.phone1, u.phone2);
      by_phone1[p1] = n;
      by_phone2[p2] = n;
      ++db.added;
      continue;
    }
    db.log += line + "\r\n";
    db.log_lines.insert(line);
  }
}

std::map<std::string, long> call_counts(const std::string& text) {
  std::map<std::string, long> counts;
  std::istringstream in(text);
  std::string kind;
  long n = 0;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

// The k of one kind to fail. Every k up to 64, and beyond that a fixed
// stride that visits about 128 more spread over the run (the stride is odd,
// so it does not keep landing on the same call of a repeating pattern), and
// the last 8: a run makes thousands of seeks, each its own process run, and
// the seeks of one merge repeat the same few patterns user after user.
std::vector<long> calls_to_fail(long count) {
  constexpr long every_up_to = 64, spread = 128, last = 8;
  std::vector<long> ks;
  for (long k = 1; k <= count && k <= every_up_to; ++k) ks.push_back(k);
  if (count > every_up_to) {
    long stride = std::max(1L, (count - every_up_to) / spread) | 1;
    for (long k = every_up_to + stride; k <= count - last; k += stride) ks.push_back(k);
    for (long k = std::max(every_up_to + 1, count - last + 1); k <= count; ++k) ks.push_back(k);
  }
  return ks;
}

// A failed write comes as a full disk, a write cut short, or an I/O error in
// turn; a reserve of disk space as a full disk; every other call fails with
// an I/O error.
std::string fault_text(const std::string& kind, long k) {
  static const char* const write_failures[] = {"nospace", "short", "eio"};
  const char* failure = kind == "write" ? write_failures[k % 3] : kind == "reserve" ? "nospace" : "eio";
  return kind + ":" + std::to_string(k) + ":" + failure;
}

enum class Database { absent, refused, sound };

class ZkbuildFaults : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;
  std::vector<User> users = fixture_users();

  void make_bbs() {
    fs::remove_all("DATA");
    fs::create_directories("DATA");
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", "DATA\\")));
    ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, users));
  }

  // Opens what the run left through the keyed file manager and checks it.
  Database check_database(const Outcome& want, bool complete) {
    if (!fs::exists("DATA/ZKUSER.DAT")) return Database::absent;
    const std::string raw = read_host_file("DATA/ZKUSER.DAT");
    EXPECT_EQ(userdb::start_user_manager(), 0);
    userdb::UserDatabase db("DATA\\");
    if (!userdb::open_user_database(db)) {
      EXPECT_NE(isam::isam_error, 0);
      isam::close_all_files();
      return Database::refused;
    }
    for (std::int16_t key : {name_key, phone1_key, phone2_key}) {
      isam::VerifyReport report;
      EXPECT_TRUE(isam::verify_index(key, report))
          << "index " << key << " node " << report.node_pos << " slot " << report.slot << ": " << report.problem;
    }
    std::uint32_t logical_end = 0;
    for (int i = 3; i >= 0; --i) logical_end = logical_end << 8 | static_cast<std::uint8_t>(raw[28 + i]);
    std::set<std::string> stored;
    for (std::size_t pos = first_slot; pos + user_record_size <= raw.size() && pos + user_record_size <= logical_end + 1u;
         pos += user_record_size) {
      if (static_cast<std::uint8_t>(raw[pos]) == delete_mark) continue;
      UserRecordBytes record;
      std::memcpy(record.data(), raw.data() + pos, record.size());
      const std::string name = record_name(record).substr(0, 25);
      if (complete) {
        auto it = want.records.find(name);
        EXPECT_TRUE(it != want.records.end() && it->second == record) << "a record no clean run stores, at " << pos;
      } else {
        EXPECT_TRUE(want.candidates.count(record)) << "a record of no user, at " << pos;
      }
      EXPECT_TRUE(stored.insert(name).second) << name << " stored twice";
      for (auto [key, offset] : {std::pair{name_key, user_name_offset}, std::pair{phone1_key, user_phone1_offset},
                                 std::pair{phone2_key, user_phone2_offset}}) {
        UserRecordBytes found{};
        EXPECT_EQ(isam::fetch_equal(key, record.data() + offset, found.data()), 0) << name << " by key " << key;
        EXPECT_EQ(found, record) << name << " by key " << key;
      }
    }
    if (complete) {
      EXPECT_EQ(stored.size(), want.records.size());
    }
    EXPECT_EQ(isam::close_all_files(), 0);
    return Database::sound;
  }

  // Whole CR LF lines, each a collision line of a clean run or a user the
  // database could not take.
  void check_log(const Outcome& want) {
    if (!fs::exists("DATA/BUILD.LOG")) return;
    const std::string log = read_host_file("DATA/BUILD.LOG");
    std::size_t start = 0;
    while (start < log.size()) {
      const std::size_t end = log.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << "a line cut short: " << log.substr(start, 80);
      const std::string line = log.substr(start, end - start);
      char name[32] = {};
      int code = 0, file = 0;
      const bool not_added = std::sscanf(line.c_str(), "User %25c not added: error %d on file %d", name, &code, &file) == 3;
      EXPECT_TRUE(want.log_lines.count(line) || not_added) << line.substr(0, 120);
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      start = end + 2;
    }
  }

  // Runs every chosen fault of every kind over the directory `start_from`.
  void run_fault_matrix(const fs::path& start_from, const Outcome& want) {
    const std::string counts_file = (fs::current_path() / "counts").string();
    auto restore = [&] {
      fs::remove_all("DATA");
      fs::copy(start_from, "DATA", fs::copy_options::recursive);
    };
    restore();
    ProcessResult clean = testing_support::run_process(ZKBUILD_FAULTS_PATH, {}, {{"ZK_FAULT_COUNTS", counts_file}});
    ASSERT_EQ(clean.status, 0) << clean.out;
    ASSERT_EQ(clean.out, count_message(want.added));
    const std::map<std::string, long> counts = call_counts(read_host_file(counts_file));
    ASSERT_EQ(counts.size(), std::size(call_kinds));

    for (const char* kind : call_kinds) {
      for (long k : calls_to_fail(counts.at(kind))) {
        const std::string fault = fault_text(kind, k);
        SCOPED_TRACE(fault);
        restore();
        ProcessResult r = testing_support::run_process(ZKBUILD_FAULTS_PATH, {}, {{"ZK_FAULT", fault}});
        if (r.status == 0) {
          EXPECT_EQ(r.out, count_message(want.added));
          const std::string log = fs::exists("DATA/BUILD.LOG") ? read_host_file("DATA/BUILD.LOG") : "";
          EXPECT_TRUE(log == want.log) << "BUILD.LOG of " << log.size() << " bytes, not the " << want.log.size()
                                       << " of a clean run";
          EXPECT_EQ(check_database(want, true), Database::sound);
        } else {
          EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << ": " << r.out;
          // Something beside the count says what went wrong.
          std::string rest = r.out;
          if (const std::size_t at = rest.rfind(" Records merged from ALLUSERS.DAT"); at != std::string::npos) {
            rest.erase(rest.find_last_of('\n', at) == std::string::npos ? 0 : rest.find_last_of('\n', at) + 1);
          }
          EXPECT_NE(rest, "") << "status " << r.status << " with only the count: " << r.out;
          const Database db = check_database(want, false);
          if (std::string(kind) == "reserve") {
            // A full disk found where space is reserved stops the merge
            // before anything is half written: the database opens, and the
            // user in hand is the last line of BUILD.LOG. (A database not
            // yet made when the disk filled is not one.)
            if (r.out.find("Records merged") != std::string::npos) {
              EXPECT_NE(db, Database::refused);
              EXPECT_NE(r.out.find("The disk is full: the merge stopped there\n"), std::string::npos) << r.out;
              const std::string log = fs::exists("DATA/BUILD.LOG") ? read_host_file("DATA/BUILD.LOG") : "";
              const std::size_t last = log.rfind("\r\n", log.size() >= 2 ? log.size() - 3 : 0);
              const std::string last_line = log.substr(last == std::string::npos ? 0 : last + 2);
              EXPECT_NE(last_line.find(" not added: error 37 on file "), std::string::npos) << last_line;
            }
          }
        }
        check_log(want);
        if (HasFatalFailure()) return;
      }
    }
  }
};

TEST_F(ZkbuildFaults, FirstRunOnAFailingDisk) {
  make_bbs();
  fs::rename("DATA", "start");
  Outcome want;
  merge(users, want);
  ASSERT_GT(want.added, 250);
  ASSERT_NE(want.log, "");
  run_fault_matrix("start", want);
}

TEST_F(ZkbuildFaults, SecondRunOnAFailingDisk) {
  make_bbs();
  ProcessResult first = testing_support::run_process(ZKBUILD_PATH);
  ASSERT_EQ(first.status, 0) << first.out;
  fs::rename("DATA", "start");
  Outcome want;
  merge(users, want);
  merge(users, want);
  ASSERT_EQ(want.added, 0);
  run_fault_matrix("start", want);
}

// Found by fuzzing: a BBS name whose first byte is 255 made a record that
// begins with the delete mark, which the database takes for a free slot.
// Such a user is logged and left out; the rest are stored.
TEST_F(ZkbuildFaults, NameBeginningWithTheDeleteMarkIsLeftOut) {
  users = {{"\xff" "FF NAME", "503-555-0001", ""}, {"PLAIN NAME", "503-555-0002", ""}};
  make_bbs();
  ProcessResult r = testing_support::run_process(ZKBUILD_PATH);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, count_message(1));
  EXPECT_EQ(read_host_file("DATA/BUILD.LOG"), "User " + padded(users[0].name, 25) +
                                                  " not added: a name that begins with character 255 cannot be stored\r\n");
  Outcome want;
  merge({users[1]}, want);
  EXPECT_EQ(check_database(want, true), Database::sound);
}

// The same faults one call at a time, on the readers and the log directly.
TEST(ScanOnAFailingDisk, ReadOrSeekErrorsAreNeverTheEndOfTheFile) {
  testing_support::ScratchDir dir;
  ASSERT_TRUE(bbs_writer::write_allusers("ALLUSERS.DAT", bbs_record_size, fixture_users()));
  using dos::fault::Call;
  // A refused seek to the size or to the first record: the scan does not start.
  for (long k : {1L, 2L}) {
    BbsUserFile file;
    dos::fault::arm(Call::seek, k, dos::fault::Failure::io_error);
    EXPECT_EQ(open_bbs_users("ALLUSERS.DAT", file), UsersStatus::cannot_open) << "seek " << k;
    dos::fault::disarm();
  }
  // A refused read part-way: the scan ends, and says that it did not reach the end.
  BbsUserFile file;
  ASSERT_EQ(open_bbs_users("ALLUSERS.DAT", file), UsersStatus::ok);
  dos::fault::arm(Call::read, 3, dos::fault::Failure::io_error);
  BbsUser user;
  std::size_t users = 0;
  while (next_bbs_user(file, user)) ++users;
  dos::fault::disarm();
  EXPECT_LT(users, fixture_users().size());
  EXPECT_TRUE(file.read_failed);
  close_bbs_users(file);
  // At the true end, no failure.
  ASSERT_EQ(open_bbs_users("ALLUSERS.DAT", file), UsersStatus::ok);
  users = 0;
  while (next_bbs_user(file, user)) ++users;
  EXPECT_EQ(users, fixture_users().size());
  EXPECT_FALSE(file.read_failed);
  close_bbs_users(file);
}

TEST(LogOnAFailingDisk, AFailedWriteLeavesOnlyWholeLines) {
  for (auto failure : {dos::fault::Failure::no_space, dos::fault::Failure::io_error,
                       dos::fault::Failure::short_write}) {
    testing_support::ScratchDir dir;
    ASSERT_TRUE(open_duplicate_log("BUILD.LOG"));
    dos::fault::arm(dos::fault::Call::write, 2, failure);
    std::string all;
    for (int i = 0; i < 1000; ++i) {
      // Lines of differing lengths, so no cut falls on a line end by chance.
      const std::string line = "User CALLER " + std::to_string(i * 7919 % 100003) + " Already in Data Base";
      log_line(line);
      all += line + "\r\n";
    }
    EXPECT_FALSE(close_duplicate_log());
    dos::fault::disarm();
    const std::string log = read_host_file("BUILD.LOG");
    EXPECT_GT(log.size(), 0u);
    EXPECT_LT(log.size(), all.size());
    EXPECT_EQ(all.compare(0, log.size(), log), 0);  // a front part of what was logged...
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");   // ...ending at a line end
  }
}

}  // namespace
}  // namespace builder
