// zkdb check and repair run as processes over databases zkbuild made,
// damaged where the door and zkbuild meet the damage next: many records set
// aside (check's report summed up past 20 of a kind, and the free chain the
// door and zkbuild walk after their slots are freed), a key of all blanks,
// dummylok.dat; and the repair's own steps seen through the fault switch: a
// new file is on the disk before its name goes over the old one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "zkdb/process_test_board.h"

namespace zkdb_test {
namespace {


constexpr const char* database_names[] = {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"};

// The three files of the database in DATA, by name.
std::map<std::string, std::string> database_files() {
  std::map<std::string, std::string> files;
  for (const char* name : database_names) files[name] = read_host_file(fs::path("DATA") / name);
  return files;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

std::size_t slot_position(std::size_t slot) { return first_slot + slot * record_length; }

std::string trimmed_name(const std::string& record) {
  std::string name = record.substr(0, 25);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The free chain of a data file as the door walks it: from the header's
// free_head (offset 24), each slot's delete mark 0xFF and the link in its
// bytes 1..4, to a link of 0. Stops at a slot without its mark, or after
// more links than the file has slots (a loop).
std::vector<std::size_t> free_chain(const std::string& dat) {
  std::vector<std::size_t> chain;
  for (std::size_t at = u32_at(dat, 24); at != 0 && chain.size() <= dat.size() / record_length; at = u32_at(dat, at + 1)) {
    if (at + record_length > dat.size() || static_cast<std::uint8_t>(dat[at]) != 0xFF) break;
    chain.push_back(at);
  }
  return chain;
}

class Repair : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;

  void make_database(const std::vector<User>& users) {
    ASSERT_TRUE(make_board(users));
    const Outcome r = run(ZKBUILD_PATH);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // zkbuild over the board with `more` users added to it.
  void merge(const std::vector<User>& more) {
    ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", bbs_record_size, more));
    const Outcome r = run(ZKBUILD_PATH);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.out, testing_support::count_message(static_cast<int>(more.size())));
  }
};

// Records that are no user's (a field without its NUL) and that no key
// names: check names them (the first 20, then one line that sums up the
// rest), the repair sets each aside in REPAIR.LOG and frees its slot. The
// freed slots are chained lowest first, the order in which the keyed file
// manager hands out the slots of a file it lengthens: the door and zkbuild
// take the head of the chain first, so they fill the lowest slot first.
TEST_F(Repair, RecordsSetAsideFreeTheirSlotsLowestFirst) {
  // An old index over a newer zkuser.dat: no key of it points at the newer
  // records' slots, so a record among them that is no user's leaves its
  // slot free.
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 5)));
  const std::string old_index = read_host_file("DATA/ZKUSER.IDX");
  ASSERT_NO_FATAL_FAILURE(merge(numbered(5, 25)));
  set_reserved_values("DATA/ZKUSER.DAT");
  std::string dat = read_host_file("DATA/ZKUSER.DAT");
  // Slots 5 to 28 lose the NUL of a field (their name, first or second
  // number) to a blank; slot 29 stays whole, so the freed slots lie inside
  // the file.
  constexpr std::size_t field_ends[] = {25, 39, 53};
  std::vector<std::size_t> spoiled;
  for (std::size_t slot = 5; slot <= 28; ++slot) {
    dat[slot_position(slot) + field_ends[slot % 3]] = ' ';
    spoiled.push_back(slot_position(slot));
  }
  write_host_file("DATA/ZKUSER.DAT", dat);
  write_host_file("DATA/ZKUSER.IDX", old_index);
  const auto records = live_records(dat);

  const auto before = testing_support::files_under();
  const Outcome c = zkdb({"check"});
  EXPECT_EQ(c.status, 1) << c.out << c.err;
  EXPECT_EQ(changed_files(before), "");
  const std::string why = " would be set aside: the record is not in a record's form (a field without its NUL, or all "
                          "zeros), and the index does not give all three keys of its slot\n";
  for (std::size_t i = 0; i < spoiled.size(); ++i) {
    const std::string label = "ZKUSER.DAT: the user at " + std::to_string(spoiled[i]) + " (\"";
    const std::size_t at = c.out.find(label);
    EXPECT_EQ(at != std::string::npos, i < 20) << spoiled[i] << "\n" << c.out;
    if (at != std::string::npos) {
      EXPECT_EQ(c.out.substr(c.out.find("\")", at) + 2, why.size()), why);
    }
  }
  // The summing-up follows the 20th line of its kind.
  const std::size_t sum = c.out.find("\nZKUSER.DAT: 4 more users would be set aside\n");
  ASSERT_NE(sum, std::string::npos) << c.out;
  const std::size_t line_before = c.out.rfind('\n', sum - 1) + 1;
  EXPECT_EQ(c.out.substr(line_before, sum - line_before).rfind("ZKUSER.DAT: the user at " + std::to_string(spoiled[19]) + " (", 0), 0u)
      << c.out;
  EXPECT_NE(c.out.find("0 users would be rebuilt from the index, 24 set aside in REPAIR.LOG, 6 kept as they are, of 30 users"),
            std::string::npos)
      << c.out;

