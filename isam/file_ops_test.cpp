/*
 * Exercises the file operations through their return codes and file_error: init limits, lookup
 * states, fatal errors in a child process, data and index creation, opens with a changed mode,
 * header writes through members, the block reader's position cache, and refusal of damaged
 * headers. Most tests run in FileOpsTest, which sets up 6 buffers, 10 numbers and 4-sector nodes
 * in a scratch directory and tears everything down after each test. Refusals are tables of
 * arguments with the expected code, each checked against both the return value and file_error.
 */
#include "isam/file_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "isam/block_io.h"
#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/le_codec.h"
#include "isam/record_storage.h"
#include "isam/test_support.h"
#include "platform/dos/test_dir.h"

namespace fs = std::filesystem;
using namespace isam_test;

namespace {

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(isam::init_file_manager(6, 10, 4), 0); }
  void TearDown() override {
    // Only open hosts are closed, because close_file refuses a member's own number and frees
    // members together with their host.
    for (std::int16_t k = 0; k < 10; ++k) {
      isam::FileControl* fc = isam::control_block(k);
      if (fc != nullptr && fc->state == isam::FileState::open && fc->header.member_number == 0) isam::close_file(k);
    }
    isam::release_file_manager();
  }
  // Makes a clean index file with two members on number 2 and closes it.
  void make_index_file(const char* name = "t.idx") {
    // Number 2 with key length 26 and 2 members on numbers 3 and 4, extension 512 and mode 2; each
    // member gets a 14-byte key.
    ASSERT_EQ(isam::create_index_file(2, name, 26, 0, 0, 2, 512, 2), 0);
    ASSERT_EQ(isam::create_index_member(2, 14, 0, 0, 1), 0);
    ASSERT_EQ(isam::create_index_member(2, 14, 0, 0, 2), 0);
    ASSERT_EQ(isam::close_file(2), 0);
  }
  testing_support::ScratchDir dir;
};

TEST(FileManagerInit, RefusesBadCountsAndASecondInit) {
  struct Case {
    std::int16_t buffers, files, sectors, code;
  };
  // Each refused case breaks one limit: 2 buffers, 0 sectors, -1 numbers, or 512 sectors, past
  // max_node_sectors. The cases with 511 sectors and with 0 numbers are accepted.
  for (Case c : {Case{2, 10, 4, 11}, Case{3, 10, 0, 11}, Case{3, -1, 4, 11}, Case{3, 10, 512, 11},
                 Case{3, 10, 511, 0}, Case{3, 0, 1, 0}}) {
    EXPECT_EQ(isam::init_file_manager(c.buffers, c.files, c.sectors), c.code)
        << c.buffers << " " << c.files << " " << c.sectors;
    EXPECT_EQ(isam::file_error, c.code);
    // Releasing after each case keeps the next init from being refused as a second one.
    isam::release_file_manager();
  }
  ASSERT_EQ(isam::init_file_manager(3, 4, 1), 0);
  EXPECT_EQ(isam::init_file_manager(3, 4, 1), 125);
  isam::release_file_manager();
}

TEST(FileManagerInit, LookupBeforeInit) {
  // Before any init, lookup fails with a code of its own.
  EXPECT_EQ(isam::lookup_file(0), nullptr);
  EXPECT_EQ(isam::file_error, 47);
}

TEST_F(FileOpsTest, LookupFileStates) {
  EXPECT_EQ(isam::lookup_file(-1), nullptr);
  EXPECT_EQ(isam::file_error, 22);
  EXPECT_EQ(isam::lookup_file(10), nullptr);
  EXPECT_EQ(isam::file_error, 22);
  // Number 3 is in range but free and gives one code. Once the index reserves it, looking it up is
  // a fatal error, run in a child so that the exit status 2 and the printed text can be checked.
  EXPECT_EQ(isam::lookup_file(3), nullptr);
  EXPECT_EQ(isam::file_error, 26);
  ASSERT_EQ(isam::create_index_file(2, "t.idx", 26, 0, 0, 2, 512, 2), 0);
  EXPECT_NE(isam::lookup_file(2), nullptr);
  auto child = run_in_child([] { isam::lookup_file(3); });
  EXPECT_EQ(child.exit_status, 2);
  EXPECT_EQ(child.output, fatal_text(222));
}

