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

RecordPos allocate_record(std::int16_t k);
std::int16_t read_record(std::int16_t k, RecordPos pos, std::uint8_t* buffer);
std::int16_t write_record(std::int16_t k, RecordPos pos, const std::uint8_t* buffer);
std::int16_t check_record_pos(const FileControl& fc, RecordPos pos);
std::int16_t check_writable(FileControl& fc);
std::uint32_t extend_file(FileControl& fc, std::uint16_t count);

// Whether pos is the start of a record slot of the data file.
bool on_slot_boundary(const FileControl& fc, RecordPos pos);

}  // namespace isam
