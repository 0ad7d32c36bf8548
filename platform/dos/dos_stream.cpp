// Streams are stdio streams over the host calls of host_calls.h, so that
// every byte they move passes the same place as the keyed files' transfers.
// They are not mapped: they are read or written once, front to back.
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/host_calls.h"

namespace dos {
namespace {

constexpr std::size_t stream_buffer = 64 * 1024;

// Disk space is reserved ahead of what a stream writes at the end of its
// file, so the last pieces of a run (BUILD.LOG's lines for the users in hand
// once the database has filled the disk) still find room. The reserve stays
// out of the file's size (host_calls.h), so the file read at any moment, a
// run killed included, ends with the last byte written, never in a run of
// NUL bytes; it is freed at close. A file system that cannot reserve so
// gets no reserve: the writes take their space as they go.
constexpr std::uint64_t stream_reserve = 64 * 1024;

struct StreamFile {
  int fd;
  std::uint64_t pos;
  std::uint64_t end;       // the file's size as far as this stream knows it
  std::uint64_t reserved;  // allocated on the disk up to here; past `end`, out of the file's size
  bool written;            // its bytes go to the disk at close
};

// Tops the reserve up once less than half of it is left; a disk that has
// not the room (or a file system that cannot reserve past a file's end)
// leaves the writes to find it or not.
void reserve_ahead(StreamFile& s, std::size_t n) {
  if (s.pos + n + stream_reserve / 2 <= s.reserved) return;
  const std::uint64_t want = s.pos + n + stream_reserve;
  if (host::reserve(s.fd, s.reserved, want)) s.reserved = want;
}

ssize_t stream_read(void* cookie, char* buf, size_t n) {
  auto* s = static_cast<StreamFile*>(cookie);
  long r = host::pread(s->fd, s->pos, buf, n);
  if (r < 0) return -1;
  s->pos += static_cast<std::uint64_t>(r);
  return r;
}

// A write the disk takes only part of fails as a whole, and what it added
// at the end of the file is cut away again: a file written in whole pieces
// (BUILD.LOG's lines) then ends with the last piece that went in whole.
// (What it wrote over bytes the file already held cannot be taken back.)
ssize_t stream_write(void* cookie, const char* buf, size_t n) {
  auto* s = static_cast<StreamFile*>(cookie);
  s->written = true;
  reserve_ahead(*s, n);
  long r = host::pwrite(s->fd, s->pos, buf, n);
  if (r < static_cast<long>(n)) {
    if (r > 0 && s->pos + static_cast<std::uint64_t>(r) > s->end) {
      const int e = errno;
      if (host::truncate(s->fd, std::max(s->pos, s->end))) s->reserved = std::max(s->pos, s->end);
      errno = e;
    }
    return 0;  // stdio takes 0 as the error of a write
  }
  s->pos += static_cast<std::uint64_t>(r);
  s->end = std::max(s->end, s->pos);
  return r;
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<StreamFile*>(cookie);
  long long base = 0;
  if (whence == SEEK_CUR) base = static_cast<long long>(s->pos);
  if (whence == SEEK_END) base = static_cast<long long>(s->end);
  if (base < 0 || base + *offset < 0 || !host::seek_allowed()) {
    errno = EINVAL;
    return -1;
  }
  s->pos = static_cast<std::uint64_t>(base + *offset);
  *offset = static_cast<off64_t>(s->pos);
  return 0;
}

int stream_close(void* cookie) {
  std::unique_ptr<StreamFile> s(static_cast<StreamFile*>(cookie));  // owned by stdio until here
  const bool cut = s->reserved <= s->end || host::truncate(s->fd, s->end);
  const bool synced = !s->written || host::sync(s->fd);
  return host::close(s->fd) && cut && synced ? 0 : -1;
}

}  // namespace

Stream& Stream::operator=(Stream&& o) noexcept {
  if (this != &o) {
    close();
    f_ = o.f_;
    o.f_ = nullptr;
    buffer_ = std::move(o.buffer_);
  }
  return *this;
}

Stream::~Stream() { close(); }

bool Stream::close() {
  if (f_ == nullptr) return true;
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
  ok = (std::fclose(f_) == 0) && ok;
  f_ = nullptr;
  buffer_.reset();
  return ok;
}

Stream open_stream(std::string_view name, const char* mode) {
  std::string_view m(mode);
  int fd = -1;
  if (m == "rb" || m == "r") {
    if (auto path = resolve_existing(name)) fd = host::open_for_reading(path->c_str());
  } else if (m == "wb" || m == "w") {
    if (auto path = resolve_for_create(name)) fd = host::create_truncate(path->c_str());
  } else if (m == "r+b" || m == "rb+") {
    if (auto path = resolve_existing(name)) fd = host::open_existing(path->c_str());
  } else if (m == "ab") {
    if (auto path = resolve_for_create(name)) fd = host::open_append(path->c_str());
  }
  if (fd < 0) return Stream();
  cookie_io_functions_t io{stream_read, stream_write, stream_seek, stream_close};
  const long long size = host::size(fd);
  const std::uint64_t end = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  // An appending stream starts at the end: its writes land there, and so
  // does the cut of its reserve at close.
  const std::uint64_t start = m == "ab" ? end : 0;
  auto cookie = std::make_unique<StreamFile>(StreamFile{fd, start, end, end, false});
  std::FILE* f = fopencookie(cookie.get(), mode, io);
  if (f == nullptr) {
    host::close(fd);
    return Stream();
  }
  if (m != "rb" && m != "r") reserve_ahead(*cookie, 0);
  cookie.release();  // stream_close frees it
  // The C library sizes a buffer it allocates itself as it likes; one of
  // this size must be handed to it.
  auto buffer = std::make_unique_for_overwrite<char[]>(stream_buffer);
  std::setvbuf(f, buffer.get(), _IOFBF, stream_buffer);
  return Stream(f, std::move(buffer));
}

}  // namespace dos
