#include "platform/block_cache.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/host_calls.h"

namespace dos::cache {
namespace {

// Blocks are kept in chunks allocated as the cache fills, so a small run
// never touches the memory of a large cache. A chunk is one 2 MiB huge page
// where the system offers them: the cache is read at random, and small pages
// would spend much of each access on address translation.
constexpr std::size_t chunk_bytes = std::size_t{2} << 20;
constexpr std::size_t chunk_blocks = chunk_bytes / block_size;

struct FreeChunk {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Chunk = std::unique_ptr<std::uint8_t[], FreeChunk>;

Chunk new_chunk() {
  Chunk c(static_cast<std::uint8_t*>(std::aligned_alloc(chunk_bytes, chunk_bytes)));
  if (c) ::madvise(c.get(), chunk_bytes, MADV_HUGEPAGE);
  return c;
}

// What the cache knows of one block; kept apart from the data so the
// replacement sweep touches little memory. 16 bytes: a million-user run
// keeps about a hundred thousand of them.
struct BlockState {
  std::uint32_t index = 0;       // block number within the file
  std::int32_t next_dirty = -1;  // the file's list of dirty blocks
  std::int32_t prev_dirty = -1;
  std::int16_t file = -1;        // entry that owns it; -1 = free
  bool dirty = false;
  bool referenced = false;  // used since the sweep last passed
};
static_assert(sizeof(BlockState) == 16);

// Entries are numbered within BlockState::file.
constexpr std::size_t most_entries = std::numeric_limits<decltype(BlockState::file)>::max();

struct CachedFile {
  bool in_use = false;
  bool parked = false;        // no handle open; blocks kept for a reopen
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;                // the cache's own descriptor for write-back
  int users = 0;
  std::uint64_t size = 0;       // logical size, cached writes included
  std::uint64_t disk_size = 0;  // what the host file holds
  struct timespec parked_mtime {};
  std::vector<std::int32_t> slot_of;  // by block number: the cache slot, or -1
  std::int32_t first_dirty = -1;      // head of the list of its dirty blocks
  std::uint32_t cooled_to = 0;        // blocks before this one have been marked unused
};

// Files closed last are kept this many at a time, for a quick reopen.
constexpr std::size_t parked_limit = 4;

std::size_t block_limit = 0;
std::vector<Chunk> chunks;
std::vector<BlockState> states;
std::vector<std::int32_t> free_slots;
std::size_t sweep_hand = 0;
std::vector<CachedFile> files;
std::vector<int> parked_order;  // oldest first

std::uint8_t* data_of(std::int32_t slot) {
  auto s = static_cast<std::size_t>(slot);
  return chunks[s / chunk_blocks].get() + (s % chunk_blocks) * block_size;
}

CachedFile& file_of(int entry) { return files[static_cast<std::size_t>(entry)]; }

BlockState& state_of(std::int32_t slot) { return states[static_cast<std::size_t>(slot)]; }

void mark_dirty(std::int32_t slot) {
  BlockState& st = state_of(slot);
  if (st.dirty) return;
  CachedFile& f = file_of(st.file);
  st.dirty = true;
  st.prev_dirty = -1;
  st.next_dirty = f.first_dirty;
  if (f.first_dirty >= 0) state_of(f.first_dirty).prev_dirty = slot;
  f.first_dirty = slot;
}

void mark_clean(std::int32_t slot) {
  BlockState& st = state_of(slot);
  if (!st.dirty) return;
  if (st.prev_dirty >= 0) state_of(st.prev_dirty).next_dirty = st.next_dirty;
  else file_of(st.file).first_dirty = st.next_dirty;
  if (st.next_dirty >= 0) state_of(st.next_dirty).prev_dirty = st.prev_dirty;
  st.dirty = false;
  st.next_dirty = st.prev_dirty = -1;
}

bool write_back(std::int32_t slot) {
  BlockState& st = states[static_cast<std::size_t>(slot)];
  CachedFile& f = file_of(st.file);
  std::uint64_t start = std::uint64_t{st.index} * block_size;
  std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, f.size - start));
  if (host::pwrite(f.fd, start, data_of(slot), len) != static_cast<long>(len)) return false;
  mark_clean(slot);
  f.disk_size = std::max(f.disk_size, start + len);
  return true;
}

constexpr std::size_t most_pieces = 64;  // blocks in one write

// Writes `count` blocks of one file, next to each other in it and given in
// file order, in one write.
bool write_run(const std::int32_t* slots, std::size_t count) {
  if (count == 1) return write_back(slots[0]);
  CachedFile& f = file_of(state_of(slots[0]).file);
  std::array<struct iovec, most_pieces> pieces{};
  std::uint64_t start = std::uint64_t{state_of(slots[0]).index} * block_size;
  std::size_t total = 0;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint64_t at = start + k * block_size;
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(block_size, f.size - at));
    pieces[k] = {data_of(slots[k]), len};
    total += len;
  }
  if (host::pwritev(f.fd, start, pieces.data(), static_cast<int>(count)) != static_cast<long>(total)) return false;
  for (std::size_t k = 0; k < count; ++k) mark_clean(slots[k]);
  f.disk_size = std::max(f.disk_size, start + total);
  return true;
}

