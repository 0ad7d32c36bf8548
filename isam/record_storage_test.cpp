#include "isam/record_storage.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/file_ops.h"
#include "isam/isam.h"
#include "isam/test_support.h"
#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"

namespace fs = std::filesystem;
using namespace isam_test;

namespace {

class RecordStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(isam::init_file_manager(6, 10, 4), 0);
    ASSERT_EQ(isam::create_data_file(1, "zkuser.dat", 58, 512, 2), 0);
    fc = isam::lookup_file(1);
  }
  void TearDown() override {
    for (std::int16_t k = 0; k < 10; ++k) {
      isam::FileControl* c = isam::control_block(k);
      if (c != nullptr && c->state == isam::FileState::open) isam::close_file(k);
    }
    isam::release_file_manager();
  }
  std::vector<isam::RecordPos> allocate(int n) {
    std::vector<isam::RecordPos> got;
    for (int i = 0; i < n; ++i) got.push_back(isam::allocate_record(1));
    return got;
  }
  testing_support::ScratchDir dir;
  isam::FileControl* fc = nullptr;
};

TEST_F(RecordStorageTest, SlotsFollowTheHeaderAreaAndTheFileGrowsByWholeExtensions) {
  EXPECT_EQ(isam::allocate_record(1), 174);
  EXPECT_EQ(held_size("ZKUSER.DAT"), 512);  // 338 bytes of filler up to 511
  auto bytes = file_bytes("ZKUSER.DAT");
  for (std::size_t i = 174; i < 512; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
  EXPECT_EQ(bytes[16], 0xFF);  // update_flag on disk after the first change
  EXPECT_EQ(fc->header.entry_count, 1u);
  EXPECT_EQ(fc->header.serial_number, 1u);
  EXPECT_EQ(fc->header.physical_end, 511u);
  EXPECT_EQ(allocate(4), (std::vector<isam::RecordPos>{232, 290, 348, 406}));
  EXPECT_EQ(held_size("ZKUSER.DAT"), 512);
  EXPECT_EQ(isam::allocate_record(1), 464u);  // passes 511: one more 512-byte filler
  EXPECT_EQ(held_size("ZKUSER.DAT"), 1024);
  EXPECT_EQ(fc->header.physical_end, 1023u);
  EXPECT_EQ(fc->header.logical_end, 521u);
}

TEST_F(RecordStorageTest, FreeChainIsLastInFirstOut) {
  ASSERT_EQ(allocate(3), (std::vector<isam::RecordPos>{174, 232, 290}));
  ASSERT_EQ(isam::release_record(1, 232), 0);
  EXPECT_EQ(isam::allocate_record(1), 232u);
  ASSERT_EQ(isam::release_record(1, 174), 0);
  ASSERT_EQ(isam::release_record(1, 290), 0);
  EXPECT_EQ(fc->header.entry_count, 1u);
  std::array<std::uint8_t, 58> rec{};
  ASSERT_EQ(isam::read_record(1, 290, rec.data()), 0);  // a freed slot reads as mark and link
  EXPECT_EQ(rec[0], 0xFF);
  EXPECT_EQ(u32_at(std::vector<std::uint8_t>(rec.begin(), rec.end()), 1), 174);
  EXPECT_EQ(isam::allocate_record(1), 290u);
  EXPECT_EQ(isam::allocate_record(1), 174);
  EXPECT_EQ(isam::allocate_record(1), 348u);
}

TEST_F(RecordStorageTest, ImmediateDoubleReleaseIsRefused) {
  allocate(3);
  ASSERT_EQ(isam::release_record(1, 232), 0);
  EXPECT_EQ(isam::release_record(1, 232), 32);
  EXPECT_EQ(fc->header.entry_count, 2u);
  EXPECT_EQ(fc->header.free_head, 232u);
}

// A release marks the file changed on disk before it writes the slot's
// delete mark: stopped between the two writes (the k-th failing), the file
// holds the flag without the mark, never the mark under a clean header.
TEST_F(RecordStorageTest, ReleaseMarksTheFileChangedBeforeTheSlot) {
  std::array<std::uint8_t, 58> rec{};
  rec.fill('r');
  for (isam::RecordPos pos : allocate(3)) ASSERT_EQ(isam::write_record(1, pos, rec.data()), 0);
  ASSERT_EQ(isam::close_file(1), 0);
  const auto closed = file_bytes("ZKUSER.DAT");
  ASSERT_EQ(closed[16], 0);
  struct Case {
    long failing_write;  // 0: none
    bool flag_on_disk;
    bool mark_on_disk;
  };
  for (Case c : {Case{1, false, false}, Case{2, true, false}, Case{0, true, true}}) {
    SCOPED_TRACE("write " + std::to_string(c.failing_write) + " failing");
    write_bytes("ZKUSER.DAT", closed);
    ASSERT_EQ(isam::open_file(1, "zkuser.dat", 2), 0);
    if (c.failing_write > 0) dos::fault::arm(dos::fault::Call::write, c.failing_write, dos::fault::Failure::io_error);
    EXPECT_EQ(isam::release_record(1, 232) == 0, c.failing_write == 0);
    dos::fault::disarm();
    const auto now = file_bytes("ZKUSER.DAT");
    EXPECT_EQ(now[16] == 0xFF, c.flag_on_disk);
    EXPECT_EQ(now[232] == 0xFF, c.mark_on_disk);
    isam::abandon_isam();
    ASSERT_EQ(isam::init_file_manager(6, 10, 4), 0);
  }
}

TEST_F(RecordStorageTest, PositionChecks) {
  allocate(1);
  std::array<std::uint8_t, 58> rec{};
  // A read may start anywhere up to the logical end; a release only at a
  // slot, for its mark would land in the header or inside the slot before.
  struct Case {
    isam::RecordPos pos;
    std::int16_t read_code;
    std::int16_t release_code;
  };
  const auto before = file_bytes("ZKUSER.DAT");
  for (Case c : {Case{0, 29, 29}, Case{232, 30, 30}, Case{231, 0, 30}, Case{1, 0, 30}, Case{175, 0, 30}}) {
    EXPECT_EQ(isam::read_record(1, c.pos, rec.data()), c.read_code) << c.pos;
    EXPECT_EQ(isam::release_record(1, c.pos), c.release_code) << c.pos;
    EXPECT_EQ(isam::file_error, c.release_code) << c.pos;
  }
  EXPECT_EQ(fc->header.entry_count, 1u);
  EXPECT_EQ(fc->header.free_head, 0u);
  EXPECT_EQ(file_bytes("ZKUSER.DAT"), before);
  ASSERT_EQ(isam::read_record(1, 2, rec.data()), 0);  // inside the header area: those bytes
  EXPECT_EQ(rec[0], 0x00);                             // high byte of the node size
  EXPECT_EQ(rec[2], 58);                               // record_length
  EXPECT_EQ(isam::read_record(1, 174, nullptr), 33);
  EXPECT_EQ(isam::write_record(1, 174, nullptr), 33);
  EXPECT_EQ(isam::read_record(5, 174, rec.data()), 26);
}

TEST_F(RecordStorageTest, ReadOnlyRefusesAndChangesNothing) {
  ASSERT_EQ(isam::close_file(1), 0);
  ASSERT_EQ(isam::open_file(1, "zkuser.dat", 0x0A), 0);
  fc = isam::lookup_file(1);
  EXPECT_EQ(isam::allocate_record(1), 0u);
  EXPECT_EQ(isam::file_error, 54);
  EXPECT_EQ(fc->header.entry_count, 0u);
  EXPECT_EQ(fc->header.serial_number, 0u);
  std::array<std::uint8_t, 58> rec{};
  EXPECT_EQ(isam::write_record(1, 174, rec.data()), 54);
  EXPECT_EQ(isam::release_record(1, 174), 54);
}

TEST(RecordStorageNoExtension, FileIsExactlyAsLongAsTheRecordsWritten) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(isam::init_file_manager(6, 4, 4), 0);
  ASSERT_EQ(isam::create_data_file(0, "plain.dat", 58, 0, 2), 0);
  std::array<std::uint8_t, 58> rec{};
  rec.fill('a');
  for (isam::RecordPos expected : {174u, 232u, 290u}) {
    isam::RecordPos pos = isam::allocate_record(0);
    ASSERT_EQ(pos, expected);
    // Not yet written: reading it fails cleanly at the end of the OS file.
    EXPECT_EQ(isam::read_record(0, pos, rec.data()), 36);
    rec.fill('a');
    ASSERT_EQ(isam::write_record(0, pos, rec.data()), 0);
    EXPECT_EQ(held_size("PLAIN.DAT"), pos + 58);
  }
  EXPECT_EQ(isam::close_file(0), 0);
  isam::release_file_manager();
}

