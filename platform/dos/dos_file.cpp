#include "platform/dos/dos_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos_path.h"
#include "platform/dos/file_mapping.h"
#include "platform/dos/host_calls.h"

namespace dos {
namespace {

struct OpenFile {
  int fd = -1;            // -1 = handle free
  int mapped = -1;        // file_mapping.h entry, or -1 when its transfers go to the host calls
  std::uint64_t pos = 0;  // the handle's file pointer
  // The name the handle was opened by and the host path it led to: a reopen
  // by the same name that finds the file still there needs one look at that
  // path, not the walk of every directory on the way.
  std::string name;
  std::string host_path;
  // Written through since it was opened: its bytes go to the disk at close,
  // so that a run that says it is done has its files whole after a power cut.
  bool written = false;
};

// DOS handles are small numbers, each an entry of this table.
std::vector<OpenFile>& handle_table() {
  static std::vector<OpenFile> table;
  return table;
}

// A free entry of the handle table, or nullptr when all 0x7FFF are taken.
OpenFile* free_handle() {
  auto& t = handle_table();
  auto it = std::find_if(t.begin(), t.end(), [](const OpenFile& f) { return f.fd < 0; });
  if (it != t.end()) return &*it;
  if (t.size() >= 0x7FFF) return nullptr;
  return &t.emplace_back();
}

Handle handle_number(const OpenFile* f) { return static_cast<Handle>(f - handle_table().data()); }

Handle enter_handle(int fd, std::string_view name, std::string host_path) {
  OpenFile* f = free_handle();
  if (f == nullptr) {
    host::close(fd);
    return no_handle;
  }
  *f = OpenFile{fd, mapping::attach(fd), 0, std::string(name), std::move(host_path), false};
  return handle_number(f);
}

// True when `name` still names the mapped file of `f`. The path the name led
// to before is looked at first; only when it no longer holds the file is the
// name resolved again, directory by directory, as an open does.
bool still_named(const OpenFile& f, std::string_view name) {
  struct stat seen {};
  if (name == f.name && ::lstat(f.host_path.c_str(), &seen) == 0 && mapping::is_file_of(f.mapped, seen)) return true;
  return resolve_existing(name, &seen) && mapping::is_file_of(f.mapped, seen);
}

OpenFile* file_of(Handle h) {
  auto& t = handle_table();
  if (h < 0 || static_cast<std::size_t>(h) >= t.size() || t[static_cast<std::size_t>(h)].fd < 0) return nullptr;
  return &t[static_cast<std::size_t>(h)];
}

long transfer_in(OpenFile& f, std::uint64_t pos, void* buf, std::size_t n) {
  return f.mapped >= 0 ? mapping::read(f.mapped, pos, buf, n) : host::pread(f.fd, pos, buf, n);
}

long transfer_out(OpenFile& f, std::uint64_t pos, const void* buf, std::size_t n) {
  f.written = true;
  return f.mapped >= 0 ? mapping::write(f.mapped, pos, buf, n) : host::pwrite(f.fd, pos, buf, n);
}

}  // namespace

Handle open_file(std::string_view name) {
  auto path = resolve_existing(name);
  if (!path) return no_handle;
  int fd = host::open_existing(path->c_str());
  return fd < 0 ? no_handle : enter_handle(fd, name, std::move(*path));
}

Handle open_file_read_only(std::string_view name) {
  auto path = resolve_existing(name);
  if (!path) return no_handle;
  int fd = host::open_for_reading(path->c_str());
  return fd < 0 ? no_handle : enter_handle(fd, name, std::move(*path));
}

Handle create_file(std::string_view name) {
  auto path = resolve_for_create(name);
  if (!path) return no_handle;
  int fd = host::create_truncate(path->c_str());
  return fd < 0 ? no_handle : enter_handle(fd, name, std::move(*path));
}

bool close_file(Handle h) {
  OpenFile* f = file_of(h);
  if (f == nullptr) return false;
  bool ok = f->mapped < 0 || mapping::detach(f->mapped);
  if (f->written) ok = host::sync(f->fd) && ok;
  ok = host::close(f->fd) && ok;
  *f = OpenFile{};
  return ok;
}

Handle reopen_file(Handle h, std::string_view name) {
  OpenFile* f = file_of(h);
  if (f == nullptr || f->mapped < 0 || !still_named(*f, name)) {
    // The bytes written so far go to the disk with the file's last close,
    // not with each of these.
    const bool written = f != nullptr && f->written;
    if (f != nullptr) f->written = false;
    if (!close_file(h)) return no_handle;
    const Handle again = open_file(name);
    if (OpenFile* g = file_of(again)) g->written = written;
    return again;
  }
  if (!host::close_allowed() || !host::reopen_allowed()) {
    close_file(h);
    return no_handle;
  }
  f->pos = 0;
  return h;
}

bool delete_file(std::string_view name) {
  auto path = resolve_existing(name);
  return path && host::unlink(path->c_str());
}

bool seek_file(Handle h, std::uint32_t pos) {
  OpenFile* f = file_of(h);
  if (f == nullptr || !host::seek_allowed()) return false;
  f->pos = pos;
  return true;
}

long read_file(Handle h, void* buf, std::size_t n) {
  OpenFile* f = file_of(h);
  if (f == nullptr) return -1;
  long r = transfer_in(*f, f->pos, buf, n);
  if (r > 0) f->pos += static_cast<std::uint64_t>(r);
  return r;
}

long write_file(Handle h, const void* buf, std::size_t n) {
  OpenFile* f = file_of(h);
  if (f == nullptr) return -1;
  long r = transfer_out(*f, f->pos, buf, n);
  if (r > 0) f->pos += static_cast<std::uint64_t>(r);
  return r;
}

long read_file_at(Handle h, std::uint32_t pos, void* buf, std::size_t n) {
  OpenFile* f = file_of(h);
  return f == nullptr ? -1 : transfer_in(*f, pos, buf, n);
}

long write_file_at(Handle h, std::uint32_t pos, const void* buf, std::size_t n) {
  OpenFile* f = file_of(h);
  return f == nullptr ? -1 : transfer_out(*f, pos, buf, n);
}

bool reserve_file(Handle h, std::uint32_t end) {
  OpenFile* f = file_of(h);
  if (f == nullptr) return false;
  f->written = true;
  return f->mapped < 0 || mapping::reserve(f->mapped, end);
}

bool disk_full() { return host::disk_full(); }

bool cut_file(Handle h, std::uint32_t size) {
  OpenFile* f = file_of(h);
  if (f == nullptr) return false;
  if (f->mapped >= 0) return mapping::cut(f->mapped, size);
  const long long now = host::size(f->fd);
  return now >= 0 && (static_cast<std::uint64_t>(now) <= size || host::truncate(f->fd, size));
}

bool mapped_bytes(Handle h, const std::uint8_t*& data, std::uint64_t& size) {
  OpenFile* f = file_of(h);
  if (f == nullptr || f->mapped < 0) return false;
  data = mapping::bytes(f->mapped);
  size = mapping::size(f->mapped);
  return true;
}

long long file_size(Handle h) {
  OpenFile* f = file_of(h);
  if (f == nullptr) return -1;
  return f->mapped >= 0 ? static_cast<long long>(mapping::size(f->mapped)) : host::size(f->fd);
}

}  // namespace dos
