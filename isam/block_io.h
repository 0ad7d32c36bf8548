// The positioned transfers through which every byte of the manager's files
// moves, with a cache of the handle's file position so that a transfer that
// starts where the last one ended needs no seek.
#pragma once

#include <cstdint>

#include "isam/control_block.h"

namespace isam {

// 0, or 35 when the seek fails (file_error is not set here). After a failed
// seek the cache holds no position, so the next transfer seeks again.
std::int16_t seek_file(FileControl& fc, std::uint32_t pos);
// Each moves `length` bytes at `pos` (0 = the file's record_length) through
// fc's handle: 0, or 35, 36 (short read) or 37 (short write) in file_error.
std::int16_t read_block(FileControl& fc, std::uint32_t pos, std::uint8_t* buffer, std::uint16_t length);
std::int16_t write_block(FileControl& fc, std::uint32_t pos, const std::uint8_t* buffer, std::uint16_t length);

// Seeks issued since the program started (observed by tests).
std::uint32_t seek_count();

}  // namespace isam
