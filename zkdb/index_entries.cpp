/*
 * Walks the B-trees of zkuser.idx straight from the file's image, handing each leaf entry (record
 * position, key offset) to a visitor. One TreeWalk holds a tree's state: the node grid, the nodes
 * already taken and whether the visitor stopped. walk_tree descends level by level, then follows
 * the leaves' left and right links. read_index_entries gathers all three trees and sorts each by
 * position for key_at.
 */
#include "zkdb/index_entries.h"

#include <algorithm>
#include <deque>

#include "isam/disk_format.h"
#include "isam/le_codec.h"
#include "userdb/user_database.h"

namespace zkdb {
namespace {

constexpr std::uint16_t node_size = userdb::manager_node_sectors * isam::node_sector_size;
constexpr std::uint16_t member_count = userdb::key_count - 1;
// Levels of a tree the manager can build; a deeper walk is a loop.
constexpr int max_levels = 11;

// `seen` is indexed by node ordinal on the grid and shared by the level walk and the link walk, so
// no node is read twice across both.
struct TreeWalk {
  const FileImage& index;
  isam::Grid grid;
  std::vector<bool> seen;
  std::uint16_t member;
  std::uint16_t entry;      // key length + 4
  std::uint16_t branch_max; // entries of a non-leaf node; a leaf holds one fewer and its high key
  EntryVisitor visit;
  void* context;
  bool stopped = false;

  // A node on the grid, wholly inside the file, not read before.
  bool take(std::uint32_t pos) {
    // The 64-bit sum keeps a position near the 32-bit top from wrapping past the image's end.
    if (!grid.is_start(pos) || std::uint64_t{pos} + node_size > index.bytes.size()) return false;
    const std::uint32_t n = grid.index_of(pos);
    if (n >= seen.size() || seen[n]) return false;
    seen[n] = true;
    return true;
  }
  // The node's header, when it is one of this tree's and its counts fit it.
  bool node_of_tree(std::uint32_t pos, isam::NodeHeader& h) const {
    h = isam::decode_node_header(index.bytes.data() + pos);
    if (h.member_no != member || h.leaf_flag > 1 || h.slot_count < 0) return false;
    // With branch_max 20, a leaf passes with at most 19 slots and a non-leaf with 20.
    const int most = h.leaf_flag == 1 ? branch_max - 1 : branch_max;
    return h.slot_count <= most;
  }
  void collect_leaf(std::uint32_t pos, const isam::NodeHeader& h) {
    for (int s = 0; s < h.slot_count && !stopped; ++s) {
      const std::uint32_t at = pos + isam::node_header_size + static_cast<std::uint32_t>(s) * entry;
      // Each entry is a 4-byte position followed by the key; a false from the visitor sets
      // `stopped`, which ends both loops of walk_tree.
      stopped = !visit(context, {isam::load_u32(index.bytes.data() + at), at + 4});
    }
  }
};

void walk_tree(TreeWalk& w, std::uint32_t root) {
  std::vector<std::uint32_t> level{root};
  std::deque<std::uint32_t> leaves;  // leaves met, whose neighbours are looked at after
  for (int depth = 0; depth < max_levels && !level.empty() && !w.stopped; ++depth) {
    std::vector<std::uint32_t> children;
    for (std::uint32_t pos : level) {
      isam::NodeHeader h{};
      // A node rejected here is dropped with its subtree, whose leaves only the link walk below
      // can still reach.
      if (!w.take(pos) || !w.node_of_tree(pos, h)) continue;
      if (h.leaf_flag == 1) {
        w.collect_leaf(pos, h);
        leaves.push_back(pos);
        continue;
      }
      // Child positions go in unchecked; take() vets them at the next level.
      for (int s = 0; s < h.slot_count; ++s)
        children.push_back(isam::load_u32(w.index.bytes.data() + pos + isam::node_header_size +
                                          static_cast<std::uint32_t>(s) * w.entry));
    }
    level = std::move(children);
  }
  // A leaf whose parent is damaged is still reached from its neighbours.
  while (!leaves.empty() && !w.stopped) {
    // Only positions are queued, so the leaf's header is decoded again for its links.
    const isam::NodeHeader from = isam::decode_node_header(w.index.bytes.data() + leaves.front());
    leaves.pop_front();
    for (std::uint32_t next : {from.left_node, from.right_node}) {
      isam::NodeHeader h{};
      // take() marks the node before it is checked, so a neighbour rejected once is never tried
      // again.
      if (next == 0 || !w.take(next)) continue;
      if (!w.node_of_tree(next, h) || h.leaf_flag != 1) continue;
      w.collect_leaf(next, h);
      leaves.push_back(next);
    }
  }
}

}  // namespace

const std::uint8_t* IndexEntries::key_at(const FileImage& index, int key, std::uint32_t pos) const {
  const std::vector<KeyEntry>& v = keys[key];
  // The binary search needs keys[key] sorted by position, as read_index_entries leaves it.
  auto it = std::lower_bound(v.begin(), v.end(), pos, [](const KeyEntry& e, std::uint32_t p) { return e.pos < p; });
  return it != v.end() && it->pos == pos ? index.bytes.data() + it->key_at : nullptr;
}

bool walk_index_entries(const FileImage& index, int key, EntryVisitor visit, void* context) {
  // Too short to hold the three headers: nothing is visited, and the result is true, since nothing
  // stopped the walk.
  if (!index.readable || index.bytes.size() < std::size_t{isam::header_size} * userdb::key_count) return true;
  const isam::Grid grid = isam::node_grid(node_size, member_count, 0);
  // Nodes are counted over the image's whole size, not any header's logical end.
  const std::uint32_t nodes = grid.units_in(index.bytes.size());
  const isam::FileHeader h = isam::decode_header(index.bytes.data() + isam::header_size * key);
  const auto key_length = static_cast<std::uint16_t>(userdb::key_fields[key].length);
  const isam::IndexGeometry geo = isam::index_geometry(node_size, key_length);
  TreeWalk w{index, grid, std::vector<bool>(nodes, false), static_cast<std::uint16_t>(key),
             static_cast<std::uint16_t>(key_length + 4), geo.branch_max, visit, context};
  // A root of 0 is an empty tree: no entry is visited.
  if (h.root_node != 0) walk_tree(w, h.root_node);
  return !w.stopped;
}

IndexEntries read_index_entries(const FileImage& index) {
  IndexEntries entries;
  for (int k = 0; k < userdb::key_count; ++k) {
    std::vector<KeyEntry>& out = entries.keys[k];
    walk_index_entries(index, k, [&out](const KeyEntry& e) {
      out.push_back(e);
      return true;
    });
    // The stable sort keeps meeting order among equal positions, so unique keeps the first entry
    // met.
    std::stable_sort(entries.keys[k].begin(), entries.keys[k].end(),
                     [](const KeyEntry& a, const KeyEntry& b) { return a.pos < b.pos; });
    entries.keys[k].erase(std::unique(entries.keys[k].begin(), entries.keys[k].end(),
                                      [](const KeyEntry& a, const KeyEntry& b) { return a.pos == b.pos; }),
                          entries.keys[k].end());
  }
  return entries;
}

}  // namespace zkdb
