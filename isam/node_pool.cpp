/*
 * Keeps one process-wide pool of node buffers, each with its own fixed area, plus a spare area
 * after the last, and reuses them by least recent use. get_node looks a node up by file number and
 * position; on a miss it takes the buffer with the lowest stamp, writes it back first if dirty,
 * and reads the node into it. read_node checks the member number and the counts against the
 * index's geometry before any limit is set. touch_buffer stamps buffers from a 16-bit clock and
 * renumbers the stamps when it wraps. flush_file_nodes writes back and frees a host file's
 * buffers.
 */
#include "isam/node_pool.h"

#include <algorithm>
#include <cstring>

#include "isam/block_io.h"
#include "isam/errors.h"

namespace isam {
namespace {

struct Pool {
  ZeroedArray<NodeBuffer> buffers;
  ZeroedArray<std::uint8_t> areas;  // one area per buffer, then the spare
  ZeroedArray<std::uint16_t> ranks; // scratch for renumbering stamps
  std::size_t area_size = 0;
  // Stamp of the most recently touched buffer; 0 marks a buffer never touched, so a wrap to 0
  // starts the renumbering in touch_buffer.
  std::uint16_t clock = 0;
};
Pool pool;

FileControl& owner_of(const NodeBuffer& b) { return *control_block(b.file_no); }

// A node read from disk must fit the geometry of its index before any loop
// or copy relies on its counts.
bool fits_geometry(const NodeHeader& h, const FileControl& index) {
  if (h.leaf_flag > 1 || h.slot_count < 0) return false;
  // Each entry is a 4-byte pointer plus the key: with key_length 10 an entry is 14 bytes, so a
  // node of 5 slots must report used_bytes 70, and 70 must be within its kind's limit.
  std::uint32_t entry = index.header.key_length + 4u;
  if (h.used_bytes != static_cast<std::uint32_t>(h.slot_count) * entry) return false;
  std::uint16_t limit = h.leaf_flag == 1 ? index.header.leaf_limit : index.header.node_capacity;
  return h.used_bytes <= limit;
}

}  // namespace

std::int16_t init_node_pool(std::int16_t buffers, std::int16_t node_sectors) {
  auto count = static_cast<std::size_t>(buffers);
  // The extra node_overflow bytes let an insertion push one entry past the node before the node is
  // split.
  pool.area_size = static_cast<std::size_t>(node_sectors) * node_sector_size + node_overflow;
  // count + 1 areas, the last being the one spare_area returns; on any failed allocation
  // everything is released, so the pool is left empty.
  if (!pool.buffers.allocate(count) || !pool.areas.allocate((count + 1) * pool.area_size) ||
      !pool.ranks.allocate(count)) {
    release_node_pool();
    return error::no_memory;
  }
  pool.clock = 0;
  for (std::size_t i = 0; i < count; ++i) {
    NodeBuffer& b = pool.buffers[i];
    // file_no -1 marks the buffer free, so the lookup in get_node never matches it as a node.
    b.file_no = -1;
    b.data = pool.areas.data() + i * pool.area_size;
  }
  return 0;
}

void release_node_pool() {
  pool.buffers.release();
  pool.areas.release();
  pool.ranks.release();
  pool.area_size = 0;
  pool.clock = 0;
}

std::uint8_t* spare_area() { return pool.areas.data() + pool.buffers.size() * pool.area_size; }
std::size_t node_area_size() { return pool.area_size; }
std::int16_t pool_size() { return static_cast<std::int16_t>(pool.buffers.size()); }
NodeBuffer& pool_buffer(std::int16_t i) { return pool.buffers[static_cast<std::size_t>(i)]; }
std::uint16_t lru_clock() { return pool.clock; }
void set_lru_clock(std::uint16_t clock) { pool.clock = clock; }

Grid node_grid_of(FileControl& index) {
  const FileHeader& h = host_of(index).header;
  return node_grid(h.node_size, h.member_count, h.logical_end);
}

void require_node_position(FileControl& index, std::uint32_t pos) {
  if (pos == 0) fatal_error(fatal::node_at_zero);
  if (!node_grid_of(index).within(pos)) fatal_error(fatal::node_position);
}

void touch_buffer(NodeBuffer& buffer) {
  ++pool.clock;
  // The clock wrapped: the stamps in use are compressed so that their order survives and the clock
  // again stays above all of them.
  if (pool.clock == 0) {
    std::uint16_t m = 0xFFFF;
    for (std::size_t i = 0; i < pool.buffers.size(); ++i)
      if (pool.buffers[i].lru_stamp != 0) m = std::min(m, pool.buffers[i].lru_stamp);
    if (m > 1) {
      std::uint16_t shift = static_cast<std::uint16_t>(m - 1);
      for (std::size_t i = 0; i < pool.buffers.size(); ++i)
        if (pool.buffers[i].lru_stamp != 0) pool.buffers[i].lru_stamp = static_cast<std::uint16_t>(pool.buffers[i].lru_stamp - shift);
      // Example: live stamps 40000..65535 give m 40000 and shift 39999; they become 1..25536 and
      // the clock becomes 25537. Stamps of 0 stay 0.
      pool.clock = static_cast<std::uint16_t>(0xFFFF - shift + 1);
    } else {
      // The oldest stamp is already 1, so shifting makes no room: number the
      // used stamps 1, 2, ... in their order instead.
      std::uint16_t next = 0;
      for (std::size_t i = 0; i < pool.buffers.size(); ++i) {
        std::uint16_t own = pool.buffers[i].lru_stamp;
        std::uint16_t below = 0;
        for (std::size_t j = 0; j < pool.buffers.size(); ++j) {
          std::uint16_t other = pool.buffers[j].lru_stamp;
          if (other != 0 && other < own) ++below;
        }
        // Equal stamps share a rank, so the order is kept: stamps {1, 5, 0, 9} become {1, 2, 0, 3}
        // and the clock becomes 4. The scan is quadratic in the pool's size.
        pool.ranks[i] = own == 0 ? 0 : static_cast<std::uint16_t>(below + 1);
        next = std::max(next, pool.ranks[i]);
      }
      for (std::size_t i = 0; i < pool.buffers.size(); ++i) pool.buffers[i].lru_stamp = pool.ranks[i];
      pool.clock = static_cast<std::uint16_t>(next + 1);
    }
  }
  buffer.lru_stamp = pool.clock;
}

NodeBuffer* take_buffer(NodeBuffer* buffer) {
  if (buffer == nullptr) {
    for (std::size_t i = 0; i < pool.buffers.size(); ++i)
      if (buffer == nullptr || pool.buffers[i].lru_stamp < buffer->lru_stamp) buffer = &pool.buffers[i];
  }
  // A dirty buffer is written back before it is reused; if that write fails, nullptr is returned
  // and the buffer still holds its old node.
  if (buffer->dirty && write_node(*buffer) != 0) return nullptr;
  return buffer;
}

NodeBuffer* get_node(std::uint32_t pos, FileControl& index) {
  require_node_position(index, pos);
  // The buffer to take is the first of the lowest stamp: the least of
  // stamp and place taken together, which a minimum finds without a branch
  // (which buffer is oldest cannot be predicted).
  std::uint32_t oldest = 0xFFFFFFFF;
  for (std::size_t i = 0; i < pool.buffers.size(); ++i) {
    NodeBuffer& b = pool.buffers[i];
    if (b.node_pos == pos && b.file_no == index.file_number) {
      touch_buffer(b);
      return &b;
    }
    // Stamp in the high 16 bits, place in the low: stamp 3 at buffer 5 gives 0x00030005, so the
    // minimum is the oldest stamp and, among equals, the lowest place.
    oldest = std::min(oldest, std::uint32_t{b.lru_stamp} << 16 | static_cast<std::uint32_t>(i));
  }
  NodeBuffer* b = take_buffer(&pool.buffers[oldest & 0xFFFF]);
  // A failed read leaves the buffer marked free by read_node, so the caller sees only nullptr.
  if (b == nullptr || read_node(*b, pos, index) != 0) return nullptr;
  return b;
}

void set_node_limits(NodeBuffer& buffer, const FileControl& index) {
  bool leaf = buffer.header.leaf_flag == 1;
  buffer.capacity = leaf ? index.header.leaf_max : index.header.branch_max;
  buffer.byte_limit = leaf ? index.header.leaf_limit : index.header.node_capacity;
}

std::int16_t read_node(NodeBuffer& buffer, std::uint32_t pos, FileControl& index) {
  // The buffer's identity is set and stamped before the read, so on success it is already the
  // newest buffer holding pos.
  buffer.node_pos = pos;
  buffer.file_no = index.file_number;
  buffer.dirty = false;
  buffer.key_length = index.header.key_length;
  touch_buffer(buffer);
  FileControl& host = host_of(index);
  if (read_block(host, pos, buffer.data, host.header.node_size) != 0) {
    // What the buffer holds is not that node: it must never be found as it.
    buffer.file_no = -1;
    buffer.node_pos = 0;
    return file_error;
  }
  buffer.header = decode_node_header(buffer.data);
  if (buffer.header.member_no != index.header.member_number) fatal_error(fatal::read_member_mismatch);
  // The geometry is checked before set_node_limits and before any caller loops over slot_count or
  // copies used_bytes.
  if (!fits_geometry(buffer.header, index)) fatal_error(fatal::node_geometry);
  set_node_limits(buffer, index);
  return 0;
}

std::int16_t write_node(NodeBuffer& buffer) {
  FileControl& index = owner_of(buffer);
  if (buffer.header.member_no != index.header.member_number) fatal_error(fatal::write_member_mismatch);
  // The decoded header, with any slot_count set by mark_node_changed, is encoded into the area
  // before the block is written.
  encode_node_header(buffer.header, buffer.data);
  FileControl& host = host_of(index);
  if (write_block(host, buffer.node_pos, buffer.data, host.header.node_size) != 0) return file_error;
  // dirty is cleared only after a successful write, so a failed write leaves the node to be
  // written again.
  buffer.dirty = false;
  return 0;
}

void mark_node_changed(NodeBuffer& buffer, std::int16_t slot_count) {
  if (slot_count < 0) fatal_error(fatal::negative_slot_count);
  touch_buffer(buffer);
  buffer.dirty = true;
  buffer.header.slot_count = slot_count;
}

std::int16_t flush_file_nodes(FileControl& host) {
  const std::int16_t first = host.file_number;
  // Buffers whose file_no lies from the host's number through member_count above it are taken as
  // the host's own and its members'.
  const int last = first + host.header.member_count;
  for (std::size_t i = 0; i < pool.buffers.size(); ++i) {
    NodeBuffer& b = pool.buffers[i];
    if (b.file_no < first || b.file_no > last) continue;
    // A dirty node of a file whose update_flag is 0 stops the program.
    if (b.dirty && host.header.update_flag == 0) fatal_error(fatal::dirty_node_of_clean_file);
    if (b.dirty && write_node(b) != 0) return file_error;
    // The buffer is freed after its write, so a later get_node reads the node from disk again. A
    // failed write returns at once, leaving the later buffers unflushed.
    b.file_no = -1;
  }
  return 0;
}

}  // namespace isam
