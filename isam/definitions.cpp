#include "isam/definitions.h"

#include "isam/errors.h"
#include "isam/disk_format.h"

namespace isam {
namespace {
KeyDescriptor descriptors[max_file_numbers];
DataFileKeys data_keys[max_file_numbers];
bool members[max_file_numbers];
}  // namespace

namespace {
// File numbers beyond the tables (a file manager set up for more than 40
// numbers without the set level) have no keys and belong to no file set.
bool in_tables(std::int16_t number) { return number >= 0 && number < max_file_numbers; }
KeyDescriptor no_descriptor;
DataFileKeys no_keys;
}  // namespace

KeyDescriptor& key_descriptor(std::int16_t key_number) {
  if (in_tables(key_number)) return descriptors[key_number];
  no_descriptor = KeyDescriptor{};
  no_descriptor.data_file = -1;
  no_descriptor.segments[0].offset = -1;
  return no_descriptor;
}

DataFileKeys& data_file_keys(std::int16_t data_file) {
  if (in_tables(data_file)) return data_keys[data_file];
  no_keys = DataFileKeys{};
  no_keys.key_numbers[0] = -1;
  return no_keys;
}

bool in_file_set(std::int16_t file_number) { return in_tables(file_number) && members[file_number]; }

void set_in_file_set(std::int16_t file_number, bool member) {
  if (in_tables(file_number)) members[file_number] = member;
}

void clear_recorded_names() {
  for (KeyDescriptor& d : descriptors) {
    d.index_name = nullptr;
    d.key_type = -1;
  }
}

void clear_key_tables(int count) {
  for (int number = 0; number < count && number < max_file_numbers; ++number) {
    members[number] = false;
    descriptors[number].data_file = -1;
    data_keys[number].key_numbers[0] = -1;
  }
}

std::int16_t define_keys(int i, const IsamFileDef& def) {
  const std::int16_t data_file = def.assigned_number;
  const IsamIndexDef& x = def.indexes[i];
  const auto key_number = static_cast<std::int16_t>(data_file + 1 + i);
  if (x.segment_count > max_segments || x.segment_count < 1 || x.segments == nullptr)
    return set_isam_error(error::too_many_segments, key_number);
  // The key is built into a buffer of 64 bytes and cut from a record of
  // record_length bytes: a definition that would reach outside either is refused.
  if (x.key_length < 1 || x.key_length > max_key_length) return set_isam_error(error::key_too_long, key_number);

  data_keys[data_file].key_numbers[i] = key_number;
  KeyDescriptor& d = descriptors[key_number];
  d.data_file = data_file;
  d.pad_char = static_cast<std::uint8_t>(x.pad_char);
  d.null_key = x.null_key;
  int rest = x.key_length;
  for (int s = 0; s < x.segment_count; ++s) {
    const KeySegmentDef& seg = x.segments[s];
    if (seg.offset < 0 || seg.length < 0 || seg.offset + seg.length > def.record_length)
      return set_isam_error(error::key_length_mismatch, key_number);
    d.segments[s] = KeySegment{seg.offset, seg.length, seg.mode};
    rest -= seg.length;
  }
  if (rest != (x.duplicates == 1 ? 4 : 0)) return set_isam_error(error::key_length_mismatch, key_number);
  if (x.segment_count < max_segments) d.segments[x.segment_count].offset = -1;
  d.index_name = x.index_name;
  d.key_type = static_cast<std::int16_t>(x.key_type);
  return 0;
}

}  // namespace isam