TEST(FatalError, PrintsTheTextAndExitsWithStatusTwo) {
  auto child = run_in_child([] {
    // Output printed before the fatal error must stay ahead of the fatal text.
    std::printf("before");
    isam::fatal_error(222);
  });
  EXPECT_EQ(child.exit_status, 2);
  EXPECT_EQ(child.output, "before" + fatal_text(222));
}

TEST(FatalError, HandlerSeesTheCodeAfterTheText) {
  static std::int16_t seen = 0;
  auto child = run_in_child([] {
    // The handler runs after the text has been printed and ends the child with its own status, 7.
    isam::set_fatal_handler([](std::int16_t code) {
      seen = code;
      std::printf("[handler %d]", seen);
      std::fflush(stdout);
      std::_Exit(7);
    });
    isam::fatal_error(237);
  });
  EXPECT_EQ(child.exit_status, 7);
  EXPECT_EQ(child.output, fatal_text(237) + "[handler 237]");
  // A handler that returns still ends the program with status 2.
  child = run_in_child([] {
    isam::set_fatal_handler([](std::int16_t) {});
    isam::fatal_error(206);
  });
  EXPECT_EQ(child.exit_status, 2);
  // Handlers were set only in the children, so the parent's handler is still null, and setting
  // null again returns it.
  EXPECT_EQ(isam::set_fatal_handler(nullptr), nullptr);
}

TEST_F(FileOpsTest, CreateDataFile) {
  // Record length 58, extension 512, mode 0x0B. The name is stored as given, while the host file
  // is looked up under upper case.
  ASSERT_EQ(isam::create_data_file(1, "zkuser.dat", 58, 512, 0x0B), 0);
  EXPECT_EQ(held_size("ZKUSER.DAT"), 174);
  isam::FileControl* fc = isam::lookup_file(1);
  ASSERT_NE(fc, nullptr);
  EXPECT_EQ(fc->header.file_mode, 0x02);  // 0x01 and 0x08 are cleared at creation
  EXPECT_EQ(fc->header.logical_end, 173u);
  EXPECT_EQ(fc->header.physical_end, 173u);
  EXPECT_EQ(fc->header.duplicates, 1);
  EXPECT_EQ(fc->header.update_flag, 0);
  EXPECT_STREQ(fc->file_name, "zkuser.dat");

  struct Case {
    std::int16_t k;
    const char* name;
    std::uint16_t length;
    std::int16_t code;
  };
  const std::string long_name(60, 'a');
  const std::string too_long = long_name + ".dat";  // 64 characters: no room for the NUL
  const std::string just_fits = long_name.substr(0, 59) + ".dat";
  // Cases follow the order of the checks: numbers 10 and -1 out of range, 1 in use, length 4 under
  // the minimum of 5, an existing name, a 64-character name, and a path into a missing directory.
  for (Case c : {Case{10, "x.dat", 58, 22}, Case{-1, "x.dat", 58, 22}, Case{1, "x.dat", 58, 46},
                 Case{3, "x.dat", 4, 21}, Case{3, "zkuser.dat", 58, 19}, Case{3, too_long.c_str(), 58, 17},
                 Case{3, "nodir/x.dat", 58, 17}}) {
    EXPECT_EQ(isam::create_data_file(c.k, c.name, c.length, 0, 2), c.code) << c.name;
    EXPECT_EQ(isam::file_error, c.code);
    // A refusal on number 3 must leave its block free.
    if (c.k == 3) {
      EXPECT_EQ(isam::control_block(3)->state, isam::FileState::free);
    }
  }
  EXPECT_FALSE(fs::exists("X.DAT"));
  EXPECT_EQ(held_size("ZKUSER.DAT"), 174);  // the existing file is left as it was
  // 63 characters leave room for the NUL and are accepted, and the existing file keeps its size.
  EXPECT_EQ(isam::create_data_file(3, just_fits.c_str(), 128, 0, 2), 0);
  EXPECT_EQ(held_size("ZKUSER.DAT"), 174);
}

