// zkbuild and zkdb as processes over databases damaged where a set
// contradicts itself (issue 21, goals 1 and 6), each at the smallest size that
// shows it:
//   - a header word that contradicts the file or the other headers is refused
//     at open with 13, the hint naming `zkdb repair`, nothing written, and
//     `zkdb check` names the problem and never calls the set sound;
//   - two files whose names differ only in case stop every program but check
//     with one line naming both;
//   - a first run that fails removes the files it made, so the next run works;
//   - no reserve of disk space shows in a file's size, a run killed by
//     SIGKILL included, and one an older run left is cut by the next run that
//     opens the file for writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "tools/bbs_writer.h"
#include "tools/process_test_support.h"

namespace {

namespace fs = std::filesystem;
using bbs_writer::User;
using testing_support::count_message;
using testing_support::files_under;
using testing_support::ProcessOutputs;
using testing_support::read_host_file;
using testing_support::write_host_file;

constexpr std::uint16_t bbs_record_size = 108;
constexpr std::size_t first_slot = 174;  // the header area of 58-byte records
constexpr std::size_t record_length = 58;
constexpr std::size_t node_size = 512;

// Header fields (isam/disk_format.h), at their offsets in a 64-byte header.
constexpr std::size_t entry_count_at = 20;
constexpr std::size_t free_head_at = 24;
constexpr std::size_t logical_end_at = 28;
constexpr std::size_t physical_end_at = 32;
constexpr std::size_t root_at = 40;
constexpr std::size_t header_size = 64;

std::uint32_t u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

void put_u32(const std::string& path, std::size_t at, std::uint32_t v) {
  std::string bytes = read_host_file(path);
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
  write_host_file(path, bytes);
}

std::vector<User> numbered(int first, int count) {
  std::vector<User> users;
  for (int i = first; i < first + count; ++i) {
    char name[32], p1[16], p2[16];
    std::snprintf(name, sizeof name, "CALLER %04d", i);
    std::snprintf(p1, sizeof p1, "503-555-%04d", i);
    std::snprintf(p2, sizeof p2, "206-555-%04d", i);
    users.push_back({name, p1, p2});
  }
  return users;
}

ProcessOutputs zkbuild(const testing_support::Env& env = {}, const std::vector<std::string>& args = {}) {
  return testing_support::run_process_with_stderr(ZKBUILD_FAULTS_PATH, args, env);
}
ProcessOutputs zkdb(const std::vector<std::string>& args) { return testing_support::run_process_with_stderr(ZKDB_PATH, args); }

class DatabaseSafety : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch;
  std::string data = (fs::current_path() / "DATA").string();

  void make_board(const std::vector<User>& users) {
    fs::create_directories("DATA");
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", "DATA\\")));
    ASSERT_TRUE(bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, users));
  }
  // A board whose database zkbuild made with `users`.
  void make_database(const std::vector<User>& users) {
    make_board(users);
    const ProcessOutputs r = zkbuild();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  bool database_files_gone() const {
    for (const char* f : {"DATA/ZKUSER.DAT", "DATA/ZKUSER.IDX", "DATA/DUMMYLOK.DAT"})
      if (fs::exists(f)) return false;
    return true;
  }
};

std::string general_hint(const std::string& file, const std::string& folder) {
  return file + " in " + folder +
         " is not a file of the door's database or is damaged (its header does not fit, or contradicts itself or the "
         "file: `zkdb check` here names how); run `zkdb repair` here: it keeps the old file beside the new\n";
}

