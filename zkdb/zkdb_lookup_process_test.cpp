// zkdb's commands that look without the full check, run as processes over
// databases zkbuild made: find through the indexes, stat from the headers
// and the index walks, list after its quick check (key order for a sound
// database, slot order when the counts or the index disagree), and the
// line each start-up failure leaves on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "tools/bbs_writer.h"
#include "tools/process_test_support.h"

namespace {

namespace fs = std::filesystem;
using bbs_writer::User;
using testing_support::read_host_file;
using testing_support::write_host_file;
using Outcome = testing_support::ProcessOutputs;

// Where the first record slot of zkuser.dat starts; listing_of walks the slots from here in steps
// of record_length, reading only whole slots.
constexpr std::size_t first_slot = 174;
constexpr std::size_t record_length = 58;

// Runs the zkdb binary at ZKDB_PATH with `args`, keeping its exit status, standard output and
// standard error apart, so each test can compare all three exactly.
Outcome zkdb(const std::vector<std::string>& args) { return testing_support::run_process_with_stderr(ZKDB_PATH, args); }

// `count` users whose phone numbers follow board order while their names do not: 7919 is prime, so
// for any count it does not divide, the names are 0 to count-1 each once. With count 20, user 1 on
// the board is CALLER 0000019, since 7919 % 20 = 19.
std::vector<User> numbered(int count) {
  std::vector<User> users;
  for (int i = 0; i < count; ++i) {
    char name[32], p1[16], p2[16];
    std::snprintf(name, sizeof name, "CALLER %07d", (i * 7919) % count);  // not in name order on the board
    std::snprintf(p1, sizeof p1, "503-555-%04d", i);
    std::snprintf(p2, sizeof p2, "206-666-%04d", i);
    users.push_back({name, p1, p2});
  }
  return users;
}

// Overwrites `bytes.size()` bytes of the file at `at` in place. Bytes running past the end make
// the file longer, and an `at` past the end throws.
void poke(const fs::path& p, std::size_t at, const std::string& bytes) {
  std::string all = read_host_file(p);
  all.replace(at, bytes.size(), bytes);
  write_host_file(p, all);
}

// Reads four bytes at `at` with the lowest byte first: the loop shifts in byte at+3 first and byte
// at last. Bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t header_u32(const std::string& file, std::size_t at) {
  std::uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = v << 8 | static_cast<std::uint8_t>(file[at + static_cast<std::size_t>(b)]);
  return v;
}

// The lines `list` gives for the records of zkuser.dat, in slot order or
// (sorted_by >= 0) in the order of the field at that offset.
std::string listing_of(const std::string& dat, int sorted_by) {
  std::vector<std::string> records;
  // Only whole slots are read; a slot whose first byte is 0xFF is skipped as a free one, as list
  // skips it.
  for (std::size_t at = first_slot; at + record_length <= dat.size(); at += record_length)
    if (static_cast<std::uint8_t>(dat[at]) != 0xFF) records.push_back(dat.substr(at, record_length));
  if (sorted_by >= 0)
    std::sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
      // Compares 14 bytes from the field's offset. The names numbered() makes are exactly 14
      // characters ("CALLER 0000000"), so the name order is decided by the whole name.
      return a.compare(static_cast<std::size_t>(sorted_by), 14, b, static_cast<std::size_t>(sorted_by), 14) < 0;
    });
  std::string out;
  for (const std::string& r : records) {
    // A field's text ends at its first NUL, and trailing spaces are dropped, as list prints it.
    auto text = [&](std::size_t at, std::size_t width) {
      std::string t = r.substr(at, width);
      t = t.substr(0, t.find('\0'));
      while (!t.empty() && t.back() == ' ') t.pop_back();
      return t;
    };
    char line[100];
    // Name, first number, second number and the `reserved` value read from offset 54 of the
    // record, each padded to list's widths.
    std::snprintf(line, sizeof line, "%-25s  %-13s  %-13s  %10u\n", text(0, 25).c_str(), text(26, 13).c_str(),
                  text(40, 13).c_str(), header_u32(r, 54));
    out += line;
  }
  return out;
}

