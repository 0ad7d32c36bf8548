#include "platform/dos/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos/host_calls.h"

namespace dos::mapping {
namespace {

// Every file is mapped at this length whatever its size, so a file that grows
// never moves or needs mapping again: DOS positions are 32 bits, and a
// transfer of up to 4 GiB from any of them stays inside. Only pages of the
// file that are used take memory.
constexpr std::uint64_t map_length = std::uint64_t{1} << 33;

// A file growing past its reserve takes another eighth of its size, at least
// this much, in whole units: a merge grows its files a record or a node at a
// time, and each reserve is a system call.
constexpr std::uint64_t least_reserve = std::uint64_t{16} << 10;
constexpr std::uint64_t reserve_unit = std::uint64_t{16} << 10;

// The pages a file grows into are mapped ahead of the writes that reach
// them this much at a time, one call in place of a page fault for each page.
// A write far past the end (a damaged header's word) maps no more than this.
constexpr std::uint64_t populate_step = std::uint64_t{1} << 20;

struct MappedFile {
  bool in_use = false;
  bool writable = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;  // the entry's own descriptor, for reserving and cutting
  int users = 0;
  std::uint8_t* base = nullptr;
  std::uint64_t size = 0;      // the end of what the file holds
  std::uint64_t length = 0;    // the host file's size: `size`, or the reserve where it must show (below)
  std::uint64_t reserved = 0;  // allocated on the disk up to here, past `length` where the system can
  std::uint64_t populated = 0; // pages of the file below this are mapped
  bool cut = false;            // cut short by another program while mapped
};

std::vector<MappedFile> files;

MappedFile& file_of(int entry) { return files[static_cast<std::size_t>(entry)]; }

int entry_of(const struct stat& st) {
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].in_use && files[i].dev == st.st_dev && files[i].ino == st.st_ino) return static_cast<int>(i);
  return -1;
}

// Maps the reserved pages from the one a write ended in, up to a step on:
// a merge writes every page of its files in turn, and a page fault (in a
// virtual machine above all) costs more than the page. Only pages the file
// grows into are mapped so, never ones it held when opened, whose mapping
// for writing would mark them changed, and none past the host file's end,
// which no mapping can reach: where the reserve stays out of the size, the
// writes that lengthen the file bring its pages in. A system that cannot
// (Linux before 5.14) leaves the pages to fault in as they are written.
void populate_ahead(MappedFile& f, std::uint64_t end) {
  if (end <= f.populated) return;
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t from = end - end % page;
  const std::uint64_t to = std::min(f.length, from + populate_step);
  if (to > from) ::madvise(f.base + from, to - from, MADV_POPULATE_WRITE);
  f.populated = std::max(end, to);
#else
  f.populated = end;
#endif
}

// Allocates bytes `from` to `to` of the file: past its end without showing
// in its size, or, where the file system cannot, by lengthening the file,
// which is cut back at close. False, with errno set, when the disk cannot.
bool reserve_space(MappedFile& f, std::uint64_t from, std::uint64_t to) {
  if (host::reserve(f.fd, from, to)) return true;
  if (errno != EOPNOTSUPP || !host::reserve_lengthening(f.fd, from, to)) return false;
  f.length = std::max(f.length, to);
  return true;
}

// A file shorter on the host than its length was cut short by another
// program. Reserving again, or a write that lengthens it, would lengthen it
// over the cut with zeros, which a write could then fill as if nothing had
// gone: the first page past the cut is touched instead, and the run ends as
// at any other touch of a page the cut took (mapped_access_guard.h).
void touch_past_a_cut(const MappedFile& f) {
  const long long held = host::size(f.fd);
  if (held < 0 || static_cast<std::uint64_t>(held) >= f.length) return;
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t past = (static_cast<std::uint64_t>(held) + page - 1) / page * page;
  if (past < map_length) static_cast<void>(*static_cast<volatile const std::uint8_t*>(f.base + past));
}

// Makes the reserve reach `need`: ahead of it when the disk has the room,
// else exactly to it. False, with errno set, when not even that fits.
bool grow(MappedFile& f, std::uint64_t need) {
  touch_past_a_cut(f);
  std::uint64_t ahead = std::max(least_reserve, f.reserved / 8);
  std::uint64_t want = std::max(need, f.reserved + ahead);
  want = std::min(map_length, (want + reserve_unit - 1) / reserve_unit * reserve_unit);
  if (reserve_space(f, f.reserved, want)) {
    f.reserved = want;
    return true;
  }
  if (want > need && reserve_space(f, f.reserved, need)) {
    f.reserved = need;
    return true;
  }
  // A reserve refused part-way may still have lengthened the file; it is cut
  // back at close like any other.
  int e = errno;
  if (e == ENOSPC) host::note_full_disk();
  f.length = std::max(f.length, static_cast<std::uint64_t>(std::max(0LL, host::size(f.fd))));
  f.reserved = std::max(f.reserved, f.length);
  errno = e;
  return false;
}

// A file opened again while mapped may have been cut or written since by
// other means (truncated by a create, put back by a test): its length is
// taken as the file's end, and whatever it holds is reserved again.
void take_length(MappedFile& f, std::uint64_t length) {
  if (length == f.length) return;
  f.size = f.length = f.reserved = f.populated = length;
  if (f.writable) reserve_space(f, 0, length);
}

// Cuts the file to its size: a reserve that shows in it goes, and so does
// one past it, which the system frees at the cut.
bool trim(MappedFile& f) {
  return !f.writable || f.cut || (f.reserved == f.size && f.length == f.size) || host::truncate(f.fd, f.size);
}

}  // namespace