TEST_F(FileOpsTest, CreateIndexFileAndMembers) {
  ASSERT_EQ(isam::create_index_file(2, "t.idx", 26, 0, 0, 2, 512, 2), 0);
  EXPECT_EQ(held_size("T.IDX"), 512);
  // Creating with 2 members leaves numbers 3 and 4 reserved.
  EXPECT_EQ(isam::control_block(3)->state, isam::FileState::reserved_member);
  struct Case {
    std::int16_t host, length, member, code;
  };
  // Members 0 and 3 lie outside 1 to 2, keys of 65 and 0 are refused, and host 1 is not open.
  // Member 1 is accepted once and is refused the second time, since it is no longer reserved.
  for (Case c : {Case{2, 14, 0, 23}, Case{2, 14, 3, 23}, Case{2, 65, 1, 45}, Case{2, 0, 1, 45},
                 Case{1, 14, 1, 26}, Case{2, 14, 1, 0}, Case{2, 14, 1, 46}}) {
    EXPECT_EQ(isam::create_index_member(c.host, c.length, 0, 0, c.member), c.code) << c.length << " " << c.member;
  }
  ASSERT_EQ(isam::create_index_member(2, 14, 0, 0, 2), 0);
  auto bytes = file_bytes("T.IDX");
  // Each member's header sits 64 bytes per member into the file, with its member number and the
  // marker words set by create_index_member.
  for (std::uint16_t i : {1, 2}) {
    EXPECT_EQ(u16_at(bytes, 64u * i + 62), i);
    EXPECT_EQ(u16_at(bytes, 64u * i + 60), 0xFFFF);
    EXPECT_EQ(u32_at(bytes, 64u * i + 28), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(bytes, 64u * i + 32), 0xFFFFFFFFu);
  }
  ASSERT_EQ(isam::create_data_file(0, "d.dat", 58, 0, 2), 0);
  // A data file cannot host members.
  EXPECT_EQ(isam::create_index_member(0, 14, 0, 0, 1), 48);
  // Closing a member by its own number is refused.
  EXPECT_EQ(isam::close_file(3), 23);
}

TEST_F(FileOpsTest, CreateIndexFileRefusals) {
  ASSERT_EQ(isam::create_data_file(4, "d.dat", 58, 0, 2), 0);
  struct Case {
    std::int16_t k, length, members, code;
  };
  // Cases: member counts -1 and 32, host 8 whose 2 members would need number 10, host -1, host 2
  // whose member number 4 is taken by d.dat, and keys of 65 and 0.
  for (Case c : {Case{2, 26, -1, 23}, Case{2, 26, 32, 23}, Case{8, 26, 2, 22}, Case{-1, 26, 0, 22},
                 Case{2, 26, 2, 46}, Case{2, 65, 0, 45}, Case{2, 0, 0, 45}}) {
    EXPECT_EQ(isam::create_index_file(c.k, "t.idx", c.length, 0, 0, c.members, 0, 2), c.code)
        << c.k << " " << c.length << " " << c.members;
  }
  // None of the refusals left a file behind.
  EXPECT_FALSE(fs::exists("T.IDX"));
  ASSERT_EQ(isam::create_index_file(5, "t.idx", 26, 0, 0, 0, 0, 2), 0);
  // The host finds the name in other letter case as existing.
  EXPECT_EQ(isam::create_index_file(6, "T.idx", 26, 0, 0, 0, 0, 2), 18);
}

