/*
 * Lays out the little-endian bytes of a file header and a node header at fixed offsets, and
 * derives the sizes that follow from a definition: the header area before the first data slot or
 * node, the slot and node grids, a fresh data header, a free slot's mark and link, and how many
 * key entries a node holds. encode_header and decode_header mirror each other over the same
 * offsets, and the reserved bytes pass through unchanged, so a header that is read and written
 * back keeps them.
 */
#include "isam/disk_format.h"

#include <algorithm>

#include "isam/le_codec.h"

namespace isam {
namespace {

namespace at {
// Byte offsets in the file header; the assert ties the last two-byte field to header_size (64), so
// moving a field without changing header_size fails to compile.
constexpr int version = 0;
constexpr int node_size = 2;
constexpr int record_length = 4;
constexpr int extension_size = 6;
constexpr int file_mode = 8;
constexpr int file_type = 10;
constexpr int reserved_12 = 12;
constexpr int update_flag = 16;
constexpr int key_type = 17;
constexpr int duplicates = 18;
constexpr int reserved_19 = 19;
constexpr int entry_count = 20;
constexpr int free_head = 24;
constexpr int logical_end = 28;
constexpr int physical_end = 32;
constexpr int serial_number = 36;
constexpr int root_node = 40;
constexpr int reserved_44 = 44;
constexpr int leaf_limit = 50;
constexpr int node_capacity = 52;
constexpr int leaf_max = 54;
constexpr int branch_max = 56;
constexpr int key_length = 58;
constexpr int member_count = 60;
constexpr int member_number = 62;
static_assert(member_number + 2 == header_size);
}  // namespace at

namespace node_at {
// Byte offsets in a node's header; the assert holds the header at 14 bytes, which is where entries
// begin.
constexpr int right_node = 0;
constexpr int left_node = 4;
constexpr int slot_count = 8;
constexpr int used_bytes = 10;
constexpr int leaf_flag = 12;
constexpr int member_no = 13;
static_assert(member_no + 1 == node_header_size);
}  // namespace node_at

}  // namespace

void encode_header(const FileHeader& h, std::uint8_t* out) {
  store_u16(out + at::version, h.version);
  store_u16(out + at::node_size, h.node_size);
  store_u16(out + at::record_length, h.record_length);
  store_u16(out + at::extension_size, h.extension_size);
  store_u16(out + at::file_mode, h.file_mode);
  store_u16(out + at::file_type, h.file_type);
  // The reserved arrays are copied whole, 4 bytes at 12 and 6 at 44, filling the gaps up to
  // offsets 16 and 50.
  std::copy(h.reserved_12.begin(), h.reserved_12.end(), out + at::reserved_12);
  out[at::update_flag] = h.update_flag;
  out[at::key_type] = h.key_type;
  out[at::duplicates] = h.duplicates;
  out[at::reserved_19] = h.reserved_19;
  store_u32(out + at::entry_count, h.entry_count);
  store_u32(out + at::free_head, h.free_head);
  store_u32(out + at::logical_end, h.logical_end);
  store_u32(out + at::physical_end, h.physical_end);
  store_u32(out + at::serial_number, h.serial_number);
  store_u32(out + at::root_node, h.root_node);
  std::copy(h.reserved_44.begin(), h.reserved_44.end(), out + at::reserved_44);
  store_u16(out + at::leaf_limit, h.leaf_limit);
  store_u16(out + at::node_capacity, h.node_capacity);
  store_u16(out + at::leaf_max, h.leaf_max);
  store_u16(out + at::branch_max, h.branch_max);
  store_u16(out + at::key_length, h.key_length);
  store_u16(out + at::member_count, h.member_count);
  store_u16(out + at::member_number, h.member_number);
}

FileHeader decode_header(const std::uint8_t* in) {
  FileHeader h{};
  h.version = load_u16(in + at::version);
  h.node_size = load_u16(in + at::node_size);
  h.record_length = load_u16(in + at::record_length);
  h.extension_size = load_u16(in + at::extension_size);
  h.file_mode = load_u16(in + at::file_mode);
  h.file_type = load_u16(in + at::file_type);
  std::copy(in + at::reserved_12, in + at::reserved_12 + 4, h.reserved_12.begin());
  h.update_flag = in[at::update_flag];
  h.key_type = in[at::key_type];
  h.duplicates = in[at::duplicates];
  h.reserved_19 = in[at::reserved_19];
  h.entry_count = load_u32(in + at::entry_count);
  h.free_head = load_u32(in + at::free_head);
  h.logical_end = load_u32(in + at::logical_end);
  h.physical_end = load_u32(in + at::physical_end);
  h.serial_number = load_u32(in + at::serial_number);
  h.root_node = load_u32(in + at::root_node);
  std::copy(in + at::reserved_44, in + at::reserved_44 + 6, h.reserved_44.begin());
  h.leaf_limit = load_u16(in + at::leaf_limit);
  h.node_capacity = load_u16(in + at::node_capacity);
  h.leaf_max = load_u16(in + at::leaf_max);
  h.branch_max = load_u16(in + at::branch_max);
  h.key_length = load_u16(in + at::key_length);
  h.member_count = load_u16(in + at::member_count);
  h.member_number = load_u16(in + at::member_number);
  return h;
}

void encode_node_header(const NodeHeader& h, std::uint8_t* out) {
  store_u32(out + node_at::right_node, h.right_node);
  store_u32(out + node_at::left_node, h.left_node);
  // slot_count is signed in memory but stored as 16 unsigned bits; decoding casts it back, so the
  // bytes FF FF read as -1.
  store_u16(out + node_at::slot_count, static_cast<std::uint16_t>(h.slot_count));
  store_u16(out + node_at::used_bytes, h.used_bytes);
  out[node_at::leaf_flag] = h.leaf_flag;
  out[node_at::member_no] = h.member_no;
}

NodeHeader decode_node_header(const std::uint8_t* in) {
  NodeHeader h{};
  h.right_node = load_u32(in + node_at::right_node);
  h.left_node = load_u32(in + node_at::left_node);
  h.slot_count = static_cast<std::int16_t>(load_u16(in + node_at::slot_count));
  h.used_bytes = load_u16(in + node_at::used_bytes);
  h.leaf_flag = in[node_at::leaf_flag];
  h.member_no = in[node_at::member_no];
  return h;
}

std::uint32_t data_header_area(std::uint16_t record_length) {
  // Rounds data_header_min up to a whole number of records, so the first record starts on the slot
  // grid: the area is the least multiple of record_length not below data_header_min.
  std::uint32_t slots = (data_header_min + record_length - 1u) / record_length;
  return slots * record_length;
}

std::uint32_t index_header_area(std::uint16_t node_size, std::uint16_t member_count) {
  // One 64-byte header for the host and one for each member, rounded up to whole nodes: with
  // member_count 3 and node_size 512, the 256 bytes round to 512.
  std::uint32_t bytes = header_size * (member_count + 1u);
  // Every node lookup asks this: nodes of a power-of-two size round without a division.
  if (is_power_of_two(node_size)) return (bytes + node_size - 1u) & ~(node_size - 1u);
  return (bytes + node_size - 1u) / node_size * node_size;
}

Grid slot_grid(std::uint16_t record_length, std::uint32_t logical_end) {
  return Grid{data_header_area(record_length), record_length, logical_end};
}

Grid node_grid(std::uint16_t node_size, std::uint16_t member_count, std::uint32_t logical_end) {
  return Grid{index_header_area(node_size, member_count), node_size, logical_end};
}

FileHeader fresh_data_header(std::uint16_t record_length, std::uint16_t extension_size, std::uint16_t file_mode) {
  FileHeader h{};
  h.version = header_version;
  h.record_length = record_length;
  h.extension_size = extension_size;
  h.file_mode = file_mode;
  h.file_type = file_type_data;
  h.duplicates = 1;
  // logical_end is the header area's last byte, one before the first slot, so a fresh file holds
  // no records.
  h.logical_end = data_header_area(record_length) - 1;
  h.physical_end = h.logical_end;
  return h;
}

void encode_free_slot(std::uint32_t next_free, std::uint8_t* out) {
  // The free chain runs through the freed slots: the mark in byte 0, then the next free slot's
  // position in bytes 1 to 4.
  out[0] = delete_mark;
  store_u32(out + 1, next_free);
}

// The link is decoded even when the mark is absent; callers decide by the flag whether it means
// anything.
FreeSlot decode_free_slot(const std::uint8_t* in) { return FreeSlot{in[0] == delete_mark, load_u32(in + 1)}; }

IndexGeometry index_geometry(std::uint16_t node_size, std::uint16_t key_length) {
  IndexGeometry g{};
  // Each entry is the key plus a 4-byte pointer. With node_size 512 and key_length 36: capacity
  // 498, entry 40, branch_max 12, leaf_limit 40 * 12 - 36 = 444.
  std::uint32_t entry = key_length + 4u;
  g.node_capacity = static_cast<std::uint16_t>(node_size - node_header_size);
  g.branch_max = static_cast<std::uint16_t>(g.node_capacity / entry);
  g.leaf_limit = static_cast<std::uint16_t>(entry * g.branch_max - key_length);
  return g;
}

}  // namespace isam
