// Adding records on a failing disk. Each add is repeated with the k-th host
// call of one kind failing: afterwards the files either open again with
// every index sound and every record whose add succeeded found by all its
// keys, or are refused at open because a change was left half made; and no
// record ever lies in the data file without its keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/test_support.h"
#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"

namespace {

using dos::fault::Call;
using dos::fault::Failure;
using namespace isam_test;

UserRecord user(int i) {
  char name[32], p1[16], p2[16];
  std::snprintf(name, sizeof name, "CALLER %04d", i);
  std::snprintf(p1, sizeof p1, "503-555-%04d", i);
  std::snprintf(p2, sizeof p2, "206-555-%04d", i);
  return make_user(name, p1, p2);
}

// Opens the builder's two sets; false with the refusal's code in `code`.
bool open_sets(std::int16_t* code = nullptr) {
  isam::IsamFileDef lok = dummylok_def(), users = user_file_def();
  if (isam::init_isam(6, 7, 4) != 0) return false;
  if (isam::open_file_set(users) == 0 && isam::open_file_set(lok) == 0) return true;
  if (code != nullptr) *code = isam::isam_error;
  isam::close_all_files();
  return false;
}

// How many of each kind of host call the adds make on a sound disk.
long calls_of(Call call, int first, int count) {
  dos::fault::reset_counts();
  EXPECT_TRUE(open_sets());
  for (int i = first; i < first + count; ++i) EXPECT_EQ(isam::add_record(user_file, user(i).data()), 0);
  EXPECT_EQ(isam::close_all_files(), 0);
  return dos::fault::count(call);
}

TEST(AddOnAFailingDisk, EveryCallOfEveryKindFailedInTurn) {
  testing_support::ScratchDir dir;
  constexpr int before = 30, added = 40;  // enough for splits on every index
  {
    isam::IsamFileDef lok = dummylok_def(), users = user_file_def();
    ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
    ASSERT_EQ(isam::create_file_set(lok), 0);
    ASSERT_EQ(isam::create_file_set(users), 0);
    for (int i = 0; i < before; ++i) ASSERT_EQ(isam::add_record(user_file, user(i).data()), 0);
    ASSERT_EQ(isam::close_all_files(), 0);
  }
  const std::vector<std::uint8_t> start_dat = file_bytes("ZKUSER.DAT"), start_idx = file_bytes("ZKUSER.IDX"),
                                  start_lok = file_bytes("DUMMYLOK.DAT");
  auto restore = [&] {
    write_bytes("ZKUSER.DAT", start_dat);
    write_bytes("ZKUSER.IDX", start_idx);
    write_bytes("DUMMYLOK.DAT", start_lok);
  };

  int refused = 0;
  for (Call call : {Call::read, Call::write, Call::seek, Call::close}) {
    restore();
    const long count = calls_of(call, before, added);
    for (long k = 1; k <= count; ++k) {
      SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(call)) + " number " + std::to_string(k));
      restore();
      dos::fault::arm(call, k, Failure::no_space);
      std::vector<int> stored;
      if (open_sets()) {
        for (int i = before; i < before + added; ++i)
          if (isam::add_record(user_file, user(i).data()) == 0) stored.push_back(i);
        isam::close_all_files();
      }
      dos::fault::disarm();

      std::int16_t code = 0;
      if (!open_sets(&code)) {
        // Only a file left marked as changed is refused.
        EXPECT_EQ(code, isam::error::not_closed_cleanly);
        ++refused;
        continue;
      }
      for (std::int16_t key : {name_key, phone1_key, phone2_key}) {
        isam::VerifyReport report;
        EXPECT_TRUE(isam::verify_index(key, report)) << "index " << key << ": " << report.problem;
      }
      for (int i = 0; i < before + added; ++i) {
        const bool expected = i < before || std::find(stored.begin(), stored.end(), i) != stored.end();
        UserRecord want = user(i), got{};
        for (auto [key, offset] : {std::pair{name_key, 0}, std::pair{phone1_key, 26}, std::pair{phone2_key, 40}}) {
          const std::int16_t code = isam::fetch_equal(key, want.data() + offset, got.data());
          EXPECT_EQ(code, expected ? 0 : isam::error::key_not_found) << "user " << i << " key " << key;
        }
      }
      // Records in use in the data file: exactly the users stored.
      const std::vector<std::uint8_t> dat = file_bytes("ZKUSER.DAT");
      int in_use = 0;
      for (std::size_t pos = 174; pos + 58 <= dat.size() && pos + 58 <= u32_at(dat, 28) + 1u; pos += 58)
        if (dat[pos] != 0xFF) ++in_use;
      EXPECT_EQ(in_use, before + static_cast<int>(stored.size()));
      EXPECT_EQ(isam::close_all_files(), 0);
    }
  }
  EXPECT_GT(refused, 0);
}