TEST(SmallNodes, KeyLengthLimitOfOneSectorNodes) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(isam::init_file_manager(3, 4, 1), 0);
  // With one-sector nodes a 35-byte key leaves fewer than three branch entries, while 34 bytes
  // give exactly the minimum of 3.
  EXPECT_EQ(isam::create_index_file(0, "a.idx", 35, 0, 0, 0, 0, 2), 20);
  EXPECT_EQ(isam::create_index_file(0, "a.idx", 34, 0, 0, 0, 0, 2), 0);
  EXPECT_EQ(isam::lookup_file(0)->header.branch_max, 3);
  EXPECT_EQ(isam::close_file(0), 0);
  isam::release_file_manager();
}

TEST_F(FileOpsTest, OpenRewritesAChangedModeUnlessReadOnly) {
  ASSERT_EQ(isam::create_data_file(0, "d.dat", 128, 0, 3), 0);
  ASSERT_EQ(isam::close_file(0), 0);
  // Mode 3 was stored as 2 at create; offset 8 holds the file mode.
  EXPECT_EQ(u16_at(file_bytes("D.DAT"), 8), 2);
  // A read-only open keeps the new mode in memory only, the disk is unchanged, and allocate_record
  // is refused.
  ASSERT_EQ(isam::open_file(0, "d.dat", 0x09), 0);  // read-only drops 0x01, writes nothing
  EXPECT_EQ(isam::lookup_file(0)->header.file_mode, 0x08);
  EXPECT_EQ(u16_at(file_bytes("D.DAT"), 8), 2);
  EXPECT_EQ(isam::allocate_record(0), 0u);
  EXPECT_EQ(isam::file_error, 54);
  ASSERT_EQ(isam::close_file(0), 0);
  // A reopen that is not read-only with mode 3 writes the changed mode.
  ASSERT_EQ(isam::open_file(0, "D.DAT", 3), 0);
  EXPECT_EQ(u16_at(file_bytes("D.DAT"), 8), 3);
}

TEST_F(FileOpsTest, WriteHeadersThroughAMemberWritesAllAndMarkUpdatedOnlyOnce) {
  make_index_file();
  ASSERT_EQ(isam::open_file(2, "t.idx", 2), 0);
  // Each header gets a different count, and all are written through the last member's block.
  isam::lookup_file(3)->header.entry_count = 7;
  isam::lookup_file(4)->header.entry_count = 9;
  isam::lookup_file(2)->header.entry_count = 5;
  ASSERT_EQ(isam::write_headers(*isam::lookup_file(4)), 0);
  auto bytes = file_bytes("T.IDX");
  // Entry counts of the host and of members 1 and 2 sit at 20, 84 and 148, since the headers are
  // 64 bytes apart.
  EXPECT_EQ(u32_at(bytes, 20), 5u);
  EXPECT_EQ(u32_at(bytes, 64 + 20), 7u);
  EXPECT_EQ(u32_at(bytes, 128 + 20), 9u);
  // mark_updated through a member sets the host's update flag byte at 16 on disk.
  ASSERT_EQ(isam::mark_updated(*isam::lookup_file(3)), 0);
  EXPECT_EQ(file_bytes("T.IDX")[16], 0xFF);
  isam::lookup_file(2)->header.entry_count = 6;
  // The second mark_updated finds the flag already set and writes nothing, so the changed count 6
  // does not reach disk.
  ASSERT_EQ(isam::mark_updated(*isam::lookup_file(3)), 0);
  EXPECT_EQ(u32_at(file_bytes("T.IDX"), 20), 5u);  // nothing written the second time
  // Close clears the flag and writes the count.
  ASSERT_EQ(isam::close_file(2), 0);
  bytes = file_bytes("T.IDX");
  EXPECT_EQ(bytes[16], 0);
  EXPECT_EQ(u32_at(bytes, 20), 6u);
}