  const Outcome r = zkdb({"repair"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("after the repair: sound: 6 users\nkept: 6 users as they were, at their slots\n"
                       "rebuilt from the index: 0 users\nset aside in REPAIR.LOG: 24 users\n30 users in all"),
            std::string::npos)
      << r.out;
  // REPAIR.LOG names every one of them, past the first 20 too.
  const std::string log = read_host_file("DATA/REPAIR.LOG");
  for (std::size_t pos : spoiled) EXPECT_NE(log.find("\nslot " + std::to_string(pos) + ": set aside: "), std::string::npos) << pos;
  std::size_t slot_lines = 0;
  for (std::size_t at = log.find("\nslot "); at != std::string::npos; at = log.find("\nslot ", at + 1)) ++slot_lines;
  EXPECT_EQ(slot_lines, spoiled.size()) << log;

  const std::string after = read_host_file("DATA/ZKUSER.DAT");
  for (std::size_t slot : {0, 1, 2, 3, 4, 29})
    EXPECT_EQ(after.substr(slot_position(slot), record_length), records.at(slot_position(slot))) << slot;
  EXPECT_EQ(u32_at(after, 20), 6u) << "entry_count";
  EXPECT_EQ(free_chain(after), spoiled);
  EXPECT_EQ(zkdb({"check"}).status, 0);

  // zkbuild takes the head of the chain for each user it merges: the lowest
  // freed slots, in the board's order (a board of the new users alone).
  ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, {}));
  ASSERT_NO_FATAL_FAILURE(merge(numbered(100, 3)));
  const auto merged = live_records(read_host_file("DATA/ZKUSER.DAT"));
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(merged.count(spoiled[i]), 1u) << spoiled[i];
    EXPECT_EQ(trimmed_name(merged.at(spoiled[i])), numbered_user(100 + static_cast<int>(i)).name);
  }
  EXPECT_EQ(free_chain(read_host_file("DATA/ZKUSER.DAT")), std::vector<std::size_t>(spoiled.begin() + 3, spoiled.end()));
}

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
}