// One damaged header word (or a cut) at a time, over a database of three
// users: zkbuild refuses it at open with 13 on the file named, says what to
// do on standard error and writes nothing; zkdb check names the problem,
// never calls the set sound, and writes nothing either.
TEST_F(DatabaseSafety, SelfContradictingSetsAreRefusedAtOpen) {
  make_database(numbered(1, 3));
  const std::string dat = read_host_file("DATA/ZKUSER.DAT"), idx = read_host_file("DATA/ZKUSER.IDX");
  const std::uint32_t logical = u32(dat, logical_end_at), physical = u32(dat, physical_end_at);
  const std::uint32_t index_end = u32(idx, logical_end_at);
  ASSERT_EQ(logical, first_slot + 3 * record_length - 1);
  ASSERT_GT(physical, logical);  // the filler of the data file's extension
  ASSERT_EQ(u32(dat, entry_count_at), 3u);
  ASSERT_EQ(dat.size(), physical + 1u);
  fs::rename("DATA", "sound");

  struct Damage {
    const char* what;
    void (*poke)(std::uint32_t logical, std::uint32_t physical, std::uint32_t index_end);
    int file;             // the file number of "Open error 13 on file N"
    std::string hint;     // the line on standard error ("" for the general one of that file)
    std::string problem;  // a line zkdb check must print
  };
  const Damage damages[] = {
      {"the data file's physical end set to 0xFFFF01FF",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.DAT", physical_end_at, 0xFFFF01FF); }, 1,
       "", "ZKUSER.DAT: the physical end 4294902271 lies past the end of the file (512 bytes)"},
      {"the index's logical end set to 0x7FFFFDFF",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.IDX", logical_end_at, 0x7FFFFDFF); }, 2,
       "", "ZKUSER.IDX: cut short: 2048 bytes, but the header gives 2147483136"},
      {"the data file's logical end set to 1,856,000,173, on the slot grid",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.DAT", logical_end_at, 1856000173); }, 1,
       "", "ZKUSER.DAT: cut short: 512 bytes, but the logical end is at 1856000173"},
      {"both ends of the data file past its size, on the slot grid",
       [](std::uint32_t, std::uint32_t, std::uint32_t) {
         put_u32("DATA/ZKUSER.DAT", logical_end_at, 1856000173);
         put_u32("DATA/ZKUSER.DAT", physical_end_at, 1856000173);
       },
       1, "", "ZKUSER.DAT: cut short: 512 bytes, but the logical end is at 1856000173"},
      {"the data file's physical end below its logical end",
       [](std::uint32_t logical, std::uint32_t, std::uint32_t) {
         put_u32("DATA/ZKUSER.DAT", physical_end_at, logical - record_length);
       },
       1, "", "ZKUSER.DAT: the physical end 289 lies before the logical end 347"},
      {"the index's physical end past its size",
       [](std::uint32_t, std::uint32_t, std::uint32_t end) { put_u32("DATA/ZKUSER.IDX", physical_end_at, end + 512); }, 2,
       "", "ZKUSER.IDX: the physical end 2559 lies past the end of the file (2048 bytes)"},
      {"the free head off the slot grid",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.DAT", free_head_at, first_slot + 1); }, 1,
       "", "ZKUSER.DAT: the free chain leads to 175, which is not a record slot"},
      {"the free head past the logical end",
       [](std::uint32_t logical, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.DAT", free_head_at, logical + 1); },
       1, "", "ZKUSER.DAT: the free chain leads to 348, which is not a record slot"},
      {"the name index's root off the node grid",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.IDX", root_at, 700); }, 2, "",
       "ZKUSER.IDX, name index: the root 700 is not a node within the logical end 2047"},
      {"the second-number index's root past the logical end",
       [](std::uint32_t, std::uint32_t, std::uint32_t end) {
         put_u32("DATA/ZKUSER.IDX", 2 * header_size + root_at, end + 1);
       },
       2, "", "ZKUSER.IDX, second number index: the root 2048 is not a node within the logical end 2047"},
      {"the first-number index counting a key fewer than the users",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.IDX", header_size + entry_count_at, 2); },
       3, "ZKUSER.IDX in @ counts 2 keys in its first number index, but ZKUSER.DAT counts 3 users; run `zkdb repair` here: it keeps the old file beside the new\n",
       "ZKUSER.IDX, first number index: the header counts 2 keys, but ZKUSER.DAT's header counts 3 users"},
      {"the data file counting a user more than the indexes",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/ZKUSER.DAT", entry_count_at, 4); }, 2,
       "ZKUSER.IDX in @ counts 3 keys in its name index, but ZKUSER.DAT counts 4 users; run `zkdb repair` here: it keeps the old file beside the new\n",
       "ZKUSER.IDX, name index: the header counts 3 keys, but ZKUSER.DAT's header counts 4 users"},
      {"dummylok.dat's physical end past its size",
       [](std::uint32_t, std::uint32_t, std::uint32_t) { put_u32("DATA/DUMMYLOK.DAT", physical_end_at, 4095); }, 0, "",
       "DUMMYLOK.DAT: the physical end 4095 lies past the end of the file (128 bytes)"},
      {"the data file cut 22 bytes short of its last record",
       [](std::uint32_t logical, std::uint32_t, std::uint32_t) { fs::resize_file("DATA/ZKUSER.DAT", logical + 1 - 22); },
       1, "", "ZKUSER.DAT: cut short: 326 bytes, but the logical end is at 347"},
  };
  ASSERT_EQ(index_end, 2047u);
  const char* file_names[] = {"DUMMYLOK.DAT", "ZKUSER.DAT", "ZKUSER.IDX", "ZKUSER.IDX", "ZKUSER.IDX"};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    fs::remove_all("DATA");
    fs::copy("sound", "DATA", fs::copy_options::recursive);
    d.poke(logical, physical, index_end);
    const auto before = files_under();

    const ProcessOutputs built = zkbuild();
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.out, "Open error 13 on file " + std::to_string(d.file) + "\n");
    std::string hint = d.hint.empty() ? general_hint(file_names[d.file], data) : d.hint;
    if (const auto at = hint.find('@'); at != std::string::npos) hint.replace(at, 1, data);
    EXPECT_EQ(built.err, hint);
    EXPECT_TRUE(files_under() == before) << "zkbuild wrote to a set it refused";

    const ProcessOutputs checked = zkdb({"check"});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_NE(checked.out.find(d.problem + "\n"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("\nnot sound: "), std::string::npos) << checked.out;
    EXPECT_TRUE(files_under() == before) << "check wrote";
  }
}

