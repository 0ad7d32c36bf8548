// Fixed-length record slots of a data file: handed out from the free chain or
// at the logical end, taken back onto the chain, read and written whole; and
// the space allocator that record slots and index nodes share. A free
// slot's layout is in disk_format.h.
#pragma once

#include <cstdint>

#include "isam/disk_format.h"
#include "isam/file_control.h"
#include "isam/isam.h"

namespace isam {

constexpr std::uint16_t filler_block = 512;

RecordPos allocate_record(std::int16_t data_file);
std::int16_t read_record(std::int16_t data_file, RecordPos pos, std::uint8_t* buffer);
std::int16_t write_record(std::int16_t data_file, RecordPos pos, const std::uint8_t* buffer);
// 0, or 29 for position 0 and 30 for a position past the logical end.
std::int16_t check_record_pos(const FileControl& fc, RecordPos pos);
// 0, or 54 when the file (an index: its host) is open read-only.
std::int16_t check_writable(FileControl& fc);
std::uint32_t extend_file(FileControl& fc, std::uint16_t count);

// The record slots of a data file, up to its logical end.
Grid slot_grid_of(const FileControl& data);

}  // namespace isam