// Before an add changes anything, the index file is given room for a split
// at every level of each of its three indexes at once: with nodes of 2 KiB,
// 3 x 11 new nodes behind the header area, held by the file (reserved:
// allocated on the disk, past its size where the file system can) while it
// is open. An index is at most 10 levels deep (a descent refuses a tenth
// level above the leaves), and a split at every level of one that deep
// makes 10 new nodes and a new root above them: 11 per index.
TEST(AddOnAFailingDisk, RoomIsMadeForASplitOfEveryIndexOfTheFile) {
  testing_support::ScratchDir dir;
  constexpr std::int16_t node_sectors = 16;
  constexpr long long node_size = node_sectors * 128;
  isam::IsamFileDef lok = dummylok_def(), users = user_file_def();
  ASSERT_EQ(isam::init_isam(6, 7, node_sectors), 0);
  ASSERT_EQ(isam::create_file_set(lok), 0);
  ASSERT_EQ(isam::create_file_set(users), 0);
  ASSERT_EQ(isam::add_record(user_file, user(1).data()), 0);
  struct stat st {};
  ASSERT_EQ(::stat("ZKUSER.IDX", &st), 0);
  const long long on_disk = std::max<long long>(st.st_size, static_cast<long long>(st.st_blocks) * 512);
  constexpr long long nodes_for_every_split = 3 * 11;
  EXPECT_GE(on_disk, node_size + nodes_for_every_split * node_size);
  ASSERT_EQ(isam::close_all_files(), 0);
}

// A refused add whose slot cannot be given back (the write of its delete
// mark fails) leaves that slot counted in use and off the free chain: the
// data file is closed marked changed, and the next open refuses it with 14
// (a repair mends it), never clean over a count its slots and its indexes
// disagree with.
TEST(AddOnAFailingDisk, SlotThatCannotBeGivenBackLeavesTheFileMarkedChanged) {
  testing_support::ScratchDir dir;
  isam::IsamFileDef users = user_file_def();
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  ASSERT_EQ(isam::create_file_set(users), 0);
  ASSERT_EQ(isam::add_record(user_file, user(1).data()), 0);
  // The same user again: its name is refused without a write, and the first
  // write is the delete mark of the slot given back.
  dos::fault::arm(Call::write, 1, Failure::io_error);
  EXPECT_NE(isam::add_record(user_file, user(1).data()), 0);
  dos::fault::disarm();
  EXPECT_EQ(isam::isam_error, isam::error::undo_failed);
  EXPECT_EQ(isam::close_all_files(), isam::error::not_closed_cleanly);
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  isam::IsamFileDef again = user_file_def();
  EXPECT_EQ(isam::open_file_set(again), isam::error::not_closed_cleanly);
  isam::close_all_files();
}

// Found by fuzzing, each refused at open with 13, naming the file or index:
// - a data file whose header gives another record length than the definition
//   was opened, and every record read then moved that many bytes into the
//   caller's buffer of the definition's length;
// - an index whose header gives another key length than the definition
//   compared bytes beyond the key it was given, and a record added through it
//   was not found again.
TEST(DamagedHeader, GeometryOtherThanTheDefinitionIsRefused) {
  struct Case {
    const char* what;
    const char* file;
    void (*damage)(std::vector<std::uint8_t>& bytes);
    std::int16_t named;  // isam_file after the refusal
  };
  const Case cases[] = {
      {"record length 338", "ZKUSER.DAT",
       [](std::vector<std::uint8_t>& dat) {
         dat.resize(338, 0);
         dat[4] = 338 & 0xFF;  // record_length 338, a header area of one such record
         dat[5] = 338 >> 8;
         for (int at : {28, 32}) {  // logical_end and physical_end 337
           dat[at] = 337 & 0xFF;
           dat[at + 1] = 337 >> 8;
           dat[at + 2] = 0;
           dat[at + 3] = 0;
         }
       },
       user_file},
      {"phone1 key length 26", "ZKUSER.IDX",
       [](std::vector<std::uint8_t>& idx) {
         // The phone1 member's header (the second) takes the geometry of 26-byte keys.
         std::copy(idx.begin() + 50, idx.begin() + 60, idx.begin() + 64 + 50);
       },
       phone1_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::ScratchDir dir;
    {
      isam::IsamFileDef lok = dummylok_def(), users = user_file_def();
      ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
      ASSERT_EQ(isam::create_file_set(lok), 0);
      ASSERT_EQ(isam::create_file_set(users), 0);
      ASSERT_EQ(isam::close_all_files(), 0);
    }
    std::vector<std::uint8_t> bytes = file_bytes(c.file);
    c.damage(bytes);
    write_bytes(c.file, bytes);
    std::int16_t code = 0;
    EXPECT_FALSE(open_sets(&code));
    EXPECT_EQ(code, isam::error::bad_header);
    EXPECT_EQ(isam::isam_file, c.named);
  }
}

}  // namespace
