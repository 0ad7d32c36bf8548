#include "platform/block_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/host_calls.h"

namespace dos::cache {
namespace {

struct Block {
  int file = -1;             // entry that owns it; -1 = free
  std::uint32_t index = 0;   // block number within the file
  bool dirty = false;
  int newer = -1;            // LRU list: towards the most recently used
  int older = -1;
  std::array<std::uint8_t, block_size> data{};
};

struct CachedFile {
  bool in_use = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;                // the cache's own descriptor for write-back
  int users = 0;
  std::uint64_t size = 0;       // logical size, cached writes included
  std::uint64_t disk_size = 0;  // what the host file holds
  std::unordered_map<std::uint32_t, int> blocks;
};

std::size_t block_limit = 0;
std::vector<Block> blocks;
std::vector<int> free_blocks;
std::vector<CachedFile> files;
int most_recent = -1;
int least_recent = -1;

void unlink_lru(int b) {
  Block& x = blocks[static_cast<std::size_t>(b)];
  if (x.newer >= 0) blocks[static_cast<std::size_t>(x.newer)].older = x.older; else most_recent = x.older;
  if (x.older >= 0) blocks[static_cast<std::size_t>(x.older)].newer = x.newer; else least_recent = x.newer;
  x.newer = x.older = -1;
}

void push_most_recent(int b) {
  Block& x = blocks[static_cast<std::size_t>(b)];
  x.older = most_recent;
  x.newer = -1;
  if (most_recent >= 0) blocks[static_cast<std::size_t>(most_recent)].newer = b;
  most_recent = b;
  if (least_recent < 0) least_recent = b;
}

CachedFile& file_of(int entry) { return files[static_cast<std::size_t>(entry)]; }

bool write_back(int b) {
  Block& x = blocks[static_cast<std::size_t>(b)];
  CachedFile& f = file_of(x.file);
  std::uint64_t start = std::uint64_t{x.index} * block_size;
  std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, f.size - start));
  if (host::pwrite(f.fd, start, x.data.data(), len) != static_cast<long>(len)) return false;
  x.dirty = false;
  f.disk_size = std::max(f.disk_size, start + len);
  return true;
}

void release_block(int b) {
  Block& x = blocks[static_cast<std::size_t>(b)];
  file_of(x.file).blocks.erase(x.index);
  unlink_lru(b);
  x.file = -1;
  x.dirty = false;
  free_blocks.push_back(b);
}

// A free block: a spare one while fewer than the limit hold data, else the
// least recently used, written first when it holds changes.
int obtain_block() {
  std::size_t holding = blocks.size() - free_blocks.size();
  if (holding >= block_limit && least_recent >= 0) {
    int b = least_recent;
    if (blocks[static_cast<std::size_t>(b)].dirty && !write_back(b)) return -1;
    release_block(b);
    free_blocks.pop_back();
    return b;
  }
  if (!free_blocks.empty()) {
    int b = free_blocks.back();
    free_blocks.pop_back();
    return b;
  }
  blocks.emplace_back();
  return static_cast<int>(blocks.size() - 1);
}

// The block `index` of the file, read from the disk unless `fresh` says its
// old contents do not matter.
int get_block(int entry, std::uint32_t index, bool fresh) {
  CachedFile& f = file_of(entry);
  if (auto it = f.blocks.find(index); it != f.blocks.end()) {
    unlink_lru(it->second);
    push_most_recent(it->second);
    return it->second;
  }
  int b = obtain_block();
  if (b < 0) return -1;
  Block& x = blocks[static_cast<std::size_t>(b)];
  x.data.fill(0);
  std::uint64_t start = std::uint64_t{index} * block_size;
  if (!fresh && start < f.disk_size) {
    long n = host::pread(f.fd, start, x.data.data(), block_size);
    if (n < 0) {
      free_blocks.push_back(b);
      return -1;
    }
  }
  x.file = entry;
  x.index = index;
  x.dirty = false;
  f.blocks.emplace(index, b);
  push_most_recent(b);
  return b;
}

bool flush_file(int entry) {
  CachedFile& f = file_of(entry);
  std::vector<std::pair<std::uint32_t, int>> dirty;
  for (auto [index, b] : f.blocks)
    if (blocks[static_cast<std::size_t>(b)].dirty) dirty.emplace_back(index, b);
  std::sort(dirty.begin(), dirty.end());
  for (auto [index, b] : dirty)
    if (!write_back(b)) return false;
  return true;
}

