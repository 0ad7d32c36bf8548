// The run-time key tables derived from a file definition each time its set
// is created or opened: one KeyDescriptor per key number, one DataFileKeys
// per data file number, and which file numbers belong to an open file set.
#pragma once

#include <cstdint>

#include "isam/isam.h"

namespace isam {

constexpr int max_file_numbers = 40;
constexpr int max_indexes = 10;
constexpr int max_segments = 4;

struct KeySegment {
  std::int16_t offset;  // in the record; -1 ends a shorter list
  std::int16_t length;
  std::int16_t mode;
};

struct KeyDescriptor {
  std::int16_t data_file;              // -1 = none
  KeySegment segments[max_segments];
  std::uint8_t pad_char;
  std::uint16_t null_key;              // 1: an all-pad_char key is not indexed
  const char* index_name;              // recorded only
  std::int16_t key_type;               // recorded only; -1 = none
};

struct DataFileKeys {
  std::int16_t key_numbers[max_indexes];  // index order; -1 ends a shorter list
  const char* first_field;                // recorded only
  const char* last_field;                 // recorded only
};

KeyDescriptor& key_descriptor(std::int16_t key_number);
DataFileKeys& data_file_keys(std::int16_t data_file);
// Whether file_number belongs to a file set that is open (close_all_files
// closes exactly those); a number beyond the tables never does.
bool in_file_set(std::int16_t file_number);
void set_in_file_set(std::int16_t file_number, bool member);

// Forgets the recorded index names and key types of all 40 key numbers.
void clear_recorded_names();
// Empties the tables of file numbers 0 to count - 1: no set member, no data
// file for a key number, no key numbers for a data file.
void clear_key_tables(int count);

// Builds the KeyDescriptor of index i of def and enters its key number in the
// DataFileKeys of def.assigned_number. 0, or 109 / 115 / 45 in isam_error.
std::int16_t define_keys(int i, const IsamFileDef& def);

}  // namespace isam
