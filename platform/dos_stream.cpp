// Streams are stdio streams over the host calls of host_calls.h, so that
// every byte they move passes the same place as the keyed files' transfers.
// They are not mapped: they are read or written once, front to back.
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/host_calls.h"

namespace dos {
namespace {

constexpr std::size_t stream_buffer = 64 * 1024;

struct StreamFile {
  int fd;
  std::uint64_t pos;
};

ssize_t stream_read(void* cookie, char* buf, size_t n) {
  auto* s = static_cast<StreamFile*>(cookie);
  long r = host::pread(s->fd, s->pos, buf, n);
  if (r < 0) return -1;
  s->pos += static_cast<std::uint64_t>(r);
  return r;
}

ssize_t stream_write(void* cookie, const char* buf, size_t n) {
  auto* s = static_cast<StreamFile*>(cookie);
  long r = host::pwrite(s->fd, s->pos, buf, n);
  if (r <= 0) return 0;  // stdio takes 0 as the error of a write
  s->pos += static_cast<std::uint64_t>(r);
  return r;
}

int stream_seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<StreamFile*>(cookie);
  long long base = 0;
  if (whence == SEEK_CUR) base = static_cast<long long>(s->pos);
  if (whence == SEEK_END) base = host::size(s->fd);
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
  return host::close(s->fd) ? 0 : -1;
}

}  // namespace

Stream& Stream::operator=(Stream&& o) noexcept {
  if (this != &o) {
    close();
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

Stream::~Stream() { close(); }

bool Stream::close() {
  if (f_ == nullptr) return true;
  bool ok = std::fflush(f_) == 0 && !std::ferror(f_);
  ok = (std::fclose(f_) == 0) && ok;
  f_ = nullptr;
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
  }
  if (fd < 0) return Stream();
  cookie_io_functions_t io{stream_read, stream_write, stream_seek, stream_close};
  auto cookie = std::make_unique<StreamFile>(StreamFile{fd, 0});
  std::FILE* f = fopencookie(cookie.get(), mode, io);
  if (f == nullptr) {
    host::close(fd);
    return Stream();
  }
  cookie.release();  // stream_close frees it
  std::setvbuf(f, nullptr, _IOFBF, stream_buffer);
  return Stream(f);
}

}  // namespace dos
