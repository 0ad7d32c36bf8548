// Error reporting of the keyed file manager: the setters of the error
// variables declared in isam.h, and the numbers of the fatal stops.
//
// A rule's name says what breaking it does: check_... returns 0 or the code
// of the rule broken and stores it nowhere (its caller puts it in the error
// variable of its own level); require_... stops the program with a fatal
// error; verify_... writes the first rule broken into a VerifyReport and
// returns false.
#pragma once

#include <cstdint>

#include "isam/isam.h"

namespace isam {

// Stores `code` in `file_error` and returns it.
std::int16_t set_file_error(std::int16_t code);
// Stores `code` in `isam_error` and `number` in `isam_file`; returns `code`.
std::int16_t set_isam_error(std::int16_t code, std::int16_t number);

// Fatal stops: the manager's structures, or an index file, contradict themselves.
namespace fatal {
constexpr std::int16_t dirty_node_of_clean_file = 206;   // flush_file_nodes
constexpr std::int16_t search_bounds_crossed = 207;      // search_node binary phase
constexpr std::int16_t unknown_key_type = 210;           // compare_keys
constexpr std::int16_t find_empty_branch = 214;          // find_key: non-leaf without a slot
constexpr std::int16_t find_zero_child = 215;            // find_key: child position 0
constexpr std::int16_t negative_slot_count = 216;        // mark_node_changed
constexpr std::int16_t add_empty_branch = 218;           // add_key
constexpr std::int16_t add_zero_child = 219;             // add_key
constexpr std::int16_t delete_empty_branch = 220;        // delete_key
constexpr std::int16_t delete_zero_child = 221;          // delete_key
constexpr std::int16_t reserved_member = 222;            // lookup_file
constexpr std::int16_t write_member_mismatch = 230;      // write_node
constexpr std::int16_t read_member_mismatch = 231;       // read_node
constexpr std::int16_t insert_out_of_node = 235;         // insert_entry: a slot the node has no place for
constexpr std::int16_t node_at_zero = 237;               // get_node
constexpr std::int16_t add_too_deep = 240;               // add_key descent
// Damage found in an index file read from disk.
constexpr std::int16_t node_geometry = 250;    // slot_count, used_bytes or leaf_flag do not fit the node
constexpr std::int16_t walk_loops = 251;       // a walk visits more nodes than the file holds
constexpr std::int16_t node_position = 252;    // a node position off the node grid or past the logical end
constexpr std::int16_t search_too_deep = 253;  // find_key / delete_key meet a tenth non-leaf level
}  // namespace fatal

}  // namespace isam
