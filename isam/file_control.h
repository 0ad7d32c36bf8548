// The table of control blocks, one per file number, and the small
// operations every file-level layer uses on them.
#pragma once

#include <cstdint>
#include <span>

#include "isam/control_block.h"
#include "isam/disk_format.h"
#include "isam/zeroed_array.h"
#include "platform/dos/dos_file.h"

namespace isam {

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

// The control block of file_number, or nullptr when it is out of range.
FileControl* control_block(std::int16_t file_number);
// The control block of an open file number, or nullptr with file_error 47, 22 or 26.
FileControl* lookup_file(std::int16_t file_number);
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
