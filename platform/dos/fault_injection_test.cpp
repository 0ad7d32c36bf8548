/*
 * Exercises fault injection through the DOS file layer and through direct should_fail calls. Each
 * test runs in its own scratch directory, and TearDown disarms every fault so none leaks into the
 * next test. Call counts are not reset between tests, but arm counts from the current count, so
 * earlier calls do not shift the k-th.
 */
#include "platform/dos/fault_injection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/test_dir.h"

namespace {

using dos::fault::Call;
using dos::fault::Failure;

class FaultInjection : public ::testing::Test {
 protected:
  void TearDown() override { dos::fault::disarm(); }
  testing_support::ScratchDir dir_;
};

TEST_F(FaultInjection, FailsTheKthCallOfOneKind) {
  dos::Handle h = dos::create_file("f.dat");
  ASSERT_GE(h, 0);
  // Counted from now: the first write below passes and the second fails.
  dos::fault::arm(Call::write, 2, Failure::no_space);
  EXPECT_EQ(dos::write_file_at(h, 0, "abcd", 4), 4);
  EXPECT_EQ(dos::write_file_at(h, 4, "efgh", 4), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(dos::write_file_at(h, 4, "efgh", 4), 4) << "only the armed call fails";

  dos::fault::arm(Call::write, 1, Failure::short_write);
  // A short write of 4 bytes takes half of them, 2, and reports that count.
  EXPECT_EQ(dos::write_file_at(h, 8, "ijkl", 4), 2);
  dos::fault::arm(Call::read, 1, Failure::io_error);
  char buf[4];
  EXPECT_EQ(dos::read_file_at(h, 0, buf, 4), -1);
  EXPECT_EQ(errno, EIO);
  dos::fault::arm(Call::seek, 1, Failure::io_error);
  EXPECT_FALSE(dos::seek_file(h, 0));
  dos::fault::arm(Call::close, 1, Failure::io_error);
  EXPECT_FALSE(dos::close_file(h));
  dos::fault::arm(Call::open, 1, Failure::io_error);
  EXPECT_EQ(dos::open_file("f.dat"), dos::no_handle);
  dos::fault::arm(Call::remove, 1, Failure::io_error);
  EXPECT_FALSE(dos::delete_file("f.dat"));
  // The failed delete left the file in place, under the upper-case name it was created with.
  EXPECT_TRUE(std::filesystem::exists("F.DAT"));
}

// A reserve of disk space refused for a full disk stays refused: the growth
// of a file fails at the write that needs the space, and again after it.
TEST_F(FaultInjection, AFullDiskStaysFull) {
  dos::Handle h = dos::create_file("g.dat");
  ASSERT_GE(h, 0);
  dos::fault::arm(Call::reserve, 1, Failure::no_space);
  // The first reserve is refused, and because reserve stays refused, every later one is too, until
  // disarm.
  EXPECT_EQ(dos::write_file_at(h, 0, "abcd", 4), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(dos::write_file_at(h, 0, "abcd", 4), -1);
  EXPECT_FALSE(dos::reserve_file(h, 100000));
  EXPECT_TRUE(dos::disk_full());
  dos::fault::disarm();
  EXPECT_EQ(dos::write_file_at(h, 0, "abcd", 4), 4);
  EXPECT_TRUE(dos::close_file(h));
  // The size is 4: only the bytes written count, not any space reserved ahead.
  EXPECT_EQ(std::filesystem::file_size("G.DAT"), 4u);
}

// Two faults at once: links refused from the first on, as a file system
// without them refuses them all, while another kind fails once.
TEST_F(FaultInjection, SeveralKindsAtOnce) {
  ASSERT_TRUE(dos::fault::arm_from_text("link:1,write:2:nospace"));
  dos::fault::Failure f;
  // Links fail from the first call on and keep failing. The write fault matches only its second
  // call.
  EXPECT_TRUE(dos::fault::should_fail(Call::link, f));
  EXPECT_TRUE(dos::fault::should_fail(Call::link, f));
  EXPECT_FALSE(dos::fault::should_fail(Call::write, f));
  EXPECT_TRUE(dos::fault::should_fail(Call::write, f));
  EXPECT_EQ(f, Failure::no_space);
  EXPECT_FALSE(dos::fault::should_fail(Call::write, f));
  // Link stays refused after the write fault has fired, and the two slots do not disturb each
  // other.
  EXPECT_TRUE(dos::fault::should_fail(Call::link, f));
}

TEST_F(FaultInjection, StreamsPassTheSamePlace) {
  dos::fault::arm(Call::write, 1, Failure::no_space);
  dos::Stream out = dos::open_stream("build.log", "wb");
  ASSERT_TRUE(out);
  // The short line stays in the stream's 64 KiB buffer, so no host write happens until close
  // flushes it.
  std::fputs("a line\r\n", out.get());
  EXPECT_FALSE(out.close()) << "the lost write is reported at close";
}

TEST_F(FaultInjection, ACutLandsJustBeforeTheCallWhichGoesOn) {
  const std::string bytes(3 * dos::fault::cut_length, 'x');
  std::FILE* f = std::fopen("CUT.DAT", "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  dos::Handle h = dos::open_file_read_only("cut.dat");
  ASSERT_GE(h, 0);
  dos::fault::set_cut_file("CUT.DAT");
  // The cut is set for the second read, so the first read sees the file whole at 12288 bytes.
  dos::fault::arm(Call::read, 2, Failure::cut);
  char buf[8];
  EXPECT_EQ(dos::read_file_at(h, 0, buf, sizeof buf), 8);
  EXPECT_EQ(std::filesystem::file_size("CUT.DAT"), bytes.size());
  // The cut left 4096 bytes, and 16 + 8 lies inside them, so the read still returns all 8.
  EXPECT_EQ(dos::read_file_at(h, 16, buf, sizeof buf), 8) << "the call itself does not fail";
  EXPECT_EQ(std::filesystem::file_size("CUT.DAT"), dos::fault::cut_length);
  EXPECT_TRUE(dos::close_file(h));
}

TEST_F(FaultInjection, ParsesItsTextForm) {
  struct Case { const char* text; bool ok; };
  const Case cases[] = {
      {"write:3", true}, {"read:1:eio", true}, {"write:2:short", true}, {"write:4:kill", true}, {"open:5:nospace", true},
      {"delete:1", true}, {"seek:1", true}, {"close:9", true}, {"read:7:cut=/srv/bbs/ZKUSER.IDX", true},
      {"link:1", true}, {"sync:3:stop", true}, {"link:1,rename:2:kill", true},
      {"write", false}, {"link:1,", false}, {"link:1,fly:2", false}, {"write:0", false}, {"write:x", false},
      {"fly:1", false}, {"write:1:bad", false}, {"read:7:cut=", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::fault::arm_from_text(c.text), c.ok) << c.text;
}

}  // namespace