// zkuser.dat beside ZKUSER.DAT (or the index, or dummylok.dat, twice in
// the folder under names that differ only in case): zkbuild and every zkdb
// command but check say so in one line naming both and end with 1, nothing
// written; check names them and does not call the set sound.
TEST_F(DatabaseSafety, FilesWhoseNamesDifferOnlyInCase) {
  make_database(numbered(1, 3));
  for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX", "DUMMYLOK.DAT"}) {
    std::string twin = name;
    for (char& c : twin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SCOPED_TRACE(twin);
    fs::copy_file(fs::path("DATA") / name, fs::path("DATA") / twin);
    // A second database's newer users would be merged into one file of the pair.
    ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", bbs_record_size, numbered(10, 2)));
    const auto before = files_under();
    const std::string line = std::string(name) + " and " + twin + " in " + data +
                             " are files whose names differ only in case, and which one is the database cannot be "
                             "told; move all but one of them away; nothing was changed\n";
    const ProcessOutputs built = zkbuild();
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(built.err, "zkbuild: " + line);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"}, {"stat"}, {"find", "CALLER 0001"}, {"repair"}, {"remove", "CALLER 0001"}, {"prune"}}) {
      const ProcessOutputs r = zkdb(args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.out, "") << args[0];
      EXPECT_EQ(r.err, "zkdb: " + line) << args[0];
    }
    const ProcessOutputs checked = zkdb({"check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.out.find(std::string(name) + " and " + twin +
                               ": files whose names differ only in case, so which one is the database cannot be told; "
                               "move all but one of them away\n"),
              std::string::npos)
        << checked.out;
    EXPECT_TRUE(files_under() == before) << "a file was written";
    fs::remove(fs::path("DATA") / twin);
  }
  EXPECT_EQ(zkbuild().status, 0);
}

