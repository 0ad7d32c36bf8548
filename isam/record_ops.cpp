#include "isam/record_ops.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "isam/definitions.h"
#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/disk_format.h"
#include "isam/key_update.h"
#include "isam/node_search.h"
#include "isam/record_storage.h"

namespace isam {
namespace {
std::uint8_t key_buffer[max_key_length];
}  // namespace

int build_key(std::int16_t key_number, const std::uint8_t* record, std::uint8_t* key) {
  const KeyDescriptor& d = key_descriptor(key_number);
  int length = 0;
  for (const KeySegment& seg : d.segments) {
    if (seg.offset < 0) break;
    std::memcpy(key + length, record + seg.offset, static_cast<std::size_t>(seg.length));
    length += seg.length;
  }
  if (d.null_key == 1 && all_pad(key, static_cast<std::size_t>(length), static_cast<std::uint8_t>(d.pad_char))) return 0;
  return length;
}

bool is_null_key(const IsamIndexDef& index, const std::uint8_t* key) {
  return index.null_key == 1 &&
         all_pad(key, static_cast<std::size_t>(index.key_length), static_cast<std::uint8_t>(index.pad_char));
}

void undo_add(std::int16_t data_file, int done, const std::uint8_t* record, RecordPos pos) {
  if (release_record(data_file, pos) != 0) {
    // The slot stays counted in use, off the free chain: the data file no
    // longer agrees with itself, nor its count with the indexes'.
    isam_error = error::undo_failed;
    if (FileControl* data = lookup_file(data_file)) mark_damaged(*data);
  }
  const DataFileKeys& keys = data_file_keys(data_file);
  for (int j = done - 1; j >= 0; --j) {
    std::int16_t key_number = keys.key_numbers[j];
    if (build_key(key_number, record, key_buffer) == 0) continue;
    if (delete_key(key_number, key_buffer, pos) != 0) {
      // The key stays, pointing at a slot given back: the index no longer
      // agrees with the data file.
      isam_error = error::undo_failed;
      if (FileControl* index = lookup_file(key_number)) mark_damaged(*index);
    }
  }
}

std::int16_t add_keys(std::int16_t data_file, const std::uint8_t* record, RecordPos pos) {
  const DataFileKeys& keys = data_file_keys(data_file);
  for (int i = 0; i < max_indexes; ++i) {
    std::int16_t key_number = keys.key_numbers[i];
    if (key_number < 0) break;
    if (build_key(key_number, record, key_buffer) == 0) continue;
    if (add_key(key_number, key_buffer, pos) != 0) {
      set_isam_error(file_error, key_number);
      undo_add(data_file, i, record, pos);
      return isam_error;
    }
  }
  return 0;
}

namespace {

// A full disk must stop an add before it changes anything: a write that
// fails part-way through a node split leaves an index that no later change
// repairs. So the disk space of everything an add can write is made sure of
// first: a record and an extension of the data file, and for every index a
// new node at each level a split can reach, all the indexes of one index
// file growing that one file. The file that could not be given its space
// (the first index of it, for an index file), or -1.
std::int16_t make_room(std::int16_t data_file) {
  const FileControl& data = *lookup_file(data_file);
  const std::uint64_t data_end = std::uint64_t{data.header.physical_end} + 1 + data.header.record_length +
                                 data.header.extension_size;
  if (!dos::reserve_file(data.handle, static_cast<std::uint32_t>(std::min<std::uint64_t>(data_end, max_logical_end))))
    return data_file;
  struct HostRoom {
    const FileControl* host;
    std::int16_t first_key;
    std::uint64_t nodes;
  };
  std::array<HostRoom, max_indexes> rooms{};
  std::size_t hosts = 0;
  const DataFileKeys& keys = data_file_keys(data_file);
  for (int i = 0; i < max_indexes && keys.key_numbers[i] >= 0; ++i) {
    FileControl* index = lookup_file(keys.key_numbers[i]);
    if (index == nullptr) continue;
    const FileControl* host = &host_of(*index);
    std::size_t h = 0;
    while (h < hosts && rooms[h].host != host) ++h;
    if (h == hosts) rooms[hosts++] = {host, keys.key_numbers[i], 0};
    rooms[h].nodes += descent_path_size + 1;
  }
  for (std::size_t h = 0; h < hosts; ++h) {
    const FileHeader& hd = rooms[h].host->header;
    const std::uint64_t index_end = std::uint64_t{hd.logical_end} + 1 + std::uint64_t{hd.node_size} * rooms[h].nodes;
    if (!dos::reserve_file(rooms[h].host->handle,
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(index_end, max_logical_end))))
      return rooms[h].first_key;
  }
  return -1;
}

}  // namespace

std::int16_t add_record(std::int16_t data_file, const std::uint8_t* record) {
  isam_error = 0;
  FileControl* fc = lookup_file(data_file);
  if (fc == nullptr) return set_isam_error(file_error, data_file);
  if (fc->header.file_type != file_type_data) return set_isam_error(error::not_data_file, data_file);
  // A file that cannot be changed is refused as such, before any space is asked for.
  if (std::int16_t e = check_writable(*fc); e != 0) return set_isam_error(set_file_error(e), data_file);
  if (std::int16_t no_room = make_room(data_file); no_room >= 0) return set_isam_error(error::write_failed, no_room);
  RecordPos pos = allocate_record(data_file);
  if (pos == 0) return set_isam_error(file_error, data_file);
  // The keys go in before the record is written. A slot handed out keeps the
  // delete mark it had until the record lands on it, so an add that fails and
  // cannot give its slot back leaves a slot that still reads as free, never a
  // record that no index holds.
  if (add_keys(data_file, record, pos) != 0) return isam_error;
  if (write_record(data_file, pos, record) != 0) {
    set_isam_error(file_error, data_file);
    int keys = 0;
    while (keys < max_indexes && data_file_keys(data_file).key_numbers[keys] >= 0) ++keys;
    undo_add(data_file, keys, record, pos);
    return isam_error;
  }
  return 0;
}

std::int16_t fetch_equal(std::int16_t key_number, const std::uint8_t* key, std::uint8_t* buffer) {
  isam_error = 0;
  RecordPos pos = find_key(key_number, key);
  if (pos == 0) return set_isam_error(file_error != 0 ? file_error : error::key_not_found, key_number);
  const std::int16_t data_file = key_descriptor(key_number).data_file;
  if (read_record(data_file, pos, buffer) != 0) return set_isam_error(file_error, data_file);
  FileControl* fc = lookup_file(data_file);
  if (buffer[0] == delete_mark && fc != nullptr && fc->header.file_type == file_type_data)
    return set_isam_error(error::record_deleted, data_file);
  return set_isam_error(0, 0);
}

}  // namespace isam
