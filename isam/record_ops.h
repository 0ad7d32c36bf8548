// The record level: a data file and all of its indexes treated as one store.
#pragma once

#include <cstdint>

#include "isam/isam.h"

namespace isam {

// Assembles the key of `key_number` from `record` into `key`; returns its
// length, or 0 for a null key (not to be indexed).
int build_key(std::int16_t key_number, const std::uint8_t* record, std::uint8_t* key);
void undo_add(std::int16_t data_file, int done, const std::uint8_t* record, RecordPos pos);

}  // namespace isam
