/*
 * Tests drive the DOS file services in a scratch directory. They cover handle calls that write
 * past the end and read short, names matched in any case against upper-case disk names, streams
 * that share those names, and the count of host reads a stream makes, taken from the
 * fault-injection counters.
 */
#include "platform/dos/dos_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(DosFile, CreateWriteReadSeekClose) {
  testing_support::ScratchDir dir;
  dos::Handle h = dos::create_file("zkuser.dat");
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fs::exists("ZKUSER.DAT"));
  EXPECT_EQ(dos::write_file(h, "abcdef", 6), 6);
  EXPECT_EQ(dos::write_file_at(h, 10, "Z", 1), 1);  // past the end lengthens
  ASSERT_TRUE(dos::seek_file(h, 2));
  std::array<char, 4> buf{};
  EXPECT_EQ(dos::read_file(h, buf.data(), 4), 4);
  EXPECT_EQ(std::string(buf.data(), 4), "cdef");
  EXPECT_EQ(dos::read_file_at(h, 9, buf.data(), 4), 2);  // short at the end
  // The file is abcdef, then a zero gap at 6 to 9, then Z at 10, so a read at 9 gets two bytes and
  // Z lands in buf[1].
  EXPECT_EQ(buf[1], 'Z');
  EXPECT_TRUE(dos::close_file(h));
  // Closing clears the table entry, so the handle no longer finds a file.
  EXPECT_FALSE(dos::close_file(h));
  EXPECT_EQ(fs::file_size("ZKUSER.DAT"), 11u);
}

TEST(DosFile, OpenFindsAnyCaseAndCreateNeverMakesACaseTwin) {
  testing_support::ScratchDir dir;
  std::ofstream("ZKUSER.IDX") << "old";
  dos::Handle h = dos::open_file("zkuser.idx");
  ASSERT_GE(h, 0);
  dos::close_file(h);
  h = dos::create_file("zkuser.idx");  // truncates the existing file
  ASSERT_GE(h, 0);
  dos::close_file(h);
  EXPECT_EQ(fs::file_size("ZKUSER.IDX"), 0u);
  // A single entry shows that create truncated the existing upper-case file and made no lower-case
  // twin.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  EXPECT_EQ(dos::open_file("missing.dat"), dos::no_handle);
  EXPECT_TRUE(dos::delete_file("ZkUser.Idx"));
  EXPECT_FALSE(fs::exists("ZKUSER.IDX"));
  EXPECT_FALSE(dos::delete_file("zkuser.idx"));
}

TEST(DosFile, StreamsUseTheSameNames) {
  testing_support::ScratchDir dir;
  {
    dos::Stream out = dos::open_stream("build.log", "wb");
    ASSERT_TRUE(out);
    std::fputs("line\r\n", out.get());
    EXPECT_TRUE(out.close());
  }
  EXPECT_TRUE(fs::exists("BUILD.LOG"));
  dos::Stream in = dos::open_stream("Build.Log", "rb");
  ASSERT_TRUE(in);
  char buf[8] = {};
  // Eight bytes are asked for and six come back, carriage return kept; the zeroed buffer ends the
  // string for the check below.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, in.get()), 6u);
  EXPECT_STREQ(buf, "line\r\n");
  EXPECT_FALSE(dos::open_stream("none.dat", "rb"));
}

// A stream reads its file in pieces of 64 KiB: ALLUSERS.DAT, read a record at
// a time, costs one system call per 64 KiB, not per record.
TEST(DosFile, StreamsReadInLargePieces) {
  testing_support::ScratchDir dir;
  std::ofstream("ALLUSERS.DAT") << std::string(256 * 1024, 'u');
  dos::Stream in = dos::open_stream("allusers.dat", "rb");
  ASSERT_TRUE(in);
  dos::fault::reset_counts();
  std::array<char, 128> record{};
  std::size_t records = 0;
  while (std::fread(record.data(), 1, record.size(), in.get()) == record.size()) ++records;
  // 256 KiB in 128-byte records gives 2048.
  EXPECT_EQ(records, 2048u);
  // 256 KiB in 64 KiB pieces is four reads, plus one that finds the end.
  EXPECT_LE(dos::fault::count(dos::fault::Call::read), 5);
}

}  // namespace
