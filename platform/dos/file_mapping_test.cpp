#include "platform/dos/file_mapping.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fault = dos::fault;

std::vector<std::uint8_t> disk_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts a file on the disk behind the file services' back.
void put_disk_file(const char* path, std::size_t size, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

// The disk space the file takes, in bytes.
std::uint64_t allocated_bytes(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// Whether the file system under the current directory reserves space past a
// file's end without lengthening it (FALLOC_FL_KEEP_SIZE); where it cannot,
// the reserve shows in the size until close.
bool reserves_past_the_end() {
  const int fd = ::open("probe", O_RDWR | O_CREAT | O_TRUNC, 0644);
  const bool can = fd >= 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  if (fd >= 0) ::close(fd);
  ::unlink("probe");
  return can;
}

class FileMapping : public ::testing::Test {
 protected:
  void TearDown() override { fault::disarm(); }
  testing_support::ScratchDir dir_;
};

// Reads and writes of every size and place, the file reopened now and then,
// agree with a plain model; the file holds the model after close, to its
// exact size whatever was reserved for it.
TEST_F(FileMapping, AgreesWithAPlainFile) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> model;
    dos::Handle h = dos::create_file("mapped.dat");
    ASSERT_GE(h, 0);
    for (int step = 0; step < 3000; ++step) {
      std::uint32_t pos = rng() % 20000;
      std::size_t n = 1 + rng() % 1500;
      if (rng() % 50 == 0) {
        h = dos::reopen_file(h, "mapped.dat");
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
    EXPECT_EQ(disk_bytes("MAPPED.DAT"), model);
  }
}

// Every write is with the system when it returns, in the order made: the
// header that marks a file changed before the nodes written after it, and
// nothing of a write held back in the program, so a program killed at any
// moment leaves every write it made. The space reserved ahead is allocated
// on the disk but stays out of the file's size, so a program killed at any
// moment leaves no reserve in it either; the close frees it.
TEST_F(FileMapping, EveryWriteReachesTheSystemAtOnce) {
  if (!reserves_past_the_end()) GTEST_SKIP() << "this file system cannot reserve space past a file's end";
  dos::Handle h = dos::create_file("order.idx");
  ASSERT_GE(h, 0);
  std::vector<std::uint8_t> header(64, 0), node(512, 0x11);
  ASSERT_EQ(dos::write_file_at(h, 0, header.data(), 64), 64);
  header[16] = 0xFF;
  ASSERT_EQ(dos::write_file_at(h, 0, header.data(), 64), 64);  // marked changed
  EXPECT_EQ(disk_bytes("ORDER.IDX").at(16), 0xFF);
  ASSERT_EQ(dos::write_file_at(h, 512, node.data(), 512), 512);
  auto disk = disk_bytes("ORDER.IDX");
  ASSERT_GE(disk.size(), 1024u);
  EXPECT_EQ(disk[1023], 0x11);
  EXPECT_EQ(fs::file_size("ORDER.IDX"), 1024u) << "the file ends with its last write";
  EXPECT_GE(allocated_bytes("ORDER.IDX"), 16u << 10) << "space is reserved ahead of the end";
  EXPECT_TRUE(dos::close_file(h));
  EXPECT_EQ(fs::file_size("ORDER.IDX"), 1024u);
  EXPECT_LT(allocated_bytes("ORDER.IDX"), 16u << 10) << "and freed at close";
}

// Transfers at or past the end of what a file holds are short, though the
// host file reaches further while space is reserved for it, and a position
// far beyond any end (a damaged header's word) is no fault.
TEST_F(FileMapping, TransfersPastTheEndAreShort) {
  put_disk_file("SHORT.DAT", 1000, 's');
  dos::Handle h = dos::open_file("short.dat");
  ASSERT_GE(h, 0);
  std::vector<std::uint8_t> buf(600, 0);
  EXPECT_EQ(dos::read_file_at(h, 700, buf.data(), buf.size()), 300);
  EXPECT_EQ(dos::read_file_at(h, 1000, buf.data(), buf.size()), 0);
  EXPECT_EQ(dos::read_file_at(h, 0xFFFFFF00u, buf.data(), buf.size()), 0);
  ASSERT_EQ(dos::write_file_at(h, 1000, buf.data(), 24), 24);  // reserves far past 1024
  EXPECT_EQ(dos::read_file_at(h, 1000, buf.data(), buf.size()), 24);
  EXPECT_EQ(dos::read_file_at(h, 1024, buf.data(), buf.size()), 0);
  EXPECT_TRUE(dos::close_file(h));
  EXPECT_EQ(fs::file_size("SHORT.DAT"), 1024u);
}

// The fault switch fails mapped transfers as it fails host calls: a read
// with an I/O error, a write refused whole, or cut short after half.
TEST_F(FileMapping, FaultsFailMappedTransfers) {
  dos::Handle h = dos::create_file("fault.dat");
  std::vector<std::uint8_t> block(512, 0x22), got(512, 0);
  ASSERT_EQ(dos::write_file_at(h, 0, block.data(), 512), 512);
  fault::reset_counts();
  fault::arm(fault::Call::read, 1, fault::Failure::io_error);
  EXPECT_EQ(dos::read_file_at(h, 0, got.data(), 512), -1);
  EXPECT_EQ(dos::read_file_at(h, 0, got.data(), 512), 512);
  fault::arm(fault::Call::write, 1, fault::Failure::no_space);
  EXPECT_EQ(dos::write_file_at(h, 512, block.data(), 512), -1);
  EXPECT_EQ(errno, ENOSPC);
  fault::arm(fault::Call::write, 1, fault::Failure::short_write);
  EXPECT_EQ(dos::write_file_at(h, 512, block.data(), 512), 256);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(fault::count(fault::Call::read), 2);
  EXPECT_EQ(fault::count(fault::Call::write), 2);
  EXPECT_TRUE(dos::close_file(h));
  EXPECT_EQ(fs::file_size("FAULT.DAT"), 768u);
}

// A disk that cannot give the space a write needs fails that write, with
// nothing of it in the file; short of the reserve ahead, the space needed
// exactly is taken. (A file size limit stands in for a full disk.)
TEST_F(FileMapping, WriteThatFindsNoSpaceFails) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 100 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  dos::Handle h = dos::create_file("full.dat");
  std::vector<std::uint8_t> block(4096, 0x33);
  long first = dos::write_file_at(h, 0, block.data(), block.size());
  long fits = dos::write_file_at(h, 96 * 1024, block.data(), block.size());
  long over = dos::write_file_at(h, 98 * 1024, block.data(), block.size());
  int over_errno = errno;
  bool closed = dos::close_file(h);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(first, 4096);
  EXPECT_EQ(fits, 4096);
  EXPECT_EQ(over, -1);
  EXPECT_EQ(over_errno, EFBIG);
  EXPECT_TRUE(closed);
  auto disk = disk_bytes("FULL.DAT");
  ASSERT_EQ(disk.size(), 100u * 1024);
  EXPECT_EQ(disk[96 * 1024 + 4095], 0x33);
  EXPECT_EQ(disk[5000], 0);
}

// A file closed and opened again is read as it now is, changed or replaced
// while it was closed; the open and the close can fail as those calls do.
TEST_F(FileMapping, ReopenSeesChangesMadeWhileClosed) {
  std::vector<std::uint8_t> a(1024, 'a');
  dos::Handle h = dos::create_file("reopen.dat");
  ASSERT_EQ(dos::write_file_at(h, 0, a.data(), a.size()), 1024);
  ASSERT_TRUE(dos::close_file(h));
  EXPECT_EQ(disk_bytes("REOPEN.DAT"), a);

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
  ASSERT_EQ(dos::read_file_at(h, 1024, &c, 1), 1);
  EXPECT_TRUE(dos::close_file(h));

  fault::arm(fault::Call::open, 1, fault::Failure::io_error);
  EXPECT_LT(dos::open_file("reopen.dat"), 0);
  fault::arm(fault::Call::close, 1, fault::Failure::io_error);
  h = dos::open_file("reopen.dat");
  ASSERT_GE(h, 0);
  EXPECT_FALSE(dos::close_file(h));

  put_disk_file("REOPEN.NEW", 1024, 'b');
  fs::rename("REOPEN.NEW", "REOPEN.DAT");
  h = dos::open_file("reopen.dat");
  ASSERT_EQ(dos::read_file_at(h, 1000, &c, 1), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_TRUE(dos::close_file(h));
}

// Two handles of one file share what is written and where the file ends.
TEST_F(FileMapping, HandlesOfOneFileShareIt) {
  dos::Handle a = dos::create_file("shared.dat");
  dos::Handle b = dos::open_file("shared.dat");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(dos::write_file_at(a, 100, "xyz", 3), 3);
  char got[8] = {};
  EXPECT_EQ(dos::read_file_at(b, 100, got, sizeof got), 3);
  EXPECT_STREQ(got, "xyz");
  EXPECT_TRUE(dos::close_file(a));
  ASSERT_EQ(dos::write_file_at(b, 103, "!", 1), 1);
  EXPECT_TRUE(dos::close_file(b));
  EXPECT_EQ(fs::file_size("SHARED.DAT"), 104u);
}

// A mapped file opened again under its own name stays as it was: the same
// handle, its pointer back at 0, nothing written. Under a name that now
// names another file it is closed, cut to its size, and the other file
// opened. A close or open that fails leaves no handle.
TEST_F(FileMapping, ReopenKeepsTheFileAsItWas) {
  std::vector<std::uint8_t> a(1024, 'a');
  dos::Handle h = dos::create_file("grows.dat");
  ASSERT_TRUE(dos::seek_file(h, 512));
  ASSERT_EQ(dos::write_file(h, a.data(), a.size()), 1024);
  fault::reset_counts();
  ASSERT_EQ(dos::reopen_file(h, "GROWS.DAT"), h);
  EXPECT_EQ(fault::count(fault::Call::write), 0) << "nothing written";
  char c = 'x';
  ASSERT_EQ(dos::read_file(h, &c, 1), 1);
  EXPECT_EQ(c, 0) << "read from 0";
  ASSERT_EQ(dos::read_file_at(h, 1000, &c, 1), 1);
  EXPECT_EQ(c, 'a');

  // The path the name led to is gone, but the name finds the file again.
  fs::rename("GROWS.DAT", "grows.dat");
  ASSERT_EQ(dos::reopen_file(h, "grows.dat"), h);
  fs::rename("grows.dat", "GROWS.DAT");

  put_disk_file("OTHER.DAT", 10, 'o');
  fs::rename("GROWS.DAT", "KEPT.DAT");
  fs::rename("OTHER.DAT", "GROWS.DAT");
  dos::Handle other = dos::reopen_file(h, "grows.dat");
  ASSERT_GE(other, 0);
  auto kept = disk_bytes("KEPT.DAT");
  ASSERT_EQ(kept.size(), 1536u) << "the first file closed at its size";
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

// The pages of the file whose path ends in `name` that this process has
// mapped in its page tables, by their offset in the file: where the file is
// mapped from /proc/self/maps, and for each page of it the present bit of
// its entry in /proc/self/pagemap (bit 63; both are the kernel's stable
// interface, whatever its page size or the size of its folios).
std::set<std::uint64_t> mapped_pages(const std::string& name) {
  std::set<std::uint64_t> pages;
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name) != 0) continue;
    std::uint64_t start = 0, end = 0, offset = 0;
    if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %*s %" SCNx64, &start, &end, &offset) != 3) continue;
    std::vector<std::uint64_t> entries((end - start) / page);
    const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
    if (pagemap < 0 || ::pread(pagemap, entries.data(), static_cast<std::size_t>(bytes),
                               static_cast<off_t>(start / page * sizeof(std::uint64_t))) != bytes)
      continue;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i] >> 63 & 1) pages.insert(offset + i * page);
  }
  if (pagemap >= 0) ::close(pagemap);
  return pages;
}

