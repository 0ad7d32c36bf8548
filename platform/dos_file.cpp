/*
 * Maps small integer DOS handles onto host file descriptors and does all file work through them.
 * Names are resolved with resolve_existing or resolve_for_create before any open, and each opened
 * descriptor is stored in a process-wide table whose index is the handle. Transfers loop until the
 * full count moves, retrying calls cut short by EINTR. A read stops early at end of file, while a
 * write that fails after some bytes returns the count so far. Stream owns a stdio FILE, closing it
 * on destruction and on move assignment.
 */
#include "platform/dos_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"

namespace dos {
namespace {

// DOS handles are small numbers; each maps to one host descriptor.
std::vector<int>& handle_table() {
  static std::vector<int> table;
  return table;
}

// The first slot holding -1 is reused before the table grows; with slots {5, -1, 7}, fd 9 becomes
// handle 1. When no slot is free and the table already holds 0x7FFF entries, the descriptor is
// closed and no_handle is returned, so nothing is left open.
Handle enter_handle(int fd) {
  auto& t = handle_table();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] < 0) {
      t[i] = fd;
      return static_cast<Handle>(i);
    }
  }
  if (t.size() >= 0x7FFF) {
    ::close(fd);
    return no_handle;
  }
  t.push_back(fd);
  return static_cast<Handle>(t.size() - 1);
}

// Negative, out-of-range and closed handles all give -1, which every caller here treats as
// failure.
int fd_of(Handle h) {
  auto& t = handle_table();
  if (h < 0 || static_cast<std::size_t>(h) >= t.size()) return -1;
  return t[static_cast<std::size_t>(h)];
}

// Repeats op only while it fails with EINTR; any other result, including 0, goes back to the
// caller.
template <typename Op>
long retry(Op op) {
  for (;;) {
    long n = op();
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

Handle open_file(std::string_view name) {
  auto path = resolve_existing(name);
  if (!path) return no_handle;
  int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return no_handle;
  return enter_handle(fd);
}

Handle create_file(std::string_view name) {
  auto path = resolve_for_create(name);
  if (!path) return no_handle;
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return no_handle;
  return enter_handle(fd);
}

// The slot is cleared before the host close, so the handle is invalid afterwards even when close
// fails.
bool close_file(Handle h) {
  int fd = fd_of(h);
  if (fd < 0) return false;
  handle_table()[static_cast<std::size_t>(h)] = -1;
  return ::close(fd) == 0;
}

bool delete_file(std::string_view name) {
  auto path = resolve_existing(name);
  return path && ::unlink(path->c_str()) == 0;
}

// Succeeds only when lseek reports landing exactly at pos.
bool seek_file(Handle h, std::uint32_t pos) {
  int fd = fd_of(h);
  return fd >= 0 && ::lseek(fd, static_cast<off_t>(pos), SEEK_SET) == static_cast<off_t>(pos);
}

long read_file(Handle h, void* buf, std::size_t n) {
  int fd = fd_of(h);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < n) {
    long r = retry([&] { return static_cast<long>(::read(fd, static_cast<char*>(buf) + done, n - done)); });
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

long write_file(Handle h, const void* buf, std::size_t n) {
  int fd = fd_of(h);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < n) {
    long r = retry([&] { return static_cast<long>(::write(fd, static_cast<const char*>(buf) + done, n - done)); });
    if (r < 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

// pread at pos plus the bytes already moved leaves the descriptor's own file position untouched.
long read_file_at(Handle h, std::uint32_t pos, void* buf, std::size_t n) {
  int fd = fd_of(h);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < n) {
    long r = retry([&] {
      return static_cast<long>(::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done)));
    });
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

long write_file_at(Handle h, std::uint32_t pos, const void* buf, std::size_t n) {
  int fd = fd_of(h);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < n) {
    long r = retry([&] {
      return static_cast<long>(::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(pos) + static_cast<off_t>(done)));
    });
    if (r < 0) return done > 0 ? static_cast<long>(done) : -1;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

Stream& Stream::operator=(Stream&& o) noexcept {
  if (this != &o) {
    close();
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

Stream::~Stream() { close(); }

// The file is closed even when the flush fails, and the result is false if either step failed.
// Clearing f_ makes a second close return true.
bool Stream::close() {
  if (f_ == nullptr) return true;
  bool ok = std::fflush(f_) == 0;
  ok = (std::fclose(f_) == 0) && ok;
  f_ = nullptr;
  return ok;
}

// Modes starting with 'w' or 'a' may name a file that does not exist yet. Any resolve or fopen
// failure yields an empty Stream.
Stream open_stream(std::string_view name, const char* mode) {
  bool creates = mode[0] == 'w' || mode[0] == 'a';
  std::optional<std::string> path = creates ? resolve_for_create(name) : resolve_existing(name);
  if (!path) return Stream();
  return Stream(std::fopen(path->c_str(), mode));
}

}  // namespace dos
