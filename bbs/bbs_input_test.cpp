/*
 * Counted-string decoding is tested on byte arrays in memory, and the two readers on files the
 * bbs_writer tool writes into the fixture's scratch directory. The tests write upper-case file
 * names and read lower-case ones, so they expect the DOS path layer to match names without regard
 * to case. Every user-file test goes through read_all, which keeps the open, scan and close order
 * that BbsUserFile needs.
 */
#include "bbs/bbs_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/test_dir.h"
#include "tools/bbs_writer.h"

namespace bbs {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CountedToText, TakesTheCountedCharactersOnly) {
  // A 6-byte slot has room for 5 characters, so the length byte alone decides that D and E are
  // dropped.
  const std::uint8_t slot[] = {3, 'A', 'B', 'C', 'D', 'E'};
  EXPECT_EQ(counted_to_text(slot, sizeof slot), "ABC");
  const std::uint8_t empty[] = {0, 'A', 'B'};
  EXPECT_EQ(counted_to_text(empty, sizeof empty), "");
}

TEST(CountedToText, CutsAnOversizedLengthToTheSlot) {
  const std::uint8_t slot[] = {200, 'A', 'B', 'C', 'X'};
  // slot_size 4 caps the length at min(200, 3) = 3, so the X at index 4 lies outside the slot and
  // is never read.
  EXPECT_EQ(counted_to_text(slot, 4), "ABC");
}

TEST(CountedToText, EndsAtAnEmbeddedNul) {
  // The length byte allows 4 characters, but strnlen stops at the NUL at index 2, which leaves
  // "A".
  const std::uint8_t slot[] = {4, 'A', 0, 'C', 'D'};
  EXPECT_EQ(counted_to_text(slot, sizeof slot), "A");
}

class BbsFiles : public ::testing::Test {
 protected:
  testing_support::ScratchDir dir;
};

TEST_F(BbsFiles, DirectoryFromUpperCaseMakewild) {
  ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("BOARD", "C:\\WC30\\DATA\\")));
  std::string directory;
  EXPECT_EQ(read_bbs_directory(directory), DirectoryStatus::ok);
  EXPECT_EQ(directory, "C:\\WC30\\DATA\\");
}

TEST_F(BbsFiles, MissingMakewild) {
  std::string directory;
  EXPECT_EQ(read_bbs_directory(directory), DirectoryStatus::no_makewild);
}

TEST_F(BbsFiles, ShortMakewildGivesAnEmptyDirectory) {
  // Each of these sizes ends at or before directory_offset 163, so the length byte comes from the
  // buffer's zero fill; starting from "old" shows the output is replaced, not kept.
  for (std::size_t size : {0u, 100u, 163u}) {
    Bytes bytes = bbs_writer::makewild_bytes("BOARD", "DATA\\");
    bytes.resize(size);
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bytes));
    std::string directory = "old";
    EXPECT_EQ(read_bbs_directory(directory), DirectoryStatus::ok) << size;
    EXPECT_EQ(directory, "") << size;
  }
}

TEST_F(BbsFiles, DirectoryLengthLimit) {
  struct Case {
    std::size_t length;
    DirectoryStatus status;
  };
  // 51 equals max_directory_length and 52 is one past it; each text is length - 1 D's followed by
  // a backslash.
  for (Case c : {Case{51, DirectoryStatus::ok}, Case{52, DirectoryStatus::too_long}}) {
    std::string text(c.length - 1, 'D');
    text += '\\';
    ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("BOARD", text)));
    std::string directory;
    EXPECT_EQ(read_bbs_directory(directory), c.status) << c.length;
  }
  // A length byte beyond everything that is read: still refused, nothing read past the buffer.
  Bytes bytes(makewild_read_size, 'X');
  // The slot runs from 163 to 367, which is 204 bytes, so 255 is cut to 203 X's, still over the 51
  // limit.
  bytes[directory_offset] = 255;
  ASSERT_TRUE(bbs_writer::write_bytes("MAKEWILD.DAT", bytes));
  std::string directory;
  EXPECT_EQ(read_bbs_directory(directory), DirectoryStatus::too_long);
}

