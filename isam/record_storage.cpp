#include "isam/record_storage.h"

#include <cstring>

#include "isam/block_io.h"
#include "isam/errors.h"

namespace isam {
namespace {
std::uint8_t scratch[filler_block];
}  // namespace

Grid slot_grid_of(const FileControl& data) { return slot_grid(data.header.record_length, data.header.logical_end); }

std::int16_t check_record_pos(const FileControl& fc, RecordPos pos) {
  if (pos == 0) return error::zero_position;
  if (pos > fc.header.logical_end) return error::beyond_end;
  return 0;
}

std::int16_t check_writable(FileControl& fc) {
  return (host_of(fc).header.file_mode & mode_read_only) ? error::read_only : 0;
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
    if (write_block(host, pos, scratch, chunk) != 0) {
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

namespace {

// The slot for a record allocate_record has counted: the head of the free
// chain, or a new slot at the logical end; the file is marked changed. 0,
// with file_error set, when there is none, the chain left as it was.
RecordPos take_slot(FileControl& fc) {
  FileHeader& h = fc.header;
  ++h.serial_number;
  if (h.serial_number == 0) {
    set_file_error(error::serial_wrapped);
    return 0;
  }
  const std::uint32_t old_free = h.free_head;
  RecordPos pos;
  if (h.free_head == 0) {
    pos = extend_file(fc, h.record_length);
    if (pos == 0) return 0;
  } else {
    // The chain comes from the file: its head must be a slot of this file.
    if (!slot_grid_of(fc).within(h.free_head)) {
      set_file_error(error::free_slot_unmarked);
      return 0;
    }
    if (read_block(fc, h.free_head, scratch, free_slot_bytes) != 0) return 0;
    const FreeSlot slot = decode_free_slot(scratch);
    if (!slot.marked) {
      set_file_error(error::free_slot_unmarked);
      return 0;
    }
    pos = h.free_head;
    h.free_head = slot.next_free;
  }
  if (mark_updated(fc) != 0) {
    h.free_head = old_free;
    return 0;
  }
  return pos;
}

}  // namespace

RecordPos allocate_record(std::int16_t data_file) {
  file_error = 0;
  FileControl* fc = lookup_file(data_file);
  if (fc == nullptr) return 0;
  if (std::int16_t e = check_writable(*fc); e != 0) {
    set_file_error(e);
    return 0;
  }
  FileHeader& h = fc->header;
  if (h.file_type != file_type_data) {
    set_file_error(error::not_data_file);
    return 0;
  }
  // The record is counted before its slot is taken: the header that
  // mark_updated writes to mark the file changed carries entry_count, and
  // that header, which is on disk from then on, counts the record being
  // added. The count is taken back when no slot is handed out.
  ++h.entry_count;
  const RecordPos pos = take_slot(*fc);
  if (pos == 0) --h.entry_count;
  return pos;
}

std::int16_t release_record(std::int16_t data_file, RecordPos pos) {
  file_error = 0;
  FileControl* fc = lookup_file(data_file);
  if (fc == nullptr) return file_error;
  if (std::int16_t e = check_writable(*fc); e != 0) return set_file_error(e);
  if (std::int16_t e = check_record_pos(*fc, pos); e != 0) return set_file_error(e);
  FileHeader& h = fc->header;
  if (h.file_type != file_type_data) return set_file_error(error::not_data_file);
  // The mark of a position off the slot grid would land in the header or in
  // the record of the slot before it, and the chain would lead off the grid.
  if (!slot_grid_of(*fc).within(pos)) return set_file_error(error::beyond_end);
  if (pos == h.free_head) return set_file_error(error::released_twice);
  // The file is marked changed on disk before the slot's mark is written:
  // a run stopped between the two leaves a file the next open refuses (14),
  // never a clean header over a slot freed behind its counts and chain.
  if (mark_updated(*fc) != 0) return file_error;
  --h.entry_count;
  const std::uint32_t old_free = h.free_head;
  h.free_head = pos;
  encode_free_slot(old_free, scratch);
  if (write_block(*fc, pos, scratch, free_slot_bytes) != 0) {
    // The chain never points at a slot whose mark is not on disk.
    h.free_head = old_free;
    ++h.entry_count;
    return file_error;
  }
  return 0;
}

std::int16_t read_record(std::int16_t data_file, RecordPos pos, std::uint8_t* buffer) {
  file_error = 0;
  FileControl* fc = lookup_file(data_file);
  if (fc == nullptr) return file_error;
  if (std::int16_t e = check_record_pos(*fc, pos); e != 0) return set_file_error(e);
  if (buffer == nullptr) return set_file_error(error::no_buffer);
  return read_block(*fc, pos, buffer, 0);
}

std::int16_t write_record(std::int16_t data_file, RecordPos pos, const std::uint8_t* buffer) {
  file_error = 0;
  FileControl* fc = lookup_file(data_file);
  if (fc == nullptr) return file_error;
  if (std::int16_t e = check_writable(*fc); e != 0) return set_file_error(e);
  if (std::int16_t e = check_record_pos(*fc, pos); e != 0) return set_file_error(e);
  if (mark_updated(*fc) != 0) return file_error;
  if (buffer == nullptr) return set_file_error(error::no_buffer);
  return write_block(*fc, pos, buffer, 0);
}

}  // namespace isam