// The reserve stays out of the file's size, and no page past a file's end
// is mapped: the writes that lengthen a file are host writes over its
// reserve, and map nothing of it; a write far past the end maps no page
// behind it. A write within the file is a copy into the mapping, which maps
// the page it writes. (Where the reserve must lengthen the file, the pages
// it grows into are mapped a megabyte ahead of the writes instead.)
TEST_F(FileMapping, WritesPastTheEndMapNoPage) {
  if (!reserves_past_the_end()) GTEST_SKIP() << "this file system cannot reserve space past a file's end";
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::uint8_t> node(512, 0x5A);
  dos::Handle h = dos::create_file("grows.idx");
  ASSERT_GE(h, 0);
  ASSERT_EQ(dos::write_file(h, node.data(), node.size()), 512);
  EXPECT_EQ(fs::file_size("GROWS.IDX"), 512u);
  EXPECT_EQ(mapped_pages("/GROWS.IDX"), std::set<std::uint64_t>{});
  constexpr std::uint64_t far = 64u << 20, farther = far + (16u << 10);
  ASSERT_EQ(dos::write_file_at(h, far, node.data(), node.size()), 512);
  ASSERT_EQ(dos::write_file_at(h, farther, node.data(), node.size()), 512);
  EXPECT_EQ(fs::file_size("GROWS.IDX"), farther + 512);
  EXPECT_EQ(mapped_pages("/GROWS.IDX"), std::set<std::uint64_t>{});
  ASSERT_EQ(dos::write_file_at(h, 100, node.data(), 100), 100);
  const std::set<std::uint64_t> mapped = mapped_pages("/GROWS.IDX");
  EXPECT_EQ(mapped.count(0), 1u) << "the write within the file went past the mapping";
  for (std::uint64_t at : {far / page * page, farther / page * page})
    EXPECT_EQ(mapped.count(at), 0u) << "the page at " << at << ", written past the end, is mapped";
  std::uint8_t got = 0;
  ASSERT_EQ(dos::read_file_at(h, far + 511, &got, 1), 1);
  EXPECT_EQ(got, 0x5A);
  EXPECT_TRUE(dos::close_file(h));
  EXPECT_EQ(fs::file_size("GROWS.IDX"), farther + 512);
}

}  // namespace