class ZkdbLookup : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;

  // Builds a board whose MAKEWILD.DAT names DATA as the data directory, then lets zkbuild make the
  // database from ALLUSERS.DAT. A failed ASSERT here only returns from this helper, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE.
  void make_database(const std::vector<User>& users) {
    fs::create_directories("DATA");
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", "DATA\\")));
    ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", 108, users));
    ASSERT_EQ(testing_support::run_process(ZKBUILD_PATH).status, 0);
  }
  // The line `list` gives for the user whose line holds `text`.
  std::string list_line(const std::string& text, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string all = zkdb(args).out;
    // Takes the first occurrence only. When the text is missing, a placeholder is returned that no
    // real output can equal, so the comparison fails and shows the text.
    const std::size_t at = all.find(text);
    if (at == std::string::npos) return "(not listed: " + text + ")";
    // When the match is on the first line, rfind gives npos, and npos + 1 wraps to 0, the start of
    // the output.
    const std::size_t start = all.rfind('\n', at) + 1;
    return all.substr(start, all.find('\n', at) + 1 - start);
  }
};

TEST_F(ZkdbLookup, FindLooksUpNamesAndNumbersThroughTheIndexes) {
  make_database({{"SMITH, JOHN", "503-555-0001", "503-555-0001"},
                 {"BACK\\SLASH \xb0\x9b", "503-555-0004", "206-555-0004"},
                 {"ABCDEFGHIJKLMNOPQRSTUVWXY", "503-555-0005", "206-555-0005"},
                 {"ALICE", "999-555-0006", "106-555-0006"}});
  // The expected lines come from list itself, so find must print each user exactly as list does.
  const std::string smith = list_line("SMITH"), back = list_line("BACK"), alice = list_line("ALICE");
  struct Case {
    std::vector<std::string> texts;
    int status;
    std::string out;
    std::string err;
  };
  // A text that names nobody sets status 1 and costs one line on standard error; the users the
  // other texts name are still printed, in the order the texts were given.
  const Case cases[] = {
      {{"SMITH, JOHN"}, 0, smith, ""},
      {{"503-555-0001"}, 0, smith, ""},  // both its numbers: one line
      {{"206-555-0004"}, 0, back, ""},
      {{"BACK\\\\SLASH \\xB0\\x9B"}, 0, back, ""},  // as list writes it
      {{"BACK\\\\SLASH \\xb0\\x9b"}, 0, back, ""},
      {{"ALICE", "NOBODY", "999-555-0006"}, 1, alice, "zkdb: NOBODY: no user has that name or number\n"},
      {{"ALIC"}, 1, "", "zkdb: ALIC: no user has that name or number\n"},
      // One character more than the field: cut to fit it would be found.
      {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, 1, "",
       "zkdb: ABCDEFGHIJKLMNOPQRSTUVWXYZ: no user has that name or number (it is longer than a name, 25 characters)\n"},
      {{"503-555-00011"}, 1, "", "zkdb: 503-555-00011: no user has that name or number\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts.front());
    std::vector<std::string> args = {"find"};
    args.insert(args.end(), c.texts.begin(), c.texts.end());
    Outcome r = zkdb(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // CSV output begins with its header and ends lines with CR LF. The users come in the order of
  // the texts, ALICE (found by her second number) before SMITH, each as list --csv prints them.
  Outcome csv = zkdb({"find", "--csv", "106-555-0006", "SMITH, JOHN"});
  EXPECT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out, "name,phone1,phone2,reserved\r\n" + list_line("ALICE", {"--csv"}) + list_line("SMITH", {"--csv"}));
  // A text with an escape find cannot read, no text at all, or --order given to find is refused
  // with the command-line status 64.
  Outcome bad = zkdb({"find", "A\\q"});
  EXPECT_EQ(bad.status, 64);
  EXPECT_EQ(zkdb({"find"}).status, 64);
  EXPECT_EQ(zkdb({"find", "--order", "phone1", "ALICE"}).status, 64);
}

TEST_F(ZkdbLookup, StatGivesTheFiguresOfTheFiles) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(300)));
  // A user removed, then the files left changed as by a killed run: the
  // repair keeps the free slot and the old files as backups.
  ASSERT_EQ(zkdb({"remove", "CALLER 0000009"}).status, 0);
  // Sets byte 16 of zkuser.dat to 0xFF, the update flag the other tests read, so the repair below
  // runs, keeps the old files as backups and keeps the slot the removal freed.
  poke("DATA/ZKUSER.DAT", 16, std::string(1, '\xFF'));
  ASSERT_EQ(zkdb({"repair"}).status, 0);
  write_host_file("DATA/zkuser.idx.bak-20240101-000000.1", std::string(24, 'x'));
  // The lowercase backup written above fails the upper-case prefix tests in the loop, so its 24
  // bytes are counted in advance. stat's "2 backups" for ZKUSER.IDX shows it finds backups
  // whatever their case.
  std::uint64_t dat_backups = 0, idx_backups = 24;
  for (const auto& e : fs::directory_iterator("DATA")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("ZKUSER.DAT.bak-")) dat_backups += e.file_size();
    if (name.starts_with("ZKUSER.IDX.bak-")) idx_backups += e.file_size();
  }
  const std::string dat = read_host_file("DATA/ZKUSER.DAT"), idx = read_host_file("DATA/ZKUSER.IDX");
  Outcome r = zkdb({"stat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 300 users less the one removed; the logical ends are the values at offset 28 of each file's
  // own header.
  const std::string files = "users: 299\nfree slots: 1\n"
                            "ZKUSER.DAT: " + std::to_string(dat.size()) + " bytes, logical end " +
                            std::to_string(header_u32(dat, 28)) + "; 1 backup (" + std::to_string(dat_backups) +
                            " bytes)\n"
                            "ZKUSER.IDX: " + std::to_string(idx.size()) + " bytes, logical end " +
                            std::to_string(header_u32(idx, 28)) + "; 2 backups (" + std::to_string(idx_backups) +
                            " bytes)\n"
                            "DUMMYLOK.DAT: 128 bytes, logical end 127; no backups\n";
  ASSERT_EQ(r.out.substr(0, files.size()), files);
  // Each index: 299 keys in nodes the index file holds, the leaves among them.
  const char* names[] = {"name", "first number", "second number"};
  std::size_t at = files.size(), nodes_total = 0;
  for (const char* name : names) {
    const std::string line = r.out.substr(at, r.out.find('\n', at) + 1 - at);
    at += line.size();
    unsigned keys = 0, depth = 0, nodes = 0, leaves = 0, full = 0;
    const std::string format = std::string(name) + " index: %u keys, depth %u, %u nodes (%u leaves), %u%% full\n";
    // sscanf must fill all five figures, or the line is not in the expected form.
    ASSERT_EQ(std::sscanf(line.c_str(), format.c_str(), &keys, &depth, &nodes, &leaves, &full), 5) << line;
    EXPECT_EQ(keys, 299u);
    EXPECT_GE(depth, 2u);
    EXPECT_LT(leaves, nodes);
    EXPECT_GT(full, 40u);
    EXPECT_LE(full, 100u);
    nodes_total += nodes;
  }
  // Nothing may follow the three index lines.
  EXPECT_EQ(at, r.out.size());
  // Every node of the file belongs to one of the three trees.
  EXPECT_EQ(nodes_total, (idx.size() - 512) / 512);
}

// A sound database lists in key order exactly as the full check's listing
// did; one whose counts or index disagree lists in slot order, with a note.
TEST_F(ZkdbLookup, ListChecksHeadersAndCountsAndFallsBackToSlotOrder) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(2000)));
  const std::string dat = read_host_file("DATA/ZKUSER.DAT");
  // The option names paired with the offsets of their fields, which listing_of sorts by.
  for (const auto& [option, offset] : {std::pair{"name", 0}, {"phone1", 26}, {"phone2", 40}}) {
    Outcome sound = zkdb({"list", "--order", option});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.out, listing_of(dat, offset)) << option;
    EXPECT_EQ(sound.err, "");
  }
  struct Damage {
    const char* name;
    const char* file;
    std::size_t at;
    std::string bytes;
    bool key_order;
    const char* note;
  };
  // Each damage is one poke, undone after its run. Only the data file's update flag keeps key
  // order; the other damages fall back to slot order. Each gives one note on standard error.
  const Damage damages[] = {
      {"data file count off", "DATA/ZKUSER.DAT", 20, std::string("\x01\x00", 2), false, "listed in slot order"},
      {"first number index count off", "DATA/ZKUSER.IDX", 64 + 20, std::string("\x01\x00", 2), false,
       "listed in slot order"},
      {"root off the node grid", "DATA/ZKUSER.IDX", 40, std::string("\x01\x02\x00\x00", 4), false, "listed in slot order"},
      {"root leading back to the header area", "DATA/ZKUSER.IDX", 40, std::string("\x00\x00\x00\x00", 4), false,
       "listed in slot order"},
      {"data file left changed", "DATA/ZKUSER.DAT", 16, "\xFF", true, "ZKUSER.DAT was left changed by a run"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string before = read_host_file(d.file);
    poke(d.file, d.at, d.bytes);
    Outcome r = zkdb({"list"});
    EXPECT_EQ(r.status, 0);
    // Offset 0 is name order, list's order when none is given; -1 keeps slot order.
    EXPECT_EQ(r.out, listing_of(dat, d.key_order ? 0 : -1));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(d.note), std::string::npos) << r.err;
    write_host_file(d.file, before);
  }
}

