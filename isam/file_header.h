// The 64-byte FileHeader at the start of every data file and of every index
// inside an index file (member i's header at 64 x i), decoded into fields.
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
constexpr std::uint32_t max_logical_end = 0x7FFFFFFF;
constexpr std::uint16_t data_header_min = 128;  // a data file's header area holds at least this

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

// Size of a data file's header area: the fewest whole record slots that hold 128 bytes.
std::uint32_t data_header_area(std::uint16_t record_length);
// Size of an index file's header area: the fewest whole nodes that hold m + 1 headers.
std::uint32_t index_header_area(std::uint16_t node_size, std::uint16_t member_count);
// Nodes of such a size are placed and rounded with masks instead of divisions.
constexpr bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Node geometry of an index of key length L in nodes of node_size bytes.
struct IndexGeometry {
  std::uint16_t node_capacity;  // byte limit of a non-leaf node
  std::uint16_t branch_max;     // entries of a non-leaf node (= entry places of a leaf)
  std::uint16_t leaf_limit;     // byte limit of a leaf
};
IndexGeometry index_geometry(std::uint16_t node_size, std::uint16_t key_length);

}  // namespace isam
