// The three keys of a user record as the door's index file holds them: each
// a whole text field of the record, its NUL included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "builder/user_database.h"

namespace zkdb {

struct KeyField {
  std::int16_t key_number;
  std::size_t offset;
  std::size_t length;
  const char* name;  // as the reports name the index
};

inline constexpr KeyField key_fields[] = {
    {builder::name_key, builder::user_name_offset, builder::user_name_size, "name"},
    {builder::phone1_key, builder::user_phone1_offset, builder::user_phone_size, "first number"},
    {builder::phone2_key, builder::user_phone2_offset, builder::user_phone_size, "second number"},
};
inline constexpr int key_count = 3;

// A key of nothing but blanks is a null key: the index leaves such a record
// out, so it could never be found by that key.
inline bool null_key(const std::uint8_t* record, const KeyField& k) {
  for (std::size_t i = 0; i < k.length; ++i)
    if (record[k.offset + i] != ' ') return false;
  return true;
}

}  // namespace zkdb