// Each start-up failure of zkdb names the file and the folder on standard
// error; standard output is what it was.
TEST_F(ZkdbLookup, StartFailuresNameTheFileAndTheFolder) {
  ASSERT_NO_FATAL_FAILURE(make_database(numbered(20)));
  const std::string here = fs::current_path().string();
  struct Case {
    const char* name;
    void (*damage)();
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"MAKEWILD.DAT missing", [] { fs::remove("MAKEWILD.DAT"); }, {"check"}, 2, "",
       "zkdb: no MAKEWILD.DAT in " + here + ": run zkdb from the Wildcat! directory, or give --data-dir DIR\n"},
      {"MAKEWILD.DAT unreadable", [] { fs::remove("MAKEWILD.DAT"); fs::create_directory("MAKEWILD.DAT"); }, {"list"}, 2, "",
       "zkdb: MAKEWILD.DAT in " + here + " cannot be read: give this user read access to it, or give --data-dir DIR\n"},
      {"data directory missing", [] {}, {"-d", "NOPE", "check"}, 2,
       "no zkuser.dat here: there is no database to look at\n",
       "zkdb: there is no folder NOPE: give --data-dir the folder that holds zkuser.dat\n"},
      {"index missing", [] { fs::remove("DATA/ZKUSER.IDX"); }, {"find", "X"}, 2, "",
       "zkdb: zkuser.idx is missing in " + here + "/DATA beside ZKUSER.DAT; run `zkdb repair` here to make it anew\n"},
      {"garbage index", [] { write_host_file("DATA/ZKUSER.IDX", std::string(2048, 'x')); }, {"find", "X"}, 2, "",
       "zkdb: ZKUSER.IDX in " + here + "/DATA is not a file of the door's database or is damaged (its header does "
       "not fit, or contradicts itself or the file: `zkdb check` here names how); run `zkdb repair` here: it keeps "
       "the old file beside the new\n"},
  };
  // Bytes of every file of the sound board, written back after each case so the next one starts
  // from it.
  const auto sound = testing_support::files_under();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    Outcome r = zkdb(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Put the board back as it was.
    if (fs::is_directory("MAKEWILD.DAT")) fs::remove("MAKEWILD.DAT");
    for (const auto& [path, bytes] : sound) write_host_file(path, bytes);
  }
}

TEST_F(ZkdbLookup, HelpFitsEightyColumns) {
  const std::string help = zkdb({"--help"}).out;
  ASSERT_NE(help.find("find"), std::string::npos);
  // Measures each line without its line end. Text after the last newline is not checked.
  for (std::size_t from = 0, end; (end = help.find('\n', from)) != std::string::npos; from = end + 1)
    EXPECT_LE(end - from, 80u) << help.substr(from, end - from);
}

}  // namespace
