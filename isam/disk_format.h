// The keyed files on disk, on one page: what the callback door reads, so
// every offset and size below is fixed. All integers are little-endian.
//
// Data file (record length R; one FileHeader, then the slots):
//
//   0        64              A = the fewest whole slots that hold 128 bytes
//   +--------+---------------+--------+--------+-- ... --+
//   | header | zeros         | slot 1 | slot 2 |         |  slot k at A + R x (k - 1)
//   +--------+---------------+--------+--------+-- ... --+
//
// Slots are handed out up to logical_end; the bytes a data file grows by
// ahead of need, up to physical_end, are filled with 0xFF. A file holds at
// least physical_end + 1 bytes, and nothing past them is part of it (an
// open for writing cuts them away).
//
// Index file (node size N; the host's FileHeader and one per member, then
// nodes of every index of the file, in the order they were made):
//
//   0        64       64 x (m + 1)    B = the fewest whole nodes that hold them
//   +--------+--------+--  ...  --+----+--------+--------+-- ... --+
//   | host   | member |           |    | node   | node   |         |
//   +--------+--------+--  ...  --+----+--------+--------+-- ... --+
//
// FileHeader: the 64 bytes at the start of every data file and of every
// index inside an index file (member i's header at 64 x i).
//
//  off size field           data file                  index (host / member)
//    0  u16 version          0x0061                     0x0061
//    2  u16 node_size        0                          node sectors x 128
//    4  u16 record_length    bytes per record           0
//    6  u16 extension_size   growth ahead of need       host: same / member: 0xFFFF
//    8  u16 file_mode        mode bits                  host: mode / member: 0xFFFF
//   10  u16 file_type        0                          1
//   12  4   reserved
//   16  u8  update_flag      0 clean, 0xFF changed      host: same / member: 0
//   17  u8  key_type         0                          key type of the index
//   18  u8  duplicates       1                          0 = unique keys
//   19  u8  reserved
//   20  u32 entry_count      records in use             keys in the index
//   24  u32 free_head        first free slot, 0 = none  0
//   28  u32 logical_end      last byte handed out       host: same / member: 0xFFFFFFFF
//   32  u32 physical_end     last byte reserved         host: same / member: 0xFFFFFFFF
//   36  u32 serial_number    last serial issued         0
//   40  u32 root_node        0                          root node position, 0 = empty
//   44  6   reserved
//   50  u16 leaf_limit       0                          (L + 4) x leaf_max - L
//   52  u16 node_capacity    0                          node_size - 14
//   54  u16 leaf_max         0                          = branch_max
//   56  u16 branch_max       0                          (node_size - 14) / (L + 4)
//   58  u16 key_length       0                          L, at most 64
//   60  u16 member_count     0                          host: members / member: 0xFFFF
//   62  u16 member_number    0                          host: 0 / member i: i
//
// Node: N bytes at a position on the node grid, never 0.
//
//  off size field           meaning
//    0  u32 right_node       next node to the right on the level, 0 = rightmost
//    4  u32 left_node        leaves: next leaf to the left, 0 = leftmost; non-leaf: 0
//    8  i16 slot_count       entries in the node
//   10  u16 used_bytes       bytes of the key area taken by entries (slot_count x E)
//   12  u8  leaf_flag        1 leaf, 0 non-leaf
//   13  u8  member_no        member number of the owning index
//   14  ... key area         entries, then a leaf's high key
//
// Key area: entries of E = key_length + 4 bytes back to back in ascending
// key order (bytes compared unsigned), each a u32 pointer (a leaf: the
// RecordPos of the record; a non-leaf node: a child node) followed by the
// key bytes. A leaf keeps its high key where the key of entry M (= leaf_max)
// would lie, at key-area offset E x (M - 1) + 4; a non-leaf node's last key
// plays that part. The rightmost node of each level carries the sentinel of
// key_length bytes 0xFF. Bytes past the entries carry no meaning.
//
// Free record slot: byte 0 the delete mark 0xFF, bytes 1..4 the position of
// the next free slot (u32, 0 = end of the chain), the rest left as it was.
// The chain starts at the data file's free_head.
//
// Mode bits (file_mode): 0x02 permanent and 0x08 read-only (isam.h), and
// 0x01, which the manager carries but never acts on: a create drops it, as
// it drops read-only, and so does an open for reading only; any other open
// writes it into the header as the caller gives it.
#pragma once

#include <array>
#include <cstdint>