TEST_F(FileOpsTest, ReopenAfterAFailedSeekStillSeeks) {
  ASSERT_EQ(isam::create_data_file(0, "d.dat", 58, 0, 2), 0);
  isam::FileControl& fc = *isam::lookup_file(0);
  std::uint8_t buf[64];
  // The first read may seek; the second starts where the first ended and must not.
  ASSERT_EQ(isam::read_block(fc, 0, buf, 16), 0);
  std::uint32_t seeks = isam::seek_count();
  ASSERT_EQ(isam::read_block(fc, 16, buf, 16), 0);
  EXPECT_EQ(isam::seek_count(), seeks);  // the second starts where the first ended
  EXPECT_EQ(fc.cur_pos, 32u);
  // A length of 0 reads one 58-byte record, which leaves the cache at 58.
  ASSERT_EQ(isam::read_block(fc, 0, buf, 0), 0);  // length 0: record_length
  EXPECT_EQ(fc.cur_pos, 58u);

  // A read past the end fails with 36 and the next transfer seeks again.
  EXPECT_EQ(isam::read_block(fc, 170, buf, 16), 36);
  EXPECT_EQ(isam::file_error, 36);
  // Bytes 170 to 185 run past the 174-byte file, so the read fails and the cache is cleared.
  EXPECT_EQ(fc.cur_pos, isam::no_position);
  seeks = isam::seek_count();
  ASSERT_EQ(isam::read_block(fc, 0, buf, 8), 0);
  EXPECT_EQ(isam::seek_count(), seeks + 1);
  EXPECT_EQ(buf[0], 0x61);

  // A failed seek (the handle is gone) leaves no position cached.
  dos::Handle h = fc.handle;
  fc.handle = 999;
  // With the handle gone the seek fails, with a code of its own.
  EXPECT_EQ(isam::read_block(fc, 100, buf, 8), 35);
  EXPECT_EQ(fc.cur_pos, isam::no_position);
  fc.handle = h;
  fc.cur_pos = 100;  // a stale cache pretending to stand at 100
  seeks = isam::seek_count();
  // Position 0 differs from the cached 100, so a seek is counted.
  ASSERT_EQ(isam::read_block(fc, 0, buf, 8), 0);
  EXPECT_EQ(isam::seek_count(), seeks + 1);
}

