// Whether zkuser.dat and zkuser.idx agree one to one, as a sound database's
// files do: each of the three indexes holds, in the order its walk meets
// them (index_entries.h), keys that rise strictly, each at a slot in use
// whose record carries that key, no key of nothing but blanks, and as many
// keys as there are records in use; and no slot is cut by the file's end.
//
// Then every record stays as it is and every user the index gives back is
// one of them, which is what the recovery plan would find user by user: the
// plan is had from this one pass over the index, in key order, with no copy
// of any user. Anything else is left to the plan's own reckoning.
#pragma once

#include <cstdint>
#include <vector>

#include "zkdb/file_image.h"

namespace zkdb {

// `live`: the whole slots of zkuser.dat in use, in slot order (the check's).
bool records_agree_with_index(const FileImage& users, const FileImage& index, const std::vector<std::uint32_t>& live);

}  // namespace zkdb