// A key of nothing but blanks, its NUL's place included, is one no index
// may hold (the keyed file manager leaves such a key out): a damaged index
// that gives one for a slot whose record is no user's cannot bring that user
// back. Check names it, the repair sets it aside in REPAIR.LOG, its slot is
// freed, and every other user stays as it was.
TEST_F(Repair, AUserWithAnAllBlankKeyIsSetAside) {
  struct Case {
    const char* key;
    std::size_t leaf;        // the index's only node, a leaf, in zkuser.idx
    std::size_t field_end;   // the field's NUL in the record
    std::size_t key_length;  // the whole field, its NUL included
  };
  // Roots as a first run makes them: name 512, first number 1024, second
  // number 1536; the first entry of each (pointer, then key) is slot 0's.
  const Case cases[] = {{"name", 512, 25, 26}, {"first number", 1024, 39, 14}, {"second number", 1536, 53, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    testing_support::ScratchDir inner;
    ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 5)));
    set_reserved_values("DATA/ZKUSER.DAT");
    const std::size_t slot0 = slot_position(0);
    std::string idx = read_host_file("DATA/ZKUSER.IDX");
    constexpr std::size_t first_entry = 14;  // past the node's header
    ASSERT_EQ(u32_at(idx, c.leaf + first_entry), slot0);
    idx.replace(c.leaf + first_entry + 4, c.key_length, std::string(c.key_length, ' '));
    write_host_file("DATA/ZKUSER.IDX", idx);
    std::string dat = read_host_file("DATA/ZKUSER.DAT");
    dat[slot0 + c.field_end] = ' ';  // a field without its NUL: no user's record
    write_host_file("DATA/ZKUSER.DAT", dat);
    const auto records = live_records(dat);

    const auto before = testing_support::files_under();
    const Outcome check = zkdb({"check"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_EQ(changed_files(before), "");
    const std::string why = "cannot be keyed: its " + std::string(c.key) + " is all blanks";
    const std::size_t named = check.out.find("ZKUSER.DAT: the user at " + std::to_string(slot0) + " (");
    ASSERT_NE(named, std::string::npos) << check.out;
    EXPECT_NE(check.out.find(") would be set aside: " + why + "\n", named), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("0 users would be rebuilt from the index, 1 set aside in REPAIR.LOG, 4 kept as they are, of 5 users"),
              std::string::npos)
        << check.out;

    const Outcome r = zkdb({"repair"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("after the repair: sound: 4 users\nkept: 4 users as they were, at their slots\n"
                         "rebuilt from the index: 0 users\nset aside in REPAIR.LOG: 1 user\n5 users in all"),
              std::string::npos)
        << r.out;
    const std::string log = read_host_file("DATA/REPAIR.LOG");
    const std::size_t logged = log.find("\nslot " + std::to_string(slot0) + ": set aside: ");
    ASSERT_NE(logged, std::string::npos) << log;
    EXPECT_NE(log.find(why + "; bytes found at the slot: ", logged), std::string::npos) << log;
    const std::string after = read_host_file("DATA/ZKUSER.DAT");
    for (std::size_t slot = 1; slot < 5; ++slot)
      EXPECT_EQ(after.substr(slot_position(slot), record_length), records.at(slot_position(slot))) << slot;
    EXPECT_EQ(free_chain(after), std::vector<std::size_t>{slot0});
  }
}

// dummylok.dat left unsound (marked changed by a killed run, its header's
// counts and chain off) keeps every record it holds under a sound header,
// the one the keyed file manager would keep for those records; the users
// keep every byte and their index is as it was; zkbuild opens the database
// again.
TEST_F(Repair, DamagedDummylokKeepsItsRecordsUnderASoundHeader) {
  struct Case {
    const char* name;
    std::uint32_t records;  // 128-byte records another program left in it
  };
  for (const Case c : {Case{"empty", 0}, Case{"holding records", 3}}) {
    SCOPED_TRACE(c.name);
    testing_support::ScratchDir inner;
    ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 20)));
    set_reserved_values("DATA/ZKUSER.DAT");
    constexpr std::size_t lok_record = 128, lok_first = 128;  // header area of one record's length
    std::string lok = read_host_file("DATA/DUMMYLOK.DAT");
    ASSERT_EQ(lok.size(), lok_first);
    for (std::uint32_t i = 0; i < c.records; ++i)
      lok += std::string(100, static_cast<char>('A' + i)) + std::string(lok_record - 100, '\0');
    // What the manager keeps for these records: counted, no free slot, the
    // ends at the last record, a serial number issued for each.
    std::string sound = lok;
    put_u32(sound, 20, c.records);
    put_u32(sound, 28, static_cast<std::uint32_t>(lok.size() - 1));
    put_u32(sound, 32, static_cast<std::uint32_t>(lok.size() - 1));
    put_u32(sound, 36, c.records);
    std::string damaged = sound;
    damaged[16] = static_cast<char>(0xFF);  // left changed
    put_u32(damaged, 20, c.records + 6);    // entry_count
    put_u32(damaged, 24, 300);              // free_head off the slot grid
    write_host_file("DATA/DUMMYLOK.DAT", damaged);
    const std::string dat = read_host_file("DATA/ZKUSER.DAT"), idx = read_host_file("DATA/ZKUSER.IDX");

    const Outcome check = zkdb({"check"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_NE(check.out.find("DUMMYLOK.DAT: left changed by a run that did not finish (update flag 0xFF)\n"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("DUMMYLOK.DAT: the header counts " + std::to_string(c.records + 6) +
                             " records in use; the slots hold " + std::to_string(c.records) + "\n"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("DUMMYLOK.DAT: the free chain leads to 300, which is not a record slot\n"), std::string::npos)
        << check.out;
    const Outcome refused = run(ZKBUILD_PATH);
    EXPECT_EQ(refused.out, "Open error 14 on file 0\n");

    const Outcome r = zkdb({"repair"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("DUMMYLOK.DAT: " + std::to_string(c.records) + " records kept under a sound header\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("after the repair: sound: 20 users\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_host_file("DATA/DUMMYLOK.DAT"), sound);
    EXPECT_TRUE(live_records(read_host_file("DATA/ZKUSER.DAT")) == live_records(dat));
    EXPECT_EQ(read_host_file("DATA/ZKUSER.IDX"), idx);
    std::string backup;
    for (const auto& e : fs::directory_iterator("DATA"))
      if (e.path().filename().string().rfind("DUMMYLOK.DAT.bak-", 0) == 0) backup = e.path().string();
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(read_host_file(backup), damaged);
    EXPECT_EQ(zkdb({"check"}).out, "sound: 20 users\n");
    const Outcome merged = run(ZKBUILD_PATH);
    EXPECT_EQ(merged.status, 0) << merged.out << merged.err;
    EXPECT_EQ(merged.out, testing_support::count_message(0));
  }
}

// The count of host calls of each kind a run of zkdb_faults made, by kind.

// Each new file reaches the disk before its name goes over the old one: a
// sync that fails leaves the file it was for under its old bytes, and the
// repair says which file it could not put in place; the files put in place
// before it are whole new ones. Every sync of a repair of all three files
// fails in turn.
TEST_F(Repair, ANewFileIsOnTheDiskBeforeItTakesTheOldOnesName) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(0, 20)));
  set_reserved_values("DATA/ZKUSER.DAT");
  for (const char* name : database_names) {
    std::string bytes = read_host_file(fs::path("DATA") / name);
    bytes[16] = static_cast<char>(0xFF);  // left changed by a killed run
    write_host_file(fs::path("DATA") / name, bytes);
  }
  const auto start = testing_support::files_under("DATA");
  auto put_back = [&] {
    fs::remove_all("DATA");
    fs::create_directories("DATA");
    for (const auto& [name, bytes] : start) write_host_file(fs::path("DATA") / name, bytes);
  };
  const auto old_files = database_files();
  const long syncs = call_counts({"repair"}).at("sync");
  const auto new_files = database_files();
  for (const char* name : database_names) ASSERT_NE(new_files.at(name), old_files.at(name)) << name;
  ASSERT_GE(syncs, 6);

  // The file a failed step was for, as the repair names it ("... could not
  // be put in place of DATA\\zkuser.idx (...)"), in capitals; empty when the
  // line names none.
  auto named_file = [](const std::string& out) {
    const std::string words = "could not be put in place of ";
    const std::size_t at = out.find(words);
    if (at == std::string::npos) return std::string();
    const std::size_t from = out.rfind('\\', out.find(" (", at)) + 1;
    std::string name = out.substr(from, out.find(" (", at) - from);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name;
  };
  std::set<std::string> failed_on_the_disk;
  for (long k = 1; k <= syncs; ++k) {
    SCOPED_TRACE("sync " + std::to_string(k) + " fails");
    put_back();
    const Outcome r = run(ZKDB_FAULTS_PATH, {"repair"}, {{"ZK_FAULT", "sync:" + std::to_string(k)}});
    const auto now = database_files();
    if (r.status == 0) {
      // The folder's sync after a rename: the new file is in place, and
      // the repair says the folder could not be written to the disk.
      EXPECT_TRUE(now == new_files) << r.out;
      EXPECT_NE(r.out.find(" is in place, but the folder of "), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    const std::string failed = named_file(r.out);
    if (r.out.find("; nothing was changed") != std::string::npos) {
      EXPECT_TRUE(now == old_files) << r.out;
    } else {
      ASSERT_FALSE(failed.empty()) << r.out;
      EXPECT_NE(r.out.find("; the files put in place before it are whole"), std::string::npos) << r.out;
    }
    if (!failed.empty()) {
      EXPECT_EQ(now.at(failed), old_files.at(failed)) << failed << " was put in place though the repair failed\n" << r.out;
      if (r.out.find("(the new " + failed + " cannot be written to the disk") != std::string::npos)
        failed_on_the_disk.insert(failed);
    }
    for (const char* name : database_names)
      EXPECT_TRUE(now.at(name) == old_files.at(name) || now.at(name) == new_files.at(name)) << name << " is neither";
    // A repair then mends the files as it would have. Where the new index
    // and dummylok.dat went in before the failure, the old zkuser.dat beside
    // them is sound but for its update flag: it keeps its bytes, the flag
    // cleared, and holds every record the first repair would have written.
    const Outcome again = zkdb({"repair"});
    EXPECT_EQ(again.status, 0) << again.out;
    const auto mended = database_files();
    for (const char* name : database_names) {
      if (mended.at(name) == new_files.at(name)) continue;
      EXPECT_EQ(std::string(name), "ZKUSER.DAT") << again.out;
      std::string unmarked = old_files.at(name);
      unmarked[16] = 0;
      EXPECT_EQ(mended.at(name), unmarked) << again.out;
      EXPECT_EQ(live_records(mended.at(name)), live_records(new_files.at(name)));
    }
  }
  // The sync of each new file was among those that failed.
  EXPECT_EQ(failed_on_the_disk, (std::set<std::string>{"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"}));
}

}  // namespace
}  // namespace zkdb_test
