// The node buffer pool shared by all open indexes: fixed buffers, replaced
// least-recently-used by 16-bit stamps, written back only when reused or when
// their index file is closed. The node's layout is in disk_format.h.
#pragma once

#include <cstdint>

#include "isam/disk_format.h"
#include "isam/file_control.h"

namespace isam {

// The one entry by which a node may overflow between an insertion and its split.
constexpr std::uint16_t node_overflow = max_key_length + 4;

struct NodeBuffer {
  std::uint32_t node_pos;   // position of the node held
  std::int16_t file_no;     // key number of the owning index; -1 = free
  std::uint16_t lru_stamp;  // 0 = never used
  std::uint16_t key_length;
  std::uint16_t capacity;    // leaf_max or branch_max
  std::uint16_t byte_limit;  // leaf_limit or node_capacity
  bool dirty;
  NodeHeader header;  // decoded; encoded into data[0..14) when written
  std::uint8_t* data; // node_size + 68 bytes; the key area starts at offset 14
};

std::int16_t init_node_pool(std::int16_t buffers, std::int16_t node_sectors);
void release_node_pool();

NodeBuffer* get_node(std::uint32_t pos, FileControl& index);
NodeBuffer* take_buffer(NodeBuffer* buffer);
void touch_buffer(NodeBuffer& buffer);
std::int16_t read_node(NodeBuffer& buffer, std::uint32_t pos, FileControl& index);
std::int16_t write_node(NodeBuffer& buffer);
// Records that the node in `buffer` now holds `slot_count` entries and
// differs from the file: it is written when its buffer is taken for another
// node or its file is closed, and it becomes the newest buffer of the pool.
// Stops with 216 for a negative count.
void mark_node_changed(NodeBuffer& buffer, std::int16_t slot_count);
std::int16_t flush_file_nodes(FileControl& host);

// Sets capacity and byte_limit from the node's kind and its index's header.
void set_node_limits(NodeBuffer& buffer, const FileControl& index);
// The nodes of the index file that holds `index`, up to its logical end.
Grid node_grid_of(FileControl& index);
// Stops with 237 / 252 unless pos is a node of the index file.
void require_node_position(FileControl& index, std::uint32_t pos);

// A spare node area for saving a node while it is changed.
std::uint8_t* spare_area();
std::size_t node_area_size();

// Pool inspection, for tests.
std::int16_t pool_size();
NodeBuffer& pool_buffer(std::int16_t i);
std::uint16_t lru_clock();
void set_lru_clock(std::uint16_t clock);

}  // namespace isam
