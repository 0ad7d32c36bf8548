#include "platform/block_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/dos_file.h"
#include "platform/fault_injection.h"
#include "platform/test_dir.h"

namespace {

std::vector<std::uint8_t> disk_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts a file on the disk behind the file services' back.
void put_disk_file(const char* path, std::size_t size, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

class BlockCache : public ::testing::Test {
 protected:
  void TearDown() override {
    dos::fault::disarm();
    dos::set_block_cache(0);
  }
  testing_support::ScratchDir dir_;
};

// Reads and writes of every size and place, with a cache far smaller than the
// file and the file reopened now and then, agree with a plain model, and the
// file holds the model after close.
TEST_F(BlockCache, AgreesWithAPlainFileUnderEviction) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    dos::set_block_cache(8 * dos::cache::block_size);
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> model;
    dos::Handle h = dos::create_file("cached.dat");
    ASSERT_GE(h, 0);
    for (int step = 0; step < 3000; ++step) {
      std::uint32_t pos = rng() % 20000;
      std::size_t n = 1 + rng() % 1500;
      if (rng() % 50 == 0) {
        h = dos::reopen_file(h, "cached.dat");
        ASSERT_GE(h, 0) << "step " << step;
      } else if (rng() % 3 != 0) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
        ASSERT_EQ(dos::write_file_at(h, pos, data.data(), n), static_cast<long>(n));
        if (model.size() < pos + n) model.resize(pos + n, 0);
        std::copy(data.begin(), data.end(), model.begin() + pos);
      } else {
        std::vector<std::uint8_t> got(n, 0xEE);
        long expect = pos >= model.size() ? 0 : static_cast<long>(std::min<std::size_t>(n, model.size() - pos));
        ASSERT_EQ(dos::read_file_at(h, pos, got.data(), n), expect) << "step " << step;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + expect, model.begin() + pos)) << "step " << step;
      }
    }
    ASSERT_TRUE(dos::close_file(h));
    EXPECT_EQ(disk_bytes("CACHED.DAT"), model);
  }
}

// The header write that marks a file changed reaches the disk before any
// other change, and the one that marks it closed after all of them.
TEST_F(BlockCache, HeaderWritesOrderTheDisk) {
  dos::set_block_cache(64 * dos::cache::block_size);
  dos::Handle h = dos::create_file("order.idx");
  ASSERT_GE(h, 0);
  std::vector<std::uint8_t> header(64, 0), node(512, 0x11);
  ASSERT_EQ(dos::write_file_at(h, 0, header.data(), 64), 64);
  header[16] = 0xFF;
  ASSERT_EQ(dos::write_file_at(h, 0, header.data(), 64), 64);  // marked changed
  EXPECT_EQ(disk_bytes("ORDER.IDX")[16], 0xFF);

  ASSERT_EQ(dos::write_file_at(h, 512, node.data(), 512), 512);
  ASSERT_EQ(dos::write_file_at(h, 1024, node.data(), 512), 512);
  EXPECT_EQ(disk_bytes("ORDER.IDX").size(), 64u) << "changed blocks wait in memory";

  header[16] = 0;
  ASSERT_EQ(dos::write_file_at(h, 0, header.data(), 64), 64);  // closed cleanly
  auto disk = disk_bytes("ORDER.IDX");
  ASSERT_EQ(disk.size(), 1536u) << "the blocks went out before the header";
  EXPECT_EQ(disk[16], 0);
  EXPECT_EQ(disk[1535], 0x11);
  EXPECT_TRUE(dos::close_file(h));
}

// A block that cannot be written back fails the transfer that evicts it,
// and closing reports the changes it could not store.
TEST_F(BlockCache, FailedWriteBackIsReported) {
  dos::set_block_cache(2 * dos::cache::block_size);
  dos::Handle h = dos::create_file("full.dat");
  std::vector<std::uint8_t> block(512, 0x22);
  ASSERT_EQ(dos::write_file_at(h, 512, block.data(), 512), 512);
  ASSERT_EQ(dos::write_file_at(h, 1024, block.data(), 512), 512);
  dos::fault::arm(dos::fault::Call::write, 1, dos::fault::Failure::no_space);
  EXPECT_EQ(dos::write_file_at(h, 1536, block.data(), 512), -1);
  dos::fault::arm(dos::fault::Call::write, 1, dos::fault::Failure::short_write);
  EXPECT_FALSE(dos::close_file(h));
}