// A first run that fails while it makes the database (the disk full, or a
// write refused, at each of the first host calls of those kinds), or before
// it stored a user, removes the files it made: the folder holds no database
// file, and the next run makes the database and merges everyone.
TEST_F(DatabaseSafety, FirstRunThatFailsLeavesNoDatabaseFile) {
  make_board(numbered(1, 5));
  std::vector<std::string> faults;
  for (int k = 1; k <= 5; ++k) faults.push_back("reserve:" + std::to_string(k) + ":nospace");
  // The writes of the three creates: each file's zeros and headers.
  for (int k = 1; k <= 14; ++k) faults.push_back("write:" + std::to_string(k) + ":nospace");
  for (int k = 1; k <= 14; ++k) faults.push_back("write:" + std::to_string(k) + ":eio");
  for (const std::string& fault : faults) {
    SCOPED_TRACE(fault);
    const ProcessOutputs r = zkbuild({{"ZK_FAULT", fault}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(database_files_gone()) << r.out;
    EXPECT_NE(r.err, "") << "a line says what to do";
    fs::remove("DATA/BUILD.LOG");
  }
  const ProcessOutputs r = zkbuild();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, count_message(5));
}

bool all_zero(const std::string& bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }

// The disk space the file takes, in bytes.
std::uint64_t allocated_bytes(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// A first run killed once the files are made (at BUILD.LOG's reserve, the
// fourth) leaves each at the end its header gives, never the 16 KiB of a
// reserve (dummylok.dat is 128 bytes), and the next run opens them and
// merges. A merge killed at its last reserve leaves files that end with what
// was written: the data file with the filler of its last extension, the
// index with a node, no run of reserved zeros behind either.
TEST_F(DatabaseSafety, KilledRunLeavesNoReserveInTheFiles) {
  make_board(numbered(1, 300));
  ProcessOutputs r = zkbuild({{"ZK_FAULT", "reserve:4:kill"}});
  ASSERT_EQ(r.status, 128 + 9) << r.out;
  EXPECT_EQ(fs::file_size("DATA/DUMMYLOK.DAT"), 128u);
  EXPECT_EQ(fs::file_size("DATA/ZKUSER.DAT"), first_slot);
  EXPECT_EQ(fs::file_size("DATA/ZKUSER.IDX"), node_size);
  EXPECT_EQ(fs::file_size("DATA/BUILD.LOG"), 0u);
  // Where the reserve stays allocated past the end (out of the size), the
  // next run that opens the file for writing gives it back.
  const bool reserve_left = allocated_bytes("DATA/DUMMYLOK.DAT") >= 16u << 10;
  r = zkbuild();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, count_message(300));
  if (reserve_left) {
    EXPECT_LT(allocated_bytes("DATA/DUMMYLOK.DAT"), 16u << 10);
  }

  for (const char* f : {"DATA/ZKUSER.DAT", "DATA/ZKUSER.IDX", "DATA/DUMMYLOK.DAT"}) fs::remove(f);
  const std::string counts = (fs::current_path() / "counts").string();
  r = zkbuild({{"ZK_FAULT_COUNTS", counts}});
  ASSERT_EQ(r.status, 0) << r.out;
  long reserves = 0;
  std::sscanf(read_host_file(counts).substr(read_host_file(counts).find("reserve ")).c_str(), "reserve %ld", &reserves);
  ASSERT_GT(reserves, 4);
  for (const char* f : {"DATA/ZKUSER.DAT", "DATA/ZKUSER.IDX", "DATA/DUMMYLOK.DAT"}) fs::remove(f);
  r = zkbuild({{"ZK_FAULT", "reserve:" + std::to_string(reserves) + ":kill"}});
  ASSERT_EQ(r.status, 128 + 9) << r.out;
  const std::string dat = read_host_file("DATA/ZKUSER.DAT"), idx = read_host_file("DATA/ZKUSER.IDX");
  ASSERT_GT(dat.size(), first_slot);
  EXPECT_EQ(dat.size() % 512, 0u);
  EXPECT_EQ(static_cast<std::uint8_t>(dat.back()), 0xFF) << "the data file ends with its filler";
  ASSERT_GT(idx.size(), node_size);
  EXPECT_EQ(idx.size() % node_size, 0u);
  EXPECT_FALSE(all_zero(idx.substr(idx.size() - node_size))) << "the index ends with a node";
  EXPECT_EQ(fs::file_size("DATA/DUMMYLOK.DAT"), 128u);
}

// BUILD.LOG read right after a kill ends with its last whole line, never in
// NUL bytes of its reserve: a second run over a thousand users, every one
// refused, killed at its last reserve (the one a chunk of its lines asks for
// once half of the reserve is used).
TEST_F(DatabaseSafety, KilledRunLeavesBuildLogWithoutNulBytes) {
  make_database(numbered(1, 1000));
  const std::string counts = (fs::current_path() / "counts").string();
  ProcessOutputs r = zkbuild({{"ZK_FAULT_COUNTS", counts}});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string whole = read_host_file("DATA/BUILD.LOG");
  ASSERT_GT(whole.size(), 48u << 10);  // three chunks of lines at least
  long reserves = 0;
  const std::string text = read_host_file(counts);
  std::sscanf(text.substr(text.find("reserve ")).c_str(), "reserve %ld", &reserves);
  ASSERT_GT(reserves, 0);
  fs::remove("DATA/BUILD.LOG");
  r = zkbuild({{"ZK_FAULT", "reserve:" + std::to_string(reserves) + ":kill"}});
  ASSERT_EQ(r.status, 128 + 9) << r.out;
  const std::string log = read_host_file("DATA/BUILD.LOG");
  ASSERT_GT(log.size(), 0u);
  EXPECT_EQ(log.find('\0'), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
  EXPECT_EQ(whole.compare(0, log.size(), log), 0) << "the lines of a whole run, from its start";
}

// Files whose headers' physical ends fall short of their sizes (the reserve
// a killed run of an older version left: 16 KiB of zeros behind
// dummylok.dat): check finds nothing wrong, and the next run that opens them
// for writing cuts each to its physical end, the data file's own filler up to
// it staying byte for byte: it leaves the files a run over the same files
// without the tails leaves.
TEST_F(DatabaseSafety, ReserveAKilledRunLeftIsCutByTheNextRun) {
  make_database(numbered(1, 3));
  ASSERT_TRUE(bbs_writer::append_users("DATA/ALLUSERS.DAT", bbs_record_size, numbered(4, 2)));
  fs::copy("DATA", "PLAIN", fs::copy_options::recursive);
  for (const char* f : {"DATA/ZKUSER.DAT", "DATA/ZKUSER.IDX", "DATA/DUMMYLOK.DAT"})
    ASSERT_TRUE(bbs_writer::write_bytes(f, std::vector<std::uint8_t>(16 << 10, 0), true));
  EXPECT_EQ(fs::file_size("DATA/DUMMYLOK.DAT"), 128u + (16u << 10));
  const auto tailed = files_under("DATA");
  ProcessOutputs r = zkdb({"check"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(files_under("DATA") == tailed) << "check cuts nothing";
  r = zkbuild();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, count_message(2));
  r = zkbuild({}, {"-d", "PLAIN"});
  EXPECT_EQ(r.out, count_message(2));
  EXPECT_TRUE(files_under("DATA") == files_under("PLAIN")) << "the tails are not cut to the physical ends";
  EXPECT_EQ(fs::file_size("DATA/DUMMYLOK.DAT"), 128u);
}

}  // namespace
