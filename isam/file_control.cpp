/*
 * Keeps the one table of control blocks and the operations on a single entry. lookup_file turns a
 * file number into an open block or sets file_error. host_of maps an index member to its host
 * block, whose handle and header carry all disk I/O for the file. read_headers, write_headers and
 * mark_updated move the 64-byte headers of the host and its members through that handle. Member i
 * sits at the host's number plus i in the table.
 */
#include "isam/file_control.h"

#include "isam/block_io.h"
#include "isam/errors.h"

namespace isam {
namespace {
FileManager state;
}  // namespace

FileManager& file_manager() { return state; }

FileControl* control_block(std::int16_t file_number) {
  if (file_number < 0 || file_number >= state.file_count) return nullptr;
  return &state.controls[static_cast<std::size_t>(file_number)];
}

FileControl* lookup_file(std::int16_t file_number) {
  if (state.file_count == 0) {
    set_file_error(error::not_initialised);
    return nullptr;
  }
  FileControl* fc = control_block(file_number);
  if (fc == nullptr) {
    set_file_error(error::bad_file_number);
    return nullptr;
  }
  switch (fc->state) {
    case FileState::free:
      set_file_error(error::not_open);
      return nullptr;
    case FileState::open:
      return fc;
    // Any state other than free or open is a fatal stop, and fatal_error never returns because it
    // ends in exit.
    default:
      fatal_error(fatal::reserved_member);
  }
}

FileControl& host_of(FileControl& fc) {
  return state.controls[static_cast<std::size_t>(fc.file_number - fc.header.member_number)];
}

std::int16_t read_headers(dos::Handle handle, FileControl& host, std::span<FileHeader> headers) {
  std::uint8_t bytes[header_size];
  // The cached position belongs to the old handle, so it is cleared before the first read.
  if (host.handle != handle) {
    host.handle = handle;
    host.cur_pos = no_position;
  }
  if (read_block(host, 0, bytes, header_size) != 0) return file_error;
  headers[0] = decode_header(bytes);
  // A data file has only the one header at 0.
  if (headers[0].file_type != file_type_index) return 0;
  std::uint16_t members = headers[0].member_count;
  // headers[members] must exist: a span of 32 entries admits up to 31 members.
  if (members >= headers.size()) return set_file_error(error::bad_member);
  for (std::uint16_t i = 1; i <= members; ++i) {
    if (read_block(host, header_size * i, bytes, header_size) != 0) return file_error;
    headers[i] = decode_header(bytes);
  }
  return 0;
}

std::int16_t write_headers(FileControl& fc) {
  FileControl& host = host_of(fc);
  std::uint8_t bytes[header_size];
  const std::uint16_t last = host.header.file_type == file_type_index ? host.header.member_count : 0;
  // The members' headers first and the file's own header, which carries the
  // update flag, last: a close whose writes fail part-way never leaves a file
  // marked closed cleanly beside members' headers that were not written.
  for (std::uint16_t n = 0; n <= last; ++n) {
    // With last = 2, n runs 0, 1, 2 and writes headers 1, 2, then 0.
    const std::uint16_t i = n < last ? static_cast<std::uint16_t>(n + 1) : 0;
    const FileControl& member = state.controls[static_cast<std::size_t>(host.file_number + i)];
    encode_header(member.header, bytes);
    if (write_block(host, std::uint32_t{header_size} * i, bytes, header_size) != 0) return file_error;
  }
  return 0;
}

std::int16_t mark_updated(FileControl& fc) {
  FileControl& host = host_of(fc);
  // A nonzero flag is already on disk, so only the first change of a run writes the headers.
  if (host.header.update_flag != 0) return 0;
  host.header.update_flag = update_flag_changed;
  if (write_headers(host) != 0) {
    // Not recorded on disk: the next change tries again.
    host.header.update_flag = 0;
    return file_error;
  }
  return 0;
}

void mark_damaged(FileControl& fc) { host_of(fc).damaged = true; }

std::int16_t reopen_file(FileControl& fc) {
  FileControl& host = host_of(fc);
  dos::Handle h = dos::reopen_file(host.handle, host.file_name);
  host.handle = h;
  // The position is cleared even on failure, and the possibly negative handle is kept.
  host.cur_pos = no_position;
  if (h < 0) return set_file_error(error::reopen_failed);
  host.cur_pos = 0;
  return 0;
}

}  // namespace isam
