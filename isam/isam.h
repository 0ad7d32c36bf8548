// The keyed file manager: fixed-record data files with a free-slot chain and
// index files holding one B+-tree per index, described by static definitions.
//
// Set-level and record-level operations leave their code in `isam_error` and
// the file or key number concerned in `isam_file`; file-level operations leave
// theirs in `file_error`. All three are 0 after a successful call that sets them.
#pragma once

#include <cstdint>

namespace isam {

// Byte position of a record slot from the start of its data file; 0 = none.
using RecordPos = std::uint32_t;

// One contiguous part of a key.
struct KeySegmentDef {
  std::int16_t offset;  // byte offset of the segment in the record
  std::int16_t length;  // bytes taken
  std::int16_t mode;    // 0: copied as the bytes stand
};

// One index of a data file.
struct IsamIndexDef {
  std::int16_t key_length;         // bytes; the sum of the segment lengths
  std::uint16_t key_type;          // 0: bytes compared unsigned
  std::uint16_t duplicates;        // 0: unique keys
  std::uint16_t null_key;          // 1: an all-`pad_char` key is not indexed
  std::uint16_t pad_char;          // low byte used
  std::int16_t segment_count;      // 1 to 4
  const KeySegmentDef* segments;   // `segment_count` of them
  const char* index_name;          // recorded only
};

// One data file and its indexes.
struct IsamFileDef {
  const char* base_name;           // path and base name, without extension
  std::int16_t data_file_number;   // the index file takes the next number
  std::uint16_t record_length;     // bytes per record, at least 5
  std::uint16_t data_extension;    // bytes the data file grows ahead of need
  std::uint16_t data_mode;         // mode bits of the data file
  std::int16_t index_count;        // 0 to 10; 0 = no index file
  std::uint16_t index_extension;   // bytes the index file grows ahead of need
  std::uint16_t index_mode;        // mode bits of the index file
  const IsamIndexDef* indexes;     // `index_count` of them, in index order
  const char* first_field;         // recorded only
  const char* last_field;          // recorded only
  std::int16_t assigned_number;    // output: the data file number while the set is open, else -1
};

// Mode bits of a file.
constexpr std::uint16_t mode_permanent = 0x02;
constexpr std::uint16_t mode_read_only = 0x08;

extern std::int16_t isam_error;  // code of the last set- or record-level failure
extern std::int16_t isam_file;   // the file or key number that `isam_error` concerns
extern std::int16_t file_error;  // code of the last file-level failure

std::int16_t init_isam(std::int16_t node_buffers, std::int16_t file_numbers, std::int16_t node_sectors);
std::int16_t create_file_set(IsamFileDef& def);
std::int16_t open_file_set(IsamFileDef& def);
std::int16_t close_all_files();

// Adds `record` (the data file's `record_length` bytes) under every key.
std::int16_t add_record(std::int16_t data_file, const std::uint8_t* record);
// Reads into `buffer` the record whose key in `key_number` equals `key`.
std::int16_t fetch_equal(std::int16_t key_number, const std::uint8_t* key, std::uint8_t* buffer);

}  // namespace isam
