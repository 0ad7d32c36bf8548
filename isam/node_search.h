// Access to the key area of an index node (laid out in disk_format.h), key
// comparison, the search inside one node, the move-right rule, the descent
// from the root and the exact-match lookup.
#pragma once

#include <cstdint>

#include "isam/disk_format.h"
#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/node_pool.h"

namespace isam {

constexpr int max_branch_levels = 9;  // non-leaf levels a descent may pass

constexpr int beyond_node = -1;  // the key lies right of this node's high key
constexpr int no_slot = -2;      // no slot holds or follows the key

// What search_node found in one node.
struct SearchResult {
  int slot;          // the first slot whose key is not less than the key, beyond_node or no_slot
  int found_slot;    // the slot the search stopped at (0 when it compared with no entry)
  int last_compare;  // the key against the key at found_slot: 0 equal, > 0 greater, < 0 smaller
};

inline std::uint16_t entry_size(const NodeBuffer& b) { return static_cast<std::uint16_t>(b.key_length + 4); }
inline std::uint8_t* key_area(NodeBuffer& b) { return b.data + node_header_size; }
inline std::uint8_t* entry_at(NodeBuffer& b, int slot) { return key_area(b) + (slot - 1) * entry_size(b); }
inline std::uint8_t* entry_key(NodeBuffer& b, int slot) { return entry_at(b, slot) + 4; }
std::uint32_t entry_pointer(NodeBuffer& b, int slot);
void set_entry_pointer(NodeBuffer& b, int slot, std::uint32_t pointer);
inline std::uint8_t* high_key(NodeBuffer& b) { return key_area(b) + entry_size(b) * (b.capacity - 1) + 4; }

int compare_keys(const std::uint8_t* a, const std::uint8_t* b, const FileControl& index);
SearchResult search_node(NodeBuffer& b, const std::uint8_t* key, const FileControl& index);

// Bounds one walk through an index, so that links that come back on
// themselves stop the program instead of looping: by the number of nodes the
// header says the file holds, and by a node met twice when moving right along
// a level (a sound walk never meets a node again). The header's count alone
// is no bound when the header is damaged too: a ring of a few right links
// under a header claiming millions of nodes would be walked millions of
// times. A move right is checked by Brent's cycle detection in constant
// space, which meets a node of a ring again within twice the ring's length;
// moves down are bounded by the depth limits of their walks.
class WalkGuard {
 public:
  explicit WalkGuard(FileControl& index) : left_(node_grid_of(index).count() + 1) {}
  // Before visiting the node at pos: `across` when it is the right
  // neighbour of the node before, not a child.
  void step(std::uint32_t pos, bool across);

 private:
  std::uint32_t left_;
  std::uint32_t mark_ = 0;  // a node reached across, compared with every later one
  bool marked_ = false;
  std::uint32_t span_ = 1;  // moves across after which the mark moves on, doubling
  std::uint32_t taken_ = 0;
};

// A node reached by a walk, with the search that stopped the walk there;
// `node` is nullptr when a node could not be read (file_error says why).
struct Landing {
  NodeBuffer* node;
  SearchResult search;
};

// From `b` along its level to the first node whose high key is not below the key.
Landing move_right(const std::uint8_t* key, FileControl& index, NodeBuffer* b, WalkGuard& guard);

// The internal errors with which one kind of descent stops.
struct DescentFaults {
  std::int16_t empty_branch;  // a non-leaf node has no slot for the key
  std::int16_t zero_child;    // a position 0 before a leaf
  std::int16_t too_deep;      // a tenth non-leaf level, counting the root
};

constexpr int descent_path_size = max_branch_levels + 1;

// The non-leaf nodes a descent came down through: nodes[1..depth], the
// root first; nodes[0] stands for the parent of the root and is always 0.
// A move to a right sibling records nothing.
struct DescentPath {
  std::uint32_t nodes[descent_path_size] = {};
  int depth = 0;
};

// Goes from the root of `index` (not empty) down to the leaf level and
// right along it to the leaf whose key range holds the key, recording the
// way down in `path` when one is given.
Landing descend(FileControl& index, const std::uint8_t* key, const DescentFaults& faults, DescentPath* path);

// The index control block of key_number, or nullptr with file_error set
// (48 when it is not an index).
FileControl* lookup_index(std::int16_t key_number);


}  // namespace isam
