// Insertion and deletion of keys in one index: insertion splits a node that
// no longer fits at its middle and passes one entry up, growing a new root
// when the root splits; deletion only takes the entry out of its leaf.
#pragma once

#include <cstdint>

#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/node_pool.h"

namespace isam {

constexpr int descent_path_size = 10;

std::int16_t add_key(std::int16_t key_number, const std::uint8_t* key, RecordPos pos);
std::int16_t delete_key(std::int16_t key_number, const std::uint8_t* key, RecordPos pos);

void insert_entry(NodeBuffer& node, const std::uint8_t* key, std::uint32_t pointer);
NodeBuffer* new_node(FileControl& index);
std::int16_t new_root(FileControl& index, std::uint32_t first, std::uint32_t second, const std::uint8_t* key);
void remove_entry(NodeBuffer& node, int slot);

}  // namespace isam