namespace isam {

constexpr std::uint16_t header_size = 64;
constexpr std::uint16_t header_version = 0x0061;
constexpr std::uint16_t file_type_data = 0;
constexpr std::uint16_t file_type_index = 1;
constexpr std::uint16_t file_type_variable = 2;
constexpr std::uint8_t update_flag_changed = 0xFF;
constexpr std::uint8_t update_flag_damaged = 0x63;
constexpr std::uint16_t max_key_length = 64;
constexpr std::uint16_t max_members = 31;
constexpr std::uint16_t member_marker = 0xFFFF;     // member's member_count, extension_size, file_mode
constexpr std::uint32_t member_end_marker = 0xFFFFFFFF;  // member's logical_end and physical_end
constexpr std::uint16_t node_sector_size = 128;
constexpr std::uint16_t node_header_size = 4 + 4 + 2 + 2 + 1 + 1;
constexpr std::uint8_t sentinel_byte = 0xFF;
constexpr std::uint8_t delete_mark = 0xFF;
constexpr std::uint16_t free_slot_bytes = 1 + 4;
constexpr std::uint32_t max_logical_end = 0x7FFFFFFF;
constexpr std::uint16_t data_header_min = 128;  // a data file's header area holds at least this
constexpr std::uint16_t mode_no_effect = 0x01;    // carried in file_mode, acted on by nothing

struct FileHeader {
  std::uint16_t version;
  std::uint16_t node_size;
  std::uint16_t record_length;
  std::uint16_t extension_size;
  std::uint16_t file_mode;
  std::uint16_t file_type;
  std::array<std::uint8_t, 4> reserved_12;
  std::uint8_t update_flag;
  std::uint8_t key_type;
  std::uint8_t duplicates;
  std::uint8_t reserved_19;
  std::uint32_t entry_count;
  std::uint32_t free_head;
  std::uint32_t logical_end;
  std::uint32_t physical_end;
  std::uint32_t serial_number;
  std::uint32_t root_node;
  std::array<std::uint8_t, 6> reserved_44;
  std::uint16_t leaf_limit;
  std::uint16_t node_capacity;
  std::uint16_t leaf_max;
  std::uint16_t branch_max;
  std::uint16_t key_length;
  std::uint16_t member_count;
  std::uint16_t member_number;
};

void encode_header(const FileHeader& h, std::uint8_t* out);  // writes header_size bytes
FileHeader decode_header(const std::uint8_t* in);            // reads header_size bytes

struct NodeHeader {
  std::uint32_t right_node;
  std::uint32_t left_node;
  std::int16_t slot_count;
  std::uint16_t used_bytes;
  std::uint8_t leaf_flag;
  std::uint8_t member_no;
};

void encode_node_header(const NodeHeader& h, std::uint8_t* out);  // writes node_header_size bytes
NodeHeader decode_node_header(const std::uint8_t* in);            // reads node_header_size bytes

// Size of a data file's header area: the fewest whole record slots that hold 128 bytes.
std::uint32_t data_header_area(std::uint16_t record_length);
// Size of an index file's header area: the fewest whole nodes that hold m + 1 headers.
std::uint32_t index_header_area(std::uint16_t node_size, std::uint16_t member_count);
// Nodes of such a size are placed and rounded with masks instead of divisions.
constexpr bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The fixed-size units that follow a file's header area: the record slots
// of a data file (slot_grid), the nodes of an index file (node_grid). Unit i,
// from 0, starts at header_area + unit_size x i; it belongs to the file when
// its last byte lies at or before the logical end. The sums are taken in 64
// bits, so a position near 0xFFFFFFFF never wraps onto the grid.
struct Grid {
  std::uint32_t header_area;  // where unit 0 starts
  std::uint32_t unit_size;    // record_length or node_size; never 0
  std::uint32_t logical_end;  // the header's logical_end: the last byte handed out

  // pos is where a unit starts, wherever the logical end lies.
  constexpr bool is_start(std::uint32_t pos) const {
    if (pos < header_area) return false;
    const std::uint32_t offset = pos - header_area;
    // Node lookups ask this of every node they read: a power-of-two unit needs no division.
    return is_power_of_two(unit_size) ? (offset & (unit_size - 1)) == 0 : offset % unit_size == 0;
  }
  // pos is where a unit starts, and that whole unit lies within the logical end.
  constexpr bool within(std::uint32_t pos) const {
    return is_start(pos) && std::uint64_t{pos} + unit_size - 1 <= logical_end;
  }
  // The logical end closes a unit (or the header area): the file is whole units.
  constexpr bool end_on_grid() const {
    const std::uint64_t end = std::uint64_t{logical_end} + 1;
    return end >= header_area && (end - header_area) % unit_size == 0;
  }
  // Units wholly within the first `bytes` bytes of a file (at most 2^32 of them).
  constexpr std::uint32_t units_in(std::uint64_t bytes) const {
    return bytes < header_area ? 0 : static_cast<std::uint32_t>((bytes - header_area) / unit_size);
  }
  // Units wholly within the logical end.
  constexpr std::uint32_t count() const { return units_in(std::uint64_t{logical_end} + 1); }
  // Where unit `index` starts, and the unit that starts at pos (a start).
  constexpr std::uint32_t position(std::uint32_t index) const { return header_area + index * unit_size; }
  constexpr std::uint32_t index_of(std::uint32_t pos) const { return (pos - header_area) / unit_size; }
};
// The record slots of a data file of record_length bytes (at least 1).
Grid slot_grid(std::uint16_t record_length, std::uint32_t logical_end);
// The nodes of an index file of node_size bytes (at least 1) and member_count members.
Grid node_grid(std::uint16_t node_size, std::uint16_t member_count, std::uint32_t logical_end);

// The header of a data file that holds no slot yet, as a create writes it:
// logical and physical end at the end of the header area, no record, no
// free slot, serial number 0, and `file_mode` as given.
FileHeader fresh_data_header(std::uint16_t record_length, std::uint16_t extension_size, std::uint16_t file_mode);

// The first free_slot_bytes of a free record slot; the rest of the slot is
// not part of it.
struct FreeSlot {
  bool marked;              // byte 0 is the delete mark
  std::uint32_t next_free;  // position of the next free slot; 0 = end of the chain
};
// Writes the delete mark and next_free: free_slot_bytes bytes, no more.
void encode_free_slot(std::uint32_t next_free, std::uint8_t* out);
FreeSlot decode_free_slot(const std::uint8_t* in);  // reads free_slot_bytes bytes

// Node geometry of an index of key length L in nodes of node_size bytes.
struct IndexGeometry {
  std::uint16_t node_capacity;  // byte limit of a non-leaf node
  std::uint16_t branch_max;     // entries of a non-leaf node (= entry places of a leaf)
  std::uint16_t leaf_limit;     // byte limit of a leaf
};
IndexGeometry index_geometry(std::uint16_t node_size, std::uint16_t key_length);

}  // namespace isam