// A file closed and opened again keeps its blocks, unless something else
// changed it in between, as its size and modification time show.
TEST_F(BlockCache, ReopenSeesChangesMadeWhileClosed) {
  dos::set_block_cache(16 * dos::cache::block_size);
  std::vector<std::uint8_t> a(1024, 'a');
  dos::Handle h = dos::create_file("reopen.dat");
  ASSERT_EQ(dos::write_file_at(h, 0, a.data(), a.size()), 1024);
  ASSERT_TRUE(dos::close_file(h));
  EXPECT_EQ(disk_bytes("REOPEN.DAT"), a) << "closing writes every change";

  h = dos::open_file("reopen.dat");
  char c = 0;
  ASSERT_EQ(dos::read_file_at(h, 700, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  ASSERT_TRUE(dos::close_file(h));
  {
    std::fstream out("REOPEN.DAT", std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(700);
    out.put('z');
    out.seekp(1024);
    out.put('z');
  }
  h = dos::open_file("reopen.dat");
  ASSERT_EQ(dos::read_file_at(h, 700, &c, 1), 1);
  EXPECT_EQ(c, 'z');
  EXPECT_TRUE(dos::close_file(h));
}

// A file opened again right after its close takes up the descriptor its
// cache entry kept: no host open, yet the open can still fail as one, and a
// file put in its place under the same name is read as the new file.
TEST_F(BlockCache, ReopenTakesUpTheKeptDescriptor) {
  namespace fault = dos::fault;
  dos::set_block_cache(16 * dos::cache::block_size);
  std::vector<std::uint8_t> a(1024, 'a');
  dos::Handle h = dos::create_file("again.dat");
  ASSERT_EQ(dos::write_file_at(h, 0, a.data(), a.size()), 1024);
  ASSERT_TRUE(dos::close_file(h));

  const auto descriptors = [] {
    auto fds = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(begin(fds), end(fds));
  };
  const auto before = descriptors();
  fault::reset_counts();
  h = dos::open_file("again.dat");
  ASSERT_GE(h, 0);
  EXPECT_EQ(descriptors(), before) << "no new descriptor";
  EXPECT_EQ(fault::count(fault::Call::open), 1) << "counted as an open";
  char c = 0;
  ASSERT_EQ(dos::read_file_at(h, 1000, &c, 1), 1);
  EXPECT_EQ(c, 'a');
  ASSERT_TRUE(dos::close_file(h));

  fault::arm(fault::Call::open, 1, fault::Failure::io_error);
  EXPECT_LT(dos::open_file("again.dat"), 0);
  fault::arm(fault::Call::close, 1, fault::Failure::io_error);
  h = dos::open_file("again.dat");
  ASSERT_GE(h, 0);
  EXPECT_FALSE(dos::close_file(h));

  put_disk_file("AGAIN.NEW", 1024, 'b');
  std::filesystem::rename("AGAIN.NEW", "AGAIN.DAT");
  h = dos::open_file("again.dat");
  ASSERT_EQ(dos::read_file_at(h, 1000, &c, 1), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_TRUE(dos::close_file(h));
}

// A cached file opened again under its own name stays as it was: the same
// handle, its pointer back at 0, its changes still in memory. Under a name
// that now names another file it is closed, changes written, and the other
// file opened. A close or open that fails leaves no handle.
TEST_F(BlockCache, ReopenKeepsTheFileAsItWas) {
  namespace fault = dos::fault;
  dos::set_block_cache(16 * dos::cache::block_size);
  std::vector<std::uint8_t> a(1024, 'a');
  dos::Handle h = dos::create_file("grows.dat");
  ASSERT_TRUE(dos::seek_file(h, 512));
  ASSERT_EQ(dos::write_file(h, a.data(), a.size()), 1024);
  fault::reset_counts();
  ASSERT_EQ(dos::reopen_file(h, "GROWS.DAT"), h);
  EXPECT_EQ(fault::count(fault::Call::write), 0) << "nothing written";
  EXPECT_TRUE(disk_bytes("GROWS.DAT").empty());
  char c = 'x';
  ASSERT_EQ(dos::read_file(h, &c, 1), 1);
  EXPECT_EQ(c, 0) << "read from 0";
  ASSERT_EQ(dos::read_file_at(h, 1000, &c, 1), 1);
  EXPECT_EQ(c, 'a');

  put_disk_file("OTHER.DAT", 10, 'o');
  std::filesystem::rename("GROWS.DAT", "KEPT.DAT");
  std::filesystem::rename("OTHER.DAT", "GROWS.DAT");
  dos::Handle other = dos::reopen_file(h, "grows.dat");
  ASSERT_GE(other, 0);
  auto kept = disk_bytes("KEPT.DAT");
  ASSERT_EQ(kept.size(), 1536u) << "the first file closed with its changes";
  EXPECT_EQ(kept[1535], 'a');
  ASSERT_EQ(dos::read_file(other, &c, 1), 1);
  EXPECT_EQ(c, 'o');

  fault::arm(fault::Call::close, 1, fault::Failure::io_error);
  EXPECT_LT(dos::reopen_file(other, "grows.dat"), 0);
  h = dos::open_file("grows.dat");
  fault::arm(fault::Call::open, 1, fault::Failure::io_error);
  EXPECT_LT(dos::reopen_file(h, "grows.dat"), 0);
  EXPECT_FALSE(dos::close_file(h)) << "the handle is gone";
}

// A changed block pushed out of the cache takes its changed neighbours in
// the file along in one write.
TEST_F(BlockCache, EvictionWritesChangedNeighboursTogether) {
  namespace fault = dos::fault;
  dos::set_block_cache(8 * dos::cache::block_size);
  std::vector<std::uint8_t> run(6 * dos::cache::block_size, 'r'), got(dos::cache::block_size);
  dos::Handle h = dos::create_file("run.dat");
  ASSERT_EQ(dos::write_file_at(h, 20 * 512, run.data(), 512), 512);
  ASSERT_TRUE(dos::close_file(h));
  h = dos::open_file("run.dat");
  ASSERT_EQ(dos::write_file_at(h, 512, run.data(), run.size()), static_cast<long>(run.size()));
  fault::reset_counts();
  for (std::uint32_t block = 8; block < 20; ++block)
    ASSERT_EQ(dos::read_file_at(h, block * 512, got.data(), got.size()), 512);
  EXPECT_EQ(fault::count(fault::Call::write), 1);
  EXPECT_TRUE(dos::close_file(h));
}

}  // namespace