// A changed block that leaves the cache takes its changed neighbours in the
// file along in the same write, so a file written front to back (the data
// file, whose blocks stay in the cache from one reopen to the next) goes out
// a run at a time. The neighbours stay, clean.
bool write_back_with_neighbours(std::int32_t slot) {
  const BlockState& st = state_of(slot);
  const CachedFile& f = file_of(st.file);
  const auto changed = [&f](std::uint32_t i) {
    return i < f.slot_of.size() && f.slot_of[i] >= 0 && state_of(f.slot_of[i]).dirty;
  };
  std::uint32_t first = st.index;
  while (first > 0 && st.index - first + 1 < most_pieces && changed(first - 1)) --first;
  std::array<std::int32_t, most_pieces> run{};
  std::size_t count = 0;
  for (std::uint32_t i = first; count < most_pieces && changed(i); ++i) run[count++] = f.slot_of[i];
  return write_run(run.data(), count);
}

void forget(std::int32_t slot) {
  mark_clean(slot);
  BlockState& st = states[static_cast<std::size_t>(slot)];
  file_of(st.file).slot_of[st.index] = -1;
  st = BlockState{};
}

// A slot to fill: a spare one while fewer than the limit hold data, else
// the first one the sweep finds unused since it last passed (clock
// replacement), written first when it holds changes.
std::int32_t obtain_slot() {
  if (states.size() - free_slots.size() < block_limit && !free_slots.empty()) {
    std::int32_t s = free_slots.back();
    free_slots.pop_back();
    return s;
  }
  if (states.size() < block_limit && free_slots.empty()) {
    if (states.size() % chunk_blocks == 0) {
      Chunk c = new_chunk();
      if (!c) return -1;
      chunks.push_back(std::move(c));
    }
    states.emplace_back();
    return static_cast<std::int32_t>(states.size() - 1);
  }
  for (;;) {
    if (sweep_hand >= states.size()) sweep_hand = 0;
    auto s = static_cast<std::int32_t>(sweep_hand++);
    BlockState& st = states[static_cast<std::size_t>(s)];
    if (st.file < 0) continue;
    if (st.referenced) {
      st.referenced = false;
      continue;
    }
    if (st.dirty && !write_back_with_neighbours(s)) return -1;
    forget(s);
    return s;
  }
}

// The block `index` of the file, read from the disk unless `fresh` says its
// old contents do not matter.
std::int32_t get_block(int entry, std::uint32_t index, bool fresh) {
  CachedFile& f = file_of(entry);
  if (index < f.slot_of.size() && f.slot_of[index] >= 0) {
    std::int32_t s = f.slot_of[index];
    states[static_cast<std::size_t>(s)].referenced = true;
    return s;
  }
  std::int32_t s = obtain_slot();
  if (s < 0) return -1;
  std::uint8_t* data = data_of(s);
  std::uint64_t start = std::uint64_t{index} * block_size;
  if (!fresh && start < f.disk_size) {
    long n = host::pread(f.fd, start, data, block_size);
    if (n < 0) {
      free_slots.push_back(s);
      return -1;
    }
    std::memset(data + n, 0, block_size - static_cast<std::size_t>(n));
  } else {
    std::memset(data, 0, block_size);
  }
  if (index >= f.slot_of.size()) f.slot_of.resize(std::max<std::size_t>(index + 1, f.slot_of.size() * 2), -1);
  f.slot_of[index] = s;
  states[static_cast<std::size_t>(s)] = BlockState{index, -1, -1, static_cast<std::int16_t>(entry), false, true};
  return s;
}

// Writes the file's changed blocks in the order of their place in the file,
// each run of neighbouring blocks in one write. With `cool`, the blocks are
// also marked unused, so they are the first to go: a file closed for good is
// rarely read back.
bool flush_file(int entry, bool cool = false) {
  CachedFile& f = file_of(entry);
  std::vector<std::int32_t> dirty;
  for (std::int32_t s = f.first_dirty; s >= 0; s = state_of(s).next_dirty) dirty.push_back(s);
  std::sort(dirty.begin(), dirty.end(),
            [](std::int32_t a, std::int32_t b) { return state_of(a).index < state_of(b).index; });
  if (cool)
    for (std::int32_t s : dirty) state_of(s).referenced = false;
  for (std::size_t i = 0; i < dirty.size();) {
    std::size_t run = 1;
    while (i + run < dirty.size() && run < most_pieces &&
           state_of(dirty[i + run]).index == state_of(dirty[i]).index + run)
      ++run;
    if (!write_run(&dirty[i], run)) return false;
    i += run;
  }
  return true;
}

void drop_entry(int entry) {
  CachedFile& f = file_of(entry);
  for (std::int32_t s : f.slot_of) {
    if (s < 0) continue;
    states[static_cast<std::size_t>(s)] = BlockState{};
    free_slots.push_back(s);
  }
  ::close(f.fd);
  std::erase(parked_order, entry);
  f = CachedFile{};
}