// When a status other than ok is expected, nothing is scanned. The single `u` is reused for every
// record, the way next_bbs_user fills texts in place; push_back stores a copy of each user.
std::vector<BbsUser> read_all(const std::string& path, UsersStatus expected = UsersStatus::ok) {
  BbsUserFile file;
  EXPECT_EQ(open_bbs_users(path, file), expected);
  std::vector<BbsUser> users;
  if (expected != UsersStatus::ok) return users;
  BbsUser u;
  while (next_bbs_user(file, u)) users.push_back(u);
  close_bbs_users(file);
  return users;
}

TEST_F(BbsFiles, ReadsEveryWholeRecordOnce) {
  std::vector<bbs_writer::User> users = {{"JOHN SMITH", "503-555-0101", "503-555-0102"},
                                         {"MARY JONES", "206-555-0199", ""}};
  ASSERT_TRUE(bbs_writer::write_allusers("ALLUSERS.DAT", 1024, users));
  std::vector<BbsUser> got = read_all("allusers.dat");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "JOHN SMITH");
  EXPECT_EQ(got[0].phone1, "503-555-0101");
  EXPECT_EQ(got[0].phone2, "503-555-0102");
  EXPECT_EQ(got[1].name, "MARY JONES");
  EXPECT_EQ(got[1].phone2, "");

  // A partial record after the last whole one is not a user.
  ASSERT_TRUE(bbs_writer::write_bytes("ALLUSERS.DAT", Bytes(1023, 'x'), true));
  // The appended 1023 bytes are one short of a 1024-byte record, so the read comes up short and no
  // third user appears.
  EXPECT_EQ(read_all("allusers.dat").size(), 2u);
}

TEST_F(BbsFiles, HeaderOnlyHasNoUsers) {
  // 108 is exactly min_record_size, so it is accepted, and a file holding only the header gives no
  // users.
  ASSERT_TRUE(bbs_writer::write_allusers("ALLUSERS.DAT", 108, {}));
  EXPECT_TRUE(read_all("ALLUSERS.DAT").empty());
}

TEST_F(BbsFiles, RecordSizeTooSmallIsRefused) {
  // Only the low byte at offset 12 is set, so the record size is the value itself, and each value
  // is below 108.
  for (std::uint16_t size : {0, 50, 107}) {
    Bytes header(200, 0);
    header[12] = static_cast<std::uint8_t>(size);
    ASSERT_TRUE(bbs_writer::write_bytes("ALLUSERS.DAT", header));
    read_all("ALLUSERS.DAT", UsersStatus::record_too_small);
  }
  // Too short to hold the size at all.
  ASSERT_TRUE(bbs_writer::write_bytes("ALLUSERS.DAT", Bytes(13, 0)));
  // A 13-byte file holds just one size byte, which is zero, and the missing second byte stays
  // zero, so the size reads as 0.
  read_all("ALLUSERS.DAT", UsersStatus::record_too_small);
}

TEST_F(BbsFiles, MissingUserFile) { read_all("allusers.dat", UsersStatus::cannot_open); }

TEST_F(BbsFiles, DirectoriesInPlaceOfTheFilesCannotBeRead) {
  std::filesystem::create_directory("MAKEWILD.DAT");
  std::filesystem::create_directory("ALLUSERS.DAT");
  std::string directory;
  EXPECT_EQ(read_bbs_directory(directory), DirectoryStatus::unreadable);
  read_all("allusers.dat", UsersStatus::cannot_open);
}

TEST_F(BbsFiles, OversizedLengthBytesAreCutToTheirSlots) {
  Bytes record(108, 'Z');
  record[4] = 255;   // name slot: 25 characters
  record[76] = 200;  // first number slot: 15 characters
  record[92] = 255;  // second number: 15 characters, the record's last bytes
  // The header comes first; the record is then added after it and becomes user record 0, at offset
  // 108.
  ASSERT_TRUE(bbs_writer::write_bytes("ALLUSERS.DAT", bbs_writer::allusers_header(108)));
  ASSERT_TRUE(bbs_writer::write_bytes("ALLUSERS.DAT", record, true));
  std::vector<BbsUser> got = read_all("ALLUSERS.DAT");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, std::string(25, 'Z'));
  EXPECT_EQ(got[0].phone1, std::string(15, 'Z'));
  EXPECT_EQ(got[0].phone2, std::string(15, 'Z'));
}

}  // namespace
}  // namespace bbs
