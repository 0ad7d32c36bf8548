// The check `zkdb list` makes before it lists, in place of the full check:
// the headers of the three files, the counts they give against the slots in
// use and the keys in each index, and one walk along the leaves of the index
// the listing follows. Its key order is used only when every record the walk
// reaches is a record in use that carries the key it was reached by, the
// keys rise, and the walk reaches as many records as the data file holds:
// then that order is the order of the records' keys, as the full check's
// trust gives it. Otherwise the users are taken in slot order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zkdb/file_reader.h"

namespace zkdb {

struct QuickCheck {
  bool readable = false;           // zkuser.dat is there and can be read
  std::string unreadable_line;     // why not, in the words of `zkdb check`
  bool key_order = false;          // `positions` follow the index
  std::vector<std::uint32_t> positions;  // the records to list, in order
  // Set when something the listing does not depend on would be worth the
  // full check (a file left changed, dummylok.dat missing): the first found.
  std::string advice;
};

// `key` indexes userdb::key_fields.
QuickCheck quick_check(const FileReader& users, const FileReader& index, const FileReader& dummylok, int key);

}  // namespace zkdb
