// The control block of one file number, the table that holds one per file
// number, and the small operations every file-level layer uses on them.
#pragma once

#include <cstdint>
#include <span>

#include "isam/disk_format.h"
#include "isam/zeroed_array.h"
#include "platform/dos_file.h"

namespace isam {

constexpr std::size_t file_name_size = 64;  // 63 characters and a NUL
constexpr std::uint32_t no_position = 0xFFFFFFFF;

enum class FileState : char { free = 'n', open = 'y', reserved_member = 'm' };

struct FileControl {
  FileHeader header;               // the file's header (a member's own), decoded
  char file_name[file_name_size];  // full name, NUL-terminated
  std::uint32_t cur_pos;           // where the OS file pointer stands; no_position = unknown
  std::int16_t file_number;        // own number (a member: host + member number)
  FileState state;
  dos::Handle handle;              // -1 for a member, which uses its host's
  // Set on a host when a change of one of its indexes failed part-way, so
  // that its trees may no longer agree with themselves or the data file: the
  // file is then closed without clearing its update flag, and the next open
  // refuses it (14) instead of reading it as sound.
  bool damaged;
};

// Module state of the file level. The presence of the control-block table
// (a nonzero file_count) marks the manager as initialised.
struct FileManager {
  ZeroedArray<FileControl> controls;
  std::int16_t file_count = 0;
  std::int16_t buffer_count = 0;
  std::int16_t node_sectors = 0;
  std::uint16_t node_size = 0;  // node_sectors x 128
};
FileManager& file_manager();

// The control block of file number k, or nullptr when k is out of range.
FileControl* control_block(std::int16_t k);
// The control block of an open file number, or nullptr with file_error 47, 22 or 26.
FileControl* lookup_file(std::int16_t k);
// The host of an index member (the control block itself for any other file).
FileControl& host_of(FileControl& fc);

// Reads the header at 0 into headers[0] and, for an index file, member i's
// header into headers[i]; refuses with 23 a member count beyond the span.
std::int16_t read_headers(dos::Handle handle, FileControl& host, std::span<FileHeader> headers);
std::int16_t write_headers(FileControl& fc);
std::int16_t mark_updated(FileControl& fc);
// Marks the host of fc as damaged (see FileControl::damaged).
void mark_damaged(FileControl& fc);
std::int16_t reopen_file(FileControl& fc);

}  // namespace isam