long write_through(int entry, std::uint64_t pos, const void* buf, std::size_t n) {
  CachedFile& f = file_of(entry);
  if (!flush_file(entry)) return -1;
  long done = host::pwrite(f.fd, pos, buf, n);
  if (done <= 0) return done;
  auto bytes = static_cast<const std::uint8_t*>(buf);
  std::uint64_t end = pos + static_cast<std::uint64_t>(done);
  for (std::uint64_t p = pos; p < end;) {
    auto index = static_cast<std::uint32_t>(p / block_size);
    std::uint64_t block_end = (std::uint64_t{index} + 1) * block_size;
    std::uint64_t stop = std::min(end, block_end);
    if (auto it = f.blocks.find(index); it != f.blocks.end())
      std::memcpy(blocks[static_cast<std::size_t>(it->second)].data.data() + (p - std::uint64_t{index} * block_size),
                  bytes + (p - pos), static_cast<std::size_t>(stop - p));
    p = stop;
  }
  f.size = std::max(f.size, end);
  f.disk_size = std::max(f.disk_size, end);
  return done;
}

}  // namespace

void set_capacity(std::size_t bytes) {
  block_limit = bytes / block_size;
  blocks.reserve(block_limit);  // address space only; blocks are touched as they are used
}

std::size_t capacity() { return block_limit * block_size; }

int attach(int fd) {
  if (block_limit == 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    CachedFile& f = files[i];
    if (f.in_use && f.dev == st.st_dev && f.ino == st.st_ino) {
      ++f.users;
      return static_cast<int>(i);
    }
  }
  int own = ::dup(fd);
  if (own < 0) return -1;
  std::size_t slot = 0;
  while (slot < files.size() && files[slot].in_use) ++slot;
  if (slot == files.size()) files.emplace_back();
  CachedFile& f = files[slot];
  f.in_use = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.fd = own;
  f.users = 1;
  f.size = f.disk_size = static_cast<std::uint64_t>(st.st_size);
  f.blocks.clear();
  return static_cast<int>(slot);
}

bool detach(int entry) {
  CachedFile& f = file_of(entry);
  if (--f.users > 0) return true;
  bool ok = flush_file(entry);
  std::vector<int> owned;
  for (auto [index, b] : f.blocks) owned.push_back(b);
  for (int b : owned) release_block(b);
  ::close(f.fd);
  f = CachedFile{};
  return ok;
}

long read(int entry, std::uint64_t pos, void* buf, std::size_t n) {
  CachedFile& f = file_of(entry);
  if (pos >= f.size) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, f.size - pos));
  auto out = static_cast<std::uint8_t*>(buf);
  std::uint64_t end = pos + n;
  for (std::uint64_t p = pos; p < end;) {
    auto index = static_cast<std::uint32_t>(p / block_size);
    std::uint64_t start = std::uint64_t{index} * block_size;
    std::uint64_t stop = std::min(end, start + block_size);
    int b = get_block(entry, index, false);
    if (b < 0) return p > pos ? static_cast<long>(p - pos) : -1;
    std::memcpy(out + (p - pos), blocks[static_cast<std::size_t>(b)].data.data() + (p - start),
                static_cast<std::size_t>(stop - p));
    p = stop;
  }
  return static_cast<long>(n);
}

long write(int entry, std::uint64_t pos, const void* buf, std::size_t n) {
  if (n == 0) return 0;
  if (pos < header_bytes) return write_through(entry, pos, buf, n);
  CachedFile& f = file_of(entry);
  auto in = static_cast<const std::uint8_t*>(buf);
  std::uint64_t end = pos + n;
  for (std::uint64_t p = pos; p < end;) {
    auto index = static_cast<std::uint32_t>(p / block_size);
    std::uint64_t start = std::uint64_t{index} * block_size;
    std::uint64_t stop = std::min(end, start + block_size);
    bool fresh = (p == start && stop == start + block_size) || start >= f.size;
    int b = get_block(entry, index, fresh);
    if (b < 0) return p > pos ? static_cast<long>(p - pos) : -1;
    Block& x = blocks[static_cast<std::size_t>(b)];
    std::memcpy(x.data.data() + (p - start), in + (p - pos), static_cast<std::size_t>(stop - p));
    x.dirty = true;
    f.size = std::max(f.size, stop);
    p = stop;
  }
  return static_cast<long>(n);
}

}  // namespace dos::cache