// Headers read from disk are input: each damaged field is refused with its
// code, the number stays free, and no other control block changes.
TEST_F(FileOpsTest, OpenRefusesDamagedHeaders) {
  make_index_file();
  ASSERT_EQ(isam::create_data_file(0, "d.dat", 58, 512, 2), 0);
  ASSERT_EQ(isam::close_file(0), 0);
  const auto good_index = file_bytes("T.IDX");
  const auto good_data = file_bytes("D.DAT");
  struct Case {
    const char* what;
    bool index;
    std::size_t at;
    int width;
    std::uint32_t value;
    std::int16_t code;
  };
  // Each case patches one field of a good copy by offset and width. The expected code follows the
  // order of the checks in open_file, so a field that breaks two checks reports the first of them.
  const std::vector<Case> cases = {
      {"file type 3", false, 10, 2, 3, 13},
      {"node size above the configured", true, 2, 2, 1024, 40},
      {"version", false, 0, 2, 0x62, 43},
      {"key length 65", true, 58, 2, 65, 45},
      {"update flag 0x63", false, 16, 1, 0x63, 15},
      {"member count 32", true, 60, 2, 32, 23},
      {"member number 1 on the host", true, 62, 2, 1, 23},
      {"update flag set", true, 16, 1, 0xFF, 14},
      {"data file with members", false, 60, 2, 1, 14},
      {"members past the configured numbers", true, 60, 2, 8, 22},
      {"record length 4", false, 4, 2, 4, 13},
      {"logical end inside the header area", false, 28, 4, 100, 13},
      {"logical end off the slot grid", false, 28, 4, 200, 13},
      {"physical end below logical end", false, 32, 4, 100, 13},
      {"logical end past 0x7FFFFFFF", false, 28, 4, 0x80000000u, 13},
      {"branch max that does not fit", true, 56, 2, 17, 13},
      {"leaf limit that does not fit", true, 50, 2, 500, 13},
      {"node capacity that does not fit", true, 52, 2, 600, 13},
      {"index logical end off the node grid", true, 28, 4, 700, 13},
      {"node size 0", true, 2, 2, 0, 13},
      {"member number wrong in member 1", true, 64 + 62, 2, 2, 23},
      {"member key length 65", true, 64 + 58, 2, 65, 45},
      {"member geometry", true, 128 + 56, 2, 3, 13},
      {"member node size", true, 128 + 2, 2, 256, 13},
      // Header words that contradict the file itself (174 bytes of data
      // file, 512 of index file: the header areas alone).
      {"physical end past the file's size", false, 32, 4, 173 + 512, 13},
      {"free head off the slot grid", false, 24, 4, 175, 13},
      {"free head past the logical end", false, 24, 4, 174, 13},
      {"index physical end past the file's size", true, 32, 4, 1023, 13},
      {"root past the logical end", true, 40, 4, 512, 13},
      {"member root inside the header area", true, 64 + 40, 4, 64, 13},
  };
  // Number 9 holds another open file, whose header must come through every refused open unchanged.
  ASSERT_EQ(isam::create_data_file(9, "other.dat", 58, 0, 2), 0);
  const isam::FileHeader other = isam::lookup_file(9)->header;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the good bytes, so it carries only its own damaged field.
    auto bytes = c.index ? good_index : good_data;
    if (c.width == 1) bytes[c.at] = static_cast<std::uint8_t>(c.value);
    if (c.width == 2) isam::store_u16(bytes.data() + c.at, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) isam::store_u32(bytes.data() + c.at, c.value);
    write_bytes(c.index ? "T.IDX" : "D.DAT", bytes);
    const std::int16_t k = c.index ? 2 : 0;
    EXPECT_EQ(isam::open_file(k, c.index ? "t.idx" : "d.dat", 2), c.code);
    EXPECT_EQ(isam::file_error, c.code);
    for (std::int16_t j = 0; j < 9; ++j) EXPECT_EQ(isam::control_block(j)->state, isam::FileState::free) << j;
    EXPECT_EQ(std::memcmp(&isam::lookup_file(9)->header, &other, sizeof other), 0);
    EXPECT_EQ(file_bytes(c.index ? "T.IDX" : "D.DAT"), bytes);  // nothing written
  }
  write_bytes("T.IDX", good_index);
  write_bytes("D.DAT", good_data);
  // Once the files are restored, both open again.
  EXPECT_EQ(isam::open_file(2, "t.idx", 2), 0);
  EXPECT_EQ(isam::open_file(0, "d.dat", 2), 0);
  // A number of the members in use: refused with 46 before anything is touched.
  ASSERT_EQ(isam::close_file(2), 0);
  ASSERT_EQ(isam::create_data_file(4, "busy.dat", 58, 0, 2), 0);
  // Number 4, one of the index's members, is now held by busy.dat.
  EXPECT_EQ(isam::open_file(2, "t.idx", 2), 46);
  EXPECT_EQ(isam::control_block(2)->state, isam::FileState::free);
  EXPECT_EQ(isam::control_block(3)->state, isam::FileState::free);
  EXPECT_EQ(isam::lookup_file(4)->header.record_length, 58);
  // A file that is too short to hold its header.
  write_bytes("short.dat", {0x61, 0});
  // A two-byte file cannot supply the header, and a missing file cannot be opened; either way
  // number 5 stays free.
  EXPECT_EQ(isam::open_file(5, "short.dat", 2), 36);
  EXPECT_EQ(isam::open_file(5, "missing.dat", 2), 12);
  EXPECT_EQ(isam::control_block(5)->state, isam::FileState::free);
}

TEST_F(FileOpsTest, CloseFileRefusals) {
  // Number 10 is past the configured numbers, and 1 was never opened.
  EXPECT_EQ(isam::close_file(10), 22);
  EXPECT_EQ(isam::close_file(1), 26);
}

}  // namespace