int attach(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (int entry = entry_of(st); entry >= 0) {
    take_length(file_of(entry), static_cast<std::uint64_t>(st.st_size));
    ++file_of(entry).users;
    return entry;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  MappedFile f;
  f.writable = (flags & O_ACCMODE) != O_RDONLY;
  f.size = f.length = f.reserved = f.populated = static_cast<std::uint64_t>(st.st_size);
  if (f.size > map_length) return -1;
  f.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (f.fd < 0) return -1;
  // Space a run killed while it had it reserved left allocated past the end
  // (out of the size, but not free) is given back. Two blocks more than the
  // size needs are taken for such space: a large file's extent blocks may
  // take one.
  const auto block = static_cast<std::uint64_t>(st.st_blksize);
  const std::uint64_t whole_blocks = (f.size + block - 1) / block * block;
  if (f.writable && static_cast<std::uint64_t>(st.st_blocks) * 512 >= whole_blocks + 2 * block)
    host::truncate(f.fd, f.size);
  // A hole in the file would take disk space at the first write into it,
  // where a mapped write cannot report a full disk.
  void* base = MAP_FAILED;
  if (!f.writable || reserve_space(f, 0, f.size))
    base = ::mmap(nullptr, map_length, PROT_READ | (f.writable ? PROT_WRITE : 0), MAP_SHARED, f.fd, 0);
  if (base == MAP_FAILED) {
    ::close(f.fd);
    return -1;
  }
  static const bool trims_at_exit = std::atexit(trim_all) == 0;
  (void)trims_at_exit;
  f.base = static_cast<std::uint8_t*>(base);
  f.in_use = true;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.users = 1;
  auto slot = std::find_if(files.begin(), files.end(), [](const MappedFile& m) { return !m.in_use; });
  if (slot == files.end()) slot = files.insert(files.end(), MappedFile{});
  *slot = f;
  return static_cast<int>(slot - files.begin());
}

bool is_file_of(int entry, const struct stat& st) {
  const MappedFile& f = file_of(entry);
  return f.dev == st.st_dev && f.ino == st.st_ino;
}

bool detach(int entry) {
  MappedFile& f = file_of(entry);
  if (--f.users > 0) return true;
  bool ok = trim(f);
  ::munmap(f.base, map_length);
  ::close(f.fd);
  f = MappedFile{};
  return ok;
}

void trim_all() {
  for (MappedFile& f : files)
    if (f.in_use && trim(f)) f.reserved = f.length = f.size;
}

bool reserve(int entry, std::uint64_t end) {
  MappedFile& f = file_of(entry);
  if (end <= f.reserved) return true;
  if (!f.writable || end > map_length) {
    errno = f.writable ? EFBIG : EBADF;
    return false;
  }
  return grow(f, end);
}

std::uint64_t size(int entry) { return file_of(entry).size; }

bool cut(int entry, std::uint64_t end) {
  MappedFile& f = file_of(entry);
  if (end >= f.size) return true;
  if (!f.writable) {
    errno = EBADF;
    return false;
  }
  if (!host::truncate(f.fd, end)) return false;
  f.size = f.length = f.reserved = end;
  f.populated = std::min(f.populated, end);
  return true;
}

long read(int entry, std::uint64_t pos, void* buf, std::size_t n) {
  if (!host::mapped_read_allowed()) return -1;
  const MappedFile& f = file_of(entry);
  if (pos >= f.size) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, f.size - pos));
  std::memcpy(buf, f.base + pos, n);
  return static_cast<long>(n);
}

const std::uint8_t* bytes(int entry) {
  if (!host::mapped_read_allowed()) return nullptr;
  return file_of(entry).base;
}

long write(int entry, std::uint64_t pos, const void* buf, std::size_t n) {
  const std::size_t taken = host::mapped_write_allowed(n);
  if (taken == 0) return n == 0 ? 0 : -1;
  const int cut_short = errno;
  MappedFile& f = file_of(entry);
  if (!f.writable) {
    errno = EBADF;
    return -1;
  }
  if (pos >= map_length || taken > map_length - pos) {
    errno = EFBIG;
    return -1;
  }
  const std::uint64_t end = pos + taken;
  if (end > f.reserved && !grow(f, end)) return -1;
  if (end > f.length) {
    // Past the host file's end, where the reserve stays out of its size:
    // the write itself lengthens the file, over space already allocated.
    touch_past_a_cut(f);
    const long moved = host::write_lengthening(f.fd, pos, buf, taken);
    if (moved <= 0) return -1;
    f.length = std::max(f.length, pos + static_cast<std::uint64_t>(moved));
    f.size = std::max(f.size, f.length);
    if (moved < static_cast<long>(taken)) return moved;
  } else {
    if (f.length >= f.reserved) populate_ahead(f, end);  // the reserve shows in the size
    std::memcpy(f.base + pos, buf, taken);
    f.size = std::max(f.size, end);
  }
  if (taken < n) errno = cut_short;
  return static_cast<long>(taken);
}

int entry_at(const void* address) {
  const auto* a = static_cast<const std::uint8_t*>(address);
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].in_use && a >= files[i].base && a < files[i].base + map_length) return static_cast<int>(i);
  return -1;
}

void mark_cut(int entry) { file_of(entry).cut = true; }

std::string host_path(int entry) {
  const std::string link = "/proc/self/fd/" + std::to_string(file_of(entry).fd);
  char path[4096];
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  return n > 0 && static_cast<std::size_t>(n) < sizeof path ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace dos::mapping
