// MS-DOS file services stood in for on a POSIX host.
//
// Handle-based calls for the keyed files (open an existing file read-write,
// create or truncate, seek, read, write, close, delete by name) and buffered
// streams for the other files. Every name goes through the DOS name rules of
// dos_path.h, and every file is binary: nothing is translated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace dos {

// A DOS file handle; negative means none.
using Handle = std::int16_t;
constexpr Handle no_handle = -1;

Handle open_file(std::string_view name);    // existing file, read and write
// An existing file opened for reading only: every write through the handle
// fails, whatever the caller does.
Handle open_file_read_only(std::string_view name);
Handle create_file(std::string_view name);  // created, or truncated when it exists
bool close_file(Handle h);
// Closes `h` and opens `name` again, as a DOS program does to have the
// directory record how far a file has grown: the handle then open, with its
// file pointer at 0, or no_handle when the close or the open failed. A mapped
// handle whose name still names its file stays as it is (the system holds
// every byte written, and the file's size is known), though the close and the
// open may still fail as those calls do.
Handle reopen_file(Handle h, std::string_view name);
bool delete_file(std::string_view name);

// Moves the file pointer to `pos` bytes from the start.
bool seek_file(Handle h, std::uint32_t pos);
// Transfers at the file pointer and advance it; the result is the count
// moved, or -1 on an error. A short count at the end of the file is not an error.
// A write that needs disk space the disk has not got fails as a whole (or,
// cut short, with what it wrote), and the file never holds more than was
// written when it is closed.
long read_file(Handle h, void* buf, std::size_t n);
long write_file(Handle h, const void* buf, std::size_t n);
// Positioned transfers: the same, at `pos`, leaving the file pointer alone.
long read_file_at(Handle h, std::uint32_t pos, void* buf, std::size_t n);
long write_file_at(Handle h, std::uint32_t pos, const void* buf, std::size_t n);

// The bytes of a mapped file, read in place without a copy: `data` and
// `size` give what it holds up to its end. False when its transfers are not
// served from a mapping (read_file_at reads it then); true with `data`
// nullptr when the read fails, as a transfer's would.
// The bytes stay readable until the handle is closed; a file cut short by
// another program meanwhile raises SIGBUS at a touch past the cut
// (mapped_access_guard.h).
bool mapped_bytes(Handle h, const std::uint8_t*& data, std::uint64_t& size);

// The size of the open file, or -1: the end of what it holds, whatever disk
// space is reserved beyond it while it is open.
long long file_size(Handle h);

// Cuts the open file to `size` bytes when it holds more: the end of what it
// holds is then `size`. False when the system refuses the cut.
bool cut_file(Handle h, std::uint32_t size);

// Makes sure the file can grow to `end` bytes without asking the disk for
// more space, so that writes up to there cannot find it full; false (errno
// ENOSPC for a full disk) when the disk cannot give the space. Files the
// services do not map take their space write by write and need no reserve.
bool reserve_file(Handle h, std::uint32_t end);
// True once a write of the file services, or a reserve, found the disk full.
bool disk_full();

// A buffered stream over a DOS name, for the files that are read or written
// front to back. Modes: "rb" reads an existing file, "wb" creates or
// truncates (naming a new file by the DOS rules), "r+b" updates one, "ab"
// writes at the end of one, made when missing. No file is created, emptied
// or appended to through a symbolic link (ELOOP); a file made new takes its
// folder's owner and group.
class Stream {
 public:
  Stream() = default;
  // `buffer`, when given, is the stream's buffer, kept until it is closed.
  explicit Stream(std::FILE* f, std::unique_ptr<char[]> buffer = nullptr) : f_(f), buffer_(std::move(buffer)) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  Stream(Stream&& o) noexcept : f_(o.f_), buffer_(std::move(o.buffer_)) { o.f_ = nullptr; }
  Stream& operator=(Stream&& o) noexcept;
  ~Stream();

  explicit operator bool() const { return f_ != nullptr; }
  std::FILE* get() const { return f_; }
  // Flushes and closes; false when anything written could not be stored.
  bool close();

 private:
  std::FILE* f_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

Stream open_stream(std::string_view name, const char* mode);

}  // namespace dos
