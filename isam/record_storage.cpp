#include "isam/record_storage.h"

#include <cstring>

#include "isam/block_io.h"
#include "isam/errors.h"
#include "isam/le_codec.h"

namespace isam {
namespace {
std::uint8_t scratch[filler_block];
}  // namespace

bool on_slot_boundary(const FileControl& fc, RecordPos pos) {
  std::uint32_t area = data_header_area(fc.header.record_length);
  return pos >= area && (pos - area) % fc.header.record_length == 0 &&
         std::uint64_t{pos} + fc.header.record_length - 1 <= fc.header.logical_end;
}

std::int16_t check_record_pos(const FileControl& fc, RecordPos pos) {
  if (pos == 0) return error::zero_position;
  if (pos > fc.header.logical_end) return error::beyond_end;
  return 0;
}

std::int16_t check_writable(FileControl& fc) {
  if (host_of(fc).header.file_mode & mode_read_only) return set_file_error(error::read_only);
  return 0;
}

std::uint32_t extend_file(FileControl& fc, std::uint16_t count) {
  FileHeader& h = host_of(fc).header;
  const std::uint32_t old = h.logical_end;
  const std::uint32_t grown = old + count;
  // Positions are signed 32-bit on disk: nothing is handed out past 0x7FFFFFFF.
  if (grown < old || grown > max_logical_end) {
    set_file_error(error::file_full);
    return 0;
  }
  h.logical_end = grown;
  if (h.logical_end <= h.physical_end) return old + 1;
  const std::uint32_t old_physical = h.physical_end;
  if (h.extension_size <= count) {
    h.physical_end = h.logical_end;
    return old + 1;
  }
  if (h.extension_size - 1u > h.physical_end) {
    h.physical_end = h.extension_size - 1u;
  } else {
    h.physical_end += h.extension_size;
  }
  if (h.physical_end < h.logical_end) {
    h.physical_end = h.logical_end;
    return old + 1;
  }
  // Space reserved ahead of need is filled with the delete mark, so a slot
  // that was never used reads like a freed one.
  FileControl& host = host_of(fc);
  std::memset(scratch, delete_mark, sizeof scratch);
  std::uint32_t pos = old_physical + 1;
  std::uint32_t left = h.physical_end - old_physical;
  while (left > 0) {
    auto chunk = static_cast<std::uint16_t>(left >= filler_block ? filler_block : left);
    if (block_io(Direction::write, host, pos, scratch, chunk) != 0) {
      // Nothing beyond the bytes handed out is promised: reads of slots that
      // were never written fail with 36 at the end of the OS file.
      file_error = 0;
      h.physical_end = h.logical_end;
      return old + 1;
    }
    pos += chunk;
    left -= chunk;
  }
  if (reopen_file(host) != 0) return 0;
  return old + 1;
}

RecordPos allocate_record(std::int16_t k) {
  file_error = 0;
  FileControl* fc = lookup_file(k);
  if (fc == nullptr) return 0;
  if (check_writable(*fc) != 0) return 0;
  FileHeader& h = fc->header;
  if (h.file_type != file_type_data) {
    set_file_error(error::not_data_file);
    return 0;
  }
  ++h.entry_count;
  ++h.serial_number;
  if (h.serial_number == 0) {
    set_file_error(error::serial_wrapped);
    --h.entry_count;
    return 0;
  }
  const std::uint32_t old_free = h.free_head;
  RecordPos pos;
  if (h.free_head == 0) {
    pos = extend_file(*fc, h.record_length);
    if (pos == 0) {
      --h.entry_count;
      return 0;
    }
  } else {
    // The chain comes from the file: its head must be a slot of this file.
    if (!on_slot_boundary(*fc, h.free_head)) {
      set_file_error(error::free_slot_unmarked);
      --h.entry_count;
      return 0;
    }
    if (block_io(Direction::read, *fc, h.free_head, scratch, free_slot_bytes) != 0) {
      --h.entry_count;
      return 0;
    }
    if (scratch[0] != delete_mark) {
      set_file_error(error::free_slot_unmarked);
      --h.entry_count;
      return 0;
    }
    pos = h.free_head;
    h.free_head = load_u32(scratch + 1);
  }
  if (mark_updated(*fc) != 0) {
    h.free_head = old_free;
    --h.entry_count;
    return 0;
  }
  return pos;
}

std::int16_t release_record(std::int16_t k, RecordPos pos) {
  file_error = 0;
  FileControl* fc = lookup_file(k);
  if (fc == nullptr) return file_error;
  if (check_writable(*fc) != 0) return file_error;
  if (std::int16_t e = check_record_pos(*fc, pos); e != 0) return set_file_error(e);
  FileHeader& h = fc->header;
  if (h.file_type != file_type_data) return set_file_error(error::not_data_file);
  // The mark of a position off the slot grid would land in the header or in
  // the record of the slot before it, and the chain would lead off the grid.
  if (!on_slot_boundary(*fc, pos)) return set_file_error(error::beyond_end);
  if (pos == h.free_head) return set_file_error(error::released_twice);
  // The file is marked changed on disk before the slot's mark is written:
  // a run stopped between the two leaves a file the next open refuses (14),
  // never a clean header over a slot freed behind its counts and chain.
  if (mark_updated(*fc) != 0) return file_error;
  --h.entry_count;
  const std::uint32_t old_free = h.free_head;
  h.free_head = pos;
  scratch[0] = delete_mark;
  store_u32(scratch + 1, old_free);
  if (block_io(Direction::write, *fc, pos, scratch, free_slot_bytes) != 0) {
    // The chain never points at a slot whose mark is not on disk.
    h.free_head = old_free;
    ++h.entry_count;
    return file_error;
  }
  return 0;
}

std::int16_t read_record(std::int16_t k, RecordPos pos, std::uint8_t* buffer) {
  file_error = 0;
  FileControl* fc = lookup_file(k);
  if (fc == nullptr) return file_error;
  if (std::int16_t e = check_record_pos(*fc, pos); e != 0) return set_file_error(e);
  if (buffer == nullptr) return set_file_error(error::no_buffer);
  return block_io(Direction::read, *fc, pos, buffer, 0);
}

std::int16_t write_record(std::int16_t k, RecordPos pos, const std::uint8_t* buffer) {
  file_error = 0;
  FileControl* fc = lookup_file(k);
  if (fc == nullptr) return file_error;
  if (check_writable(*fc) != 0) return file_error;
  if (std::int16_t e = check_record_pos(*fc, pos); e != 0) return set_file_error(e);
  if (mark_updated(*fc) != 0) return file_error;
  if (buffer == nullptr) return set_file_error(error::no_buffer);
  return block_io(Direction::write, *fc, pos, const_cast<std::uint8_t*>(buffer), 0);
}

}  // namespace isam
