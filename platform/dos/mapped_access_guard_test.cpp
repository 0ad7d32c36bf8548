#include "platform/dos/mapped_access_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/test_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t cut_to = 4096;

void put_disk_file(const char* path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'u');
}

class MappedAccessGuard : public ::testing::Test {
 protected:
  testing_support::ScratchDir dir_;
};

TEST_F(MappedAccessGuard, ABodyThatReturnsIsNotStopped) {
  int runs = 0;
  EXPECT_TRUE(dos::guarded_by_mapping([&] { ++runs; }));
  EXPECT_EQ(runs, 1);
}

// Another program cuts the file while it is open: the read of a page past the
// cut comes back to the guard, which names the file; the read before it went
// through, and the code after it never ran.
TEST_F(MappedAccessGuard, AReadPastACutComesBackToTheGuard) {
  put_disk_file("USERS.DAT", 65536);
  const dos::Handle h = dos::open_file_read_only("users.dat");
  ASSERT_GE(h, 0);
  ASSERT_EQ(::truncate("USERS.DAT", cut_to), 0);
  char byte = 0;
  long before = 0;
  bool after_the_cut = false;
  EXPECT_FALSE(dos::guarded_by_mapping([&] {
    before = dos::read_file_at(h, 0, &byte, 1);
    dos::read_file_at(h, 32768, &byte, 1);
    after_the_cut = true;
  }));
  EXPECT_EQ(before, 1);
  EXPECT_FALSE(after_the_cut);
  EXPECT_EQ(dos::cut_file_path(), fs::canonical("USERS.DAT").string());
  dos::close_file(h);
  EXPECT_EQ(fs::file_size("USERS.DAT"), cut_to);
}

// Guards nest: the innermost takes the jump, and the outer run goes on.
TEST_F(MappedAccessGuard, TheInnermostGuardTakesTheJump) {
  put_disk_file("USERS.DAT", 65536);
  const dos::Handle h = dos::open_file_read_only("users.dat");
  ASSERT_GE(h, 0);
  ASSERT_EQ(::truncate("USERS.DAT", cut_to), 0);
  bool inner = true;
  bool outer_went_on = false;
  EXPECT_TRUE(dos::guarded_by_mapping([&] {
    char byte = 0;
    inner = dos::guarded_by_mapping([&] { dos::read_file_at(h, 40000, &byte, 1); });
    outer_went_on = true;
  }));
  EXPECT_FALSE(inner);
  EXPECT_TRUE(outer_went_on);
  dos::close_file(h);
}

// A write that lengthens the file (over its reserve, or past it), after the
// file was cut below its end, does not lengthen it over the cut (zeros where
// its pages were): it ends the run like a touch of a page the cut took, and
// the close leaves the file as the cut did.
TEST_F(MappedAccessGuard, AGrowingFileIsNotLengthenedOverACut) {
  const dos::Handle h = dos::create_file("users.dat");
  ASSERT_GE(h, 0);
  const std::string pages(3 * cut_to, 'p'), record(100, 'r');
  ASSERT_EQ(dos::write_file_at(h, 0, pages.data(), pages.size()), static_cast<long>(pages.size()));
  const std::uintmax_t held = fs::file_size("USERS.DAT");
  ASSERT_GT(held, cut_to);
  ASSERT_EQ(::truncate("USERS.DAT", cut_to), 0);
  long written = 0;
  EXPECT_FALSE(dos::guarded_by_mapping([&] {
    written = dos::write_file_at(h, static_cast<std::uint32_t>(held), record.data(), record.size());
  }));
  EXPECT_EQ(written, 0);
  EXPECT_EQ(fs::file_size("USERS.DAT"), cut_to);
  EXPECT_FALSE(dos::guarded_by_mapping([&] {
    written = dos::write_file_at(h, static_cast<std::uint32_t>(held) + (1u << 20), record.data(), record.size());
  }));
  EXPECT_EQ(written, 0);
  EXPECT_EQ(fs::file_size("USERS.DAT"), cut_to);
  dos::close_file(h);
  EXPECT_EQ(fs::file_size("USERS.DAT"), cut_to);
}

}  // namespace