TEST_F(RecordStorageTest, AllocationFailuresUndoTheCount) {
  std::array<std::uint8_t, 58> rec{};
  rec.fill('r');
  for (isam::RecordPos pos : allocate(2)) ASSERT_EQ(isam::write_record(1, pos, rec.data()), 0);
  // The logical end would pass 0x7FFFFFFF: nothing is handed out.
  const std::uint32_t end = fc->header.logical_end;
  fc->header.logical_end = 0x7FFFFFFF - 20;
  EXPECT_EQ(isam::allocate_record(1), 0u);
  EXPECT_EQ(isam::file_error, 39);
  EXPECT_EQ(fc->header.logical_end, 0x7FFFFFFFu - 20);
  EXPECT_EQ(fc->header.entry_count, 2u);
  EXPECT_EQ(fc->header.serial_number, 3u);  // stays advanced
  fc->header.logical_end = end;
  // The serial number wraps to 0.
  fc->header.serial_number = 0xFFFFFFFF;
  EXPECT_EQ(isam::allocate_record(1), 0u);
  EXPECT_EQ(isam::file_error, 44);
  EXPECT_EQ(fc->header.entry_count, 2u);
  fc->header.serial_number = 10;
  // A free-chain head without the mark, or off the slot grid.
  for (std::uint32_t head : {174u, 175u, 600u}) {
    fc->header.free_head = head;
    EXPECT_EQ(isam::allocate_record(1), 0u) << head;
    EXPECT_EQ(isam::file_error, 31);
    EXPECT_EQ(fc->header.free_head, head);
    EXPECT_EQ(fc->header.entry_count, 2u);
  }
  fc->header.free_head = 0;
}