long write_through(int entry, std::uint64_t pos, const void* buf, std::size_t n) {
  if (!flush_file(entry)) return -1;
  CachedFile& f = file_of(entry);
  long done = host::pwrite(f.fd, pos, buf, n);
  if (done <= 0) return done;
  auto bytes = static_cast<const std::uint8_t*>(buf);
  std::uint64_t end = pos + static_cast<std::uint64_t>(done);
  for (std::uint64_t p = pos; p < end;) {
    auto index = static_cast<std::uint32_t>(p / block_size);
    std::uint64_t start = std::uint64_t{index} * block_size;
    std::uint64_t stop = std::min(end, start + block_size);
    if (index < f.slot_of.size() && f.slot_of[index] >= 0)
      std::memcpy(data_of(f.slot_of[index]) + (p - start), bytes + (p - pos), static_cast<std::size_t>(stop - p));
    p = stop;
  }
  f.size = std::max(f.size, end);
  f.disk_size = std::max(f.disk_size, end);
  return done;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entry of the host file `st` describes, or -1.
int entry_of(const struct stat& st) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    const CachedFile& f = files[i];
    if (f.in_use && f.dev == st.st_dev && f.ino == st.st_ino) return static_cast<int>(i);
  }
  return -1;
}

// A file reopened after its last close: its blocks still hold when nobody
// changed it in between.
bool unchanged_since_parked(const CachedFile& f, const struct stat& st) {
  return f.parked && static_cast<std::uint64_t>(st.st_size) == f.disk_size && same_time(st.st_mtim, f.parked_mtime);
}

void unpark(int entry) {
  CachedFile& f = file_of(entry);
  f.parked = false;
  f.users = 1;
  std::erase(parked_order, entry);
}

}  // namespace

void set_capacity(std::size_t bytes) {
  while (!parked_order.empty()) drop_entry(parked_order.front());
  block_limit = bytes / block_size;
  // Room for every slot's state at once: growing by doubling would hold the
  // old and the new array together at the peak of resident memory.
  states.reserve(block_limit);
}

std::size_t capacity() { return block_limit * block_size; }

int attach(int fd) {
  if (block_limit == 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  if (int entry = entry_of(st); entry >= 0) {
    CachedFile& f = file_of(entry);
    if (!f.parked) {
      ++f.users;
      return entry;
    }
    if (unchanged_since_parked(f, st)) {
      unpark(entry);
      return entry;
    }
    drop_entry(entry);
  }
  std::size_t slot = 0;
  while (slot < files.size() && files[slot].in_use) ++slot;
  if (slot == most_entries) return -1;
  int own = ::dup(fd);
  if (own < 0) return -1;
  if (slot == files.size()) files.emplace_back();
  CachedFile& f = files[slot];
  f = CachedFile{};
  f.in_use = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.fd = own;
  f.users = 1;
  f.size = f.disk_size = static_cast<std::uint64_t>(st.st_size);
  return static_cast<int>(slot);
}

bool is_parked(const struct stat& st) {
  int entry = entry_of(st);
  return entry >= 0 && unchanged_since_parked(file_of(entry), st);
}

int reattach(const struct stat& st) {
  int entry = entry_of(st);
  if (entry < 0 || !unchanged_since_parked(file_of(entry), st)) return -1;
  unpark(entry);
  return entry;
}

bool is_file_of(int entry, const struct stat& st) {
  const CachedFile& f = file_of(entry);
  return f.dev == st.st_dev && f.ino == st.st_ino;
}

int descriptor(int entry) { return file_of(entry).fd; }

void cool_behind_end(int entry) {
  CachedFile& f = file_of(entry);
  const auto last = static_cast<std::uint32_t>(f.size / block_size);
  if (last == 0) return;
  for (std::uint32_t i = f.cooled_to; i < last - 1 && i < f.slot_of.size(); ++i)
    if (f.slot_of[i] >= 0) state_of(f.slot_of[i]).referenced = false;
  f.cooled_to = std::max(f.cooled_to, last - 1);
}

bool detach(int entry) {
  CachedFile& f = file_of(entry);
  if (--f.users > 0) return true;
  bool ok = flush_file(entry, true);
  struct stat st {};
  if (!ok || ::fstat(f.fd, &st) != 0) {
    drop_entry(entry);
    return ok;
  }
  f.parked = true;
  f.parked_mtime = st.st_mtim;
  f.disk_size = static_cast<std::uint64_t>(st.st_size);
  parked_order.push_back(entry);
  if (parked_order.size() > parked_limit) drop_entry(parked_order.front());
  return true;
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
    std::int32_t s = get_block(entry, index, false);
    if (s < 0) return p > pos ? static_cast<long>(p - pos) : -1;
    std::memcpy(out + (p - pos), data_of(s) + (p - start), static_cast<std::size_t>(stop - p));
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
    std::int32_t s = get_block(entry, index, fresh);
    if (s < 0) return p > pos ? static_cast<long>(p - pos) : -1;
    std::memcpy(data_of(s) + (p - start), in + (p - pos), static_cast<std::size_t>(stop - p));
    mark_dirty(s);
    f.size = std::max(f.size, stop);
    p = stop;
  }
  return static_cast<long>(n);
}

}  // namespace dos::cache
