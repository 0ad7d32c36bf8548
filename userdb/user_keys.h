// The file numbers of the door's database and its three keys, each a whole
// text field of the user record, its NUL included. The one table of them:
// the index definitions, zkdb's checks and listings, and the tests read it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/isam.h"
#include "userdb/user_record.h"

namespace userdb {

// File numbers: 0 dummylok.dat, 1 zkuser.dat, 2 zkuser.idx and its first
// index (name), 3 and 4 the first- and second-number indexes in the same file.
constexpr std::int16_t dummylok_file = 0;
constexpr std::int16_t user_file = 1;
constexpr std::int16_t name_key = 2;
constexpr std::int16_t phone1_key = 3;
constexpr std::int16_t phone2_key = 4;

struct KeyField {
  std::int16_t key_number;
  std::size_t offset;  // in the user record
  std::size_t length;  // the whole field, its NUL included
  const char* name;    // as the reports name the index
  const char* index_name;  // as the index definition records it
};

inline constexpr KeyField key_fields[] = {
    {name_key, user_name_offset, user_name_size, "name", "name"},
    {phone1_key, user_phone1_offset, user_phone_size, "first number", "phone1"},
    {phone2_key, user_phone2_offset, user_phone_size, "second number", "phone2"},
};
inline constexpr int key_count = 3;

// The indexes as the door's definitions give them, in key-number order:
// unique keys of bytes, an all-blank key left out (no key with its NUL can be
// all blanks, but a damaged record can).
inline constexpr isam::KeySegmentDef key_segments[key_count] = {
    {static_cast<std::int16_t>(key_fields[0].offset), static_cast<std::int16_t>(key_fields[0].length), 0},
    {static_cast<std::int16_t>(key_fields[1].offset), static_cast<std::int16_t>(key_fields[1].length), 0},
    {static_cast<std::int16_t>(key_fields[2].offset), static_cast<std::int16_t>(key_fields[2].length), 0},
};
inline constexpr isam::IsamIndexDef user_indexes[key_count] = {
    {key_segments[0].length, 0, 0, 1, ' ', 1, &key_segments[0], key_fields[0].index_name},
    {key_segments[1].length, 0, 0, 1, ' ', 1, &key_segments[1], key_fields[1].index_name},
    {key_segments[2].length, 0, 0, 1, ' ', 1, &key_segments[2], key_fields[2].index_name},
};

// A key the index leaves out (the manager's null-key rule): such a record
// could never be found by that key.
inline bool null_key(const std::uint8_t* record, int key) {
  return isam::is_null_key(user_indexes[key], record + key_fields[key].offset);
}

}  // namespace userdb