TEST_F(RecordStorageTest, FailedMarkWriteLeavesTheChainAlone) {
  allocate(3);
  ASSERT_EQ(isam::release_record(1, 174), 0);
  dos::Handle h = fc->handle;
  fc->handle = 999;
  fc->cur_pos = isam::no_position;
  EXPECT_EQ(isam::release_record(1, 232), 35);
  EXPECT_EQ(fc->header.free_head, 174);
  EXPECT_EQ(fc->header.entry_count, 2u);
  fc->handle = h;
  EXPECT_EQ(isam::allocate_record(1), 174);
}

// The filler cannot be written: the space handed out stays taken, nothing is
// promised beyond it, and a slot that was never written reads as 36.
TEST_F(RecordStorageTest, FailedFillerLeavesUnwrittenSlotsUnreadable) {
  const dos::Handle h = fc->handle;
  fc->handle = 999;
  fc->cur_pos = isam::no_position;
  EXPECT_EQ(isam::allocate_record(1), 0u);  // the header write after it fails too
  EXPECT_EQ(isam::file_error, 35);
  EXPECT_EQ(fc->header.logical_end, 231u);
  EXPECT_EQ(fc->header.physical_end, 231u);
  EXPECT_EQ(fc->header.entry_count, 0u);
  fc->handle = h;
  std::array<std::uint8_t, 58> rec{};
  EXPECT_EQ(isam::read_record(1, 174, rec.data()), 36);  // handed out, never written
  EXPECT_EQ(held_size("ZKUSER.DAT"), 174);
  // The slot is lost to the failed allocation; the next one is the slot after it,
  // and the filler behind it is written this time.
  EXPECT_EQ(isam::allocate_record(1), 232u);
  EXPECT_EQ(held_size("ZKUSER.DAT"), 512);
  ASSERT_EQ(isam::read_record(1, 232, rec.data()), 0);
  EXPECT_EQ(rec[0], 0xFF);
}

TEST_F(RecordStorageTest, ReopenFailureAfterFillerIs49) {
  fs::remove("ZKUSER.DAT");  // the name is gone: reopening after the filler fails
  EXPECT_EQ(isam::allocate_record(1), 0u);
  EXPECT_EQ(isam::file_error, 49);
  EXPECT_EQ(fc->handle, dos::no_handle);
  EXPECT_EQ(fc->header.entry_count, 0u);
  EXPECT_EQ(isam::close_file(1), 24);
}

}  // namespace
