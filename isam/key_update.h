// Insertion and deletion of keys in one index: insertion splits a node that
// no longer fits at its middle and passes one entry up, growing a new root
// when the root splits; deletion only takes the entry out of its leaf.
#pragma once

#include <cstdint>

#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/node_pool.h"
#include "isam/node_search.h"

namespace isam {

std::int16_t add_key(std::int16_t key_number, const std::uint8_t* key, RecordPos pos);

// Puts the entry into `node` as entry `slot` (from 1), moving the entries
// from `slot` on one place right; slot_count + 1 puts it after the last.
// Stops with 235 for a slot outside 1 to slot_count + 1.
void insert_entry(NodeBuffer& node, int slot, const std::uint8_t* key, std::uint32_t pointer);
NodeBuffer* new_node(FileControl& index);
std::int16_t new_root(FileControl& index, std::uint32_t first, std::uint32_t second, const std::uint8_t* key);
void remove_entry(NodeBuffer& node, int slot);

}  // namespace isam
