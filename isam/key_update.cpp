#include "isam/key_update.h"

#include <cstring>

#include "isam/errors.h"
#include "isam/le_codec.h"
#include "isam/node_search.h"
#include "isam/record_storage.h"

namespace isam {
namespace {

// A node saved before a change that may have to be taken back.
struct SavedNode {
  NodeBuffer* buffer = nullptr;
  NodeHeader header{};
  bool dirty = false;
};

SavedNode save_node(NodeBuffer& b) {
  std::memcpy(spare_area(), b.data, node_area_size());
  return SavedNode{&b, b.header, b.dirty};
}

void restore_node(const SavedNode& saved) {
  std::memcpy(saved.buffer->data, spare_area(), node_area_size());
  saved.buffer->header = saved.header;
  saved.buffer->dirty = saved.dirty;
}

// Zeroes the key area from byte `from` on (the overflow room included);
// the bytes beyond a node's entries carry no meaning and are written as 0.
void clear_key_area_from(NodeBuffer& b, std::size_t from) {
  std::size_t area = node_area_size() - node_header_size;
  if (from < area) std::memset(key_area(b) + from, 0, area - from);
}

std::int16_t insert_and_split(Landing landing, FileControl& index, const std::uint8_t* key_in, std::uint32_t pointer,
                              DescentPath& path, bool& placed);
std::int16_t remove_key(FileControl& index, const std::uint8_t* key, RecordPos pos);

}  // namespace

void insert_entry(NodeBuffer& node, int slot, const std::uint8_t* key, std::uint32_t pointer) {
  if (slot < 1 || slot > node.header.slot_count + 1) fatal_error(fatal::insert_out_of_node);
  const std::uint16_t e = entry_size(node);
  std::uint8_t* place = entry_at(node, slot);
  const std::size_t tail = node.header.used_bytes - static_cast<std::size_t>(place - key_area(node));
  std::memmove(place + e, place, tail);
  store_u32(place, pointer);
  std::memcpy(place + 4, key, node.key_length);
  node.header.used_bytes = static_cast<std::uint16_t>(node.header.used_bytes + e);
}

void remove_entry(NodeBuffer& node, int slot) {
  const std::uint16_t e = entry_size(node);
  std::uint8_t* place = entry_at(node, slot);
  std::uint8_t* end = key_area(node) + node.header.used_bytes;
  std::memmove(place, place + e, static_cast<std::size_t>(end - place - e));
  std::memset(end - e, 0, e);
  node.header.used_bytes = static_cast<std::uint16_t>(node.header.used_bytes - e);
  --node.header.slot_count;
}

NodeBuffer* new_node(FileControl& index) {
  std::uint32_t pos = extend_file(index, host_of(index).header.node_size);
  if (pos == 0) return nullptr;
  NodeBuffer* b = take_buffer(nullptr);
  if (b == nullptr) return nullptr;
  b->node_pos = pos;
  b->file_no = index.file_number;
  b->key_length = index.header.key_length;
  b->header = NodeHeader{};
  b->header.member_no = static_cast<std::uint8_t>(index.header.member_number);
  b->dirty = true;
  std::memset(b->data, 0, node_area_size());
  return b;
}

std::int16_t new_root(FileControl& index, std::uint32_t first, std::uint32_t second, const std::uint8_t* key) {
  NodeBuffer* b = new_node(index);
  if (b == nullptr) return file_error;
  b->header.leaf_flag = second == 0 ? 1 : 0;
  set_node_limits(*b, index);
  const std::uint16_t length = b->key_length;
  store_u32(entry_at(*b, 1), first);
  std::memcpy(entry_key(*b, 1), key, length);
  std::int16_t count = 1;
  if (second == 0) {
    std::memset(high_key(*b), sentinel_byte, length);
  } else {
    store_u32(entry_at(*b, 2), second);
    std::memset(entry_key(*b, 2), sentinel_byte, length);
    count = 2;
  }
  b->header.used_bytes = static_cast<std::uint16_t>(count * entry_size(*b));
  mark_node_changed(*b, count);
  index.header.root_node = b->node_pos;
  return 0;
}

namespace {

// The slot a new entry takes in `node`, given the search that stopped
// there: the slot it stopped at when the new key is smaller than the key
// there; after the last entry when the search passed every entry or the node
// has none, and also when it stopped at an equal key (in a parent of a
// damaged index only: a leaf never takes a key it holds); 0, which
// insert_entry refuses, when it stopped at a smaller key, as no search does.
int insertion_slot(const NodeBuffer& node, const SearchResult& where) {
  const int count = node.header.slot_count;
  if (where.found_slot < 1 || where.found_slot > count || where.last_compare == 0) return count + 1;
  return where.last_compare < 0 ? where.found_slot : 0;
}

// Puts (key, pointer) into the leaf at the place its search found and
// splits upwards as long as a node overflows. `placed` tells whether the key
// has reached the leaf level for good. When no new node can be had for a
// split, the node that overflowed is given back its bytes from before the
// change, so every key the index held before stays reachable (keys moved into
// a new right sibling below are found by moving right from their old node).
std::int16_t insert_and_split(Landing landing, FileControl& index, const std::uint8_t* key_in, std::uint32_t pointer,
                              DescentPath& path, bool& placed) {
  std::uint8_t key[max_key_length];
  std::uint8_t saved_high[max_key_length];
  std::uint8_t split_key[max_key_length];
  const std::uint16_t length = index.header.key_length;
  std::memcpy(key, key_in, length);
  NodeBuffer* node = landing.node;
  SearchResult where = landing.search;
  SavedNode saved = save_node(*node);
  for (;;) {
    const bool leaf = node->header.leaf_flag == 1;
    const auto n = static_cast<std::int16_t>(node->header.slot_count + 1);
    if (leaf) std::memcpy(saved_high, high_key(*node), length);
    insert_entry(*node, insertion_slot(*node, where), key, pointer);
    if (node->header.used_bytes <= node->byte_limit) {
      mark_node_changed(*node, n);
      placed = true;
      return 0;
    }

    NodeBuffer* right = new_node(index);
    if (right == nullptr) {
      restore_node(saved);
      return file_error;
    }
    const std::uint16_t e = entry_size(*node);
    const std::int16_t s = static_cast<std::int16_t>(n / 2);
    std::memcpy(split_key, entry_key(*node, s), length);
    std::memcpy(key_area(*right), entry_at(*node, s + 1), static_cast<std::size_t>(n - s) * e);
    right->header.used_bytes = static_cast<std::uint16_t>((n - s) * e);
    node->header.used_bytes = static_cast<std::uint16_t>(s * e);
    clear_key_area_from(*node, static_cast<std::size_t>(s) * e);
    right->header.leaf_flag = node->header.leaf_flag;
    set_node_limits(*right, index);
    if (leaf) {
      std::memcpy(high_key(*right), saved_high, length);
      std::memcpy(high_key(*node), split_key, length);
    }
    right->header.right_node = node->header.right_node;
    if (leaf) right->header.left_node = node->node_pos;
    node->header.right_node = right->node_pos;
    const std::uint32_t old_pos = node->node_pos;
    const std::uint32_t right_pos = right->node_pos;
    const std::uint32_t right_next = right->header.right_node;
    mark_node_changed(*right, static_cast<std::int16_t>(n - s));
    mark_node_changed(*node, s);
    if (leaf) placed = true;

    if (leaf && right_next != 0) {
      NodeBuffer* next = get_node(right_next, index);
      if (next == nullptr) return file_error;
      next->header.left_node = right_pos;
      mark_node_changed(*next, next->header.slot_count);
    }

    const std::uint32_t parent_pos = path.nodes[path.depth];
    --path.depth;
    if (parent_pos == 0) return new_root(index, old_pos, right_pos, split_key);

    NodeBuffer* parent = get_node(parent_pos, index);
    if (parent == nullptr) return file_error;
    WalkGuard guard(index);
    Landing up = move_right(split_key, index, parent, guard);
    parent = up.node;
    if (parent == nullptr) return file_error;
    where = up.search;
    if (where.found_slot < 1 || where.found_slot > parent->header.slot_count || where.last_compare > 0)
      fatal_error(fatal::add_empty_branch);
    const int j = where.found_slot;
    saved = save_node(*parent);
    pointer = entry_pointer(*parent, j);
    set_entry_pointer(*parent, j, right_pos);
    std::memcpy(key, split_key, length);
    node = parent;
  }
}

// Takes (key, pos) out of its leaf: 0, 4 when absent, 3 when stored with another position.
std::int16_t remove_key(FileControl& index, const std::uint8_t* key, RecordPos pos) {
  static constexpr DescentFaults faults{fatal::delete_empty_branch, fatal::delete_zero_child, fatal::search_too_deep};
  if (index.header.root_node == 0) return set_file_error(error::key_missing);
  Landing at = descend(index, key, faults, nullptr);
  if (at.node == nullptr) return file_error;
  if (at.search.last_compare != 0) return set_file_error(error::key_missing);
  if (entry_pointer(*at.node, at.search.found_slot) != pos) return set_file_error(error::key_elsewhere);
  if (mark_updated(index) != 0) return file_error;
  remove_entry(*at.node, at.search.found_slot);
  mark_node_changed(*at.node, at.node->header.slot_count);
  --index.header.entry_count;
  return 0;
}

}  // namespace

std::int16_t add_key(std::int16_t key_number, const std::uint8_t* key, RecordPos pos) {
  file_error = 0;
  FileControl* index = lookup_index(key_number);
  if (index == nullptr) return file_error;
  if (std::int16_t e = check_writable(*index); e != 0) return set_file_error(e);
  if (pos == 0) return set_file_error(error::zero_key_position);
  if (index->header.root_node == 0) {
    if (mark_updated(*index) != 0) return file_error;
    if (new_root(*index, pos, 0, key) != 0) return file_error;
    ++index->header.entry_count;
    return 0;
  }
  static constexpr DescentFaults faults{fatal::add_empty_branch, fatal::add_zero_child, fatal::add_too_deep};
  DescentPath path;
  Landing leaf = descend(*index, key, faults, &path);
  if (leaf.node == nullptr) return file_error;
  if (leaf.search.last_compare == 0) return set_file_error(error::key_exists);
  if (mark_updated(*index) != 0) return file_error;
  bool placed = false;
  if (insert_and_split(leaf, *index, key, pos, path, placed) != 0) {
    const std::int16_t code = file_error;
    // The key reached a leaf but the levels above could not follow: take it
    // out again so that the index holds what it held before the call.
    // remove_key counts the key out when it succeeds; when it fails the key
    // stays, and is counted.
    // Either way a split may have been left half made (a sibling's link or
    // the parent's entry not written), which no later change repairs.
    if (placed) {
      remove_key(*index, key, pos);
      ++index->header.entry_count;
      mark_damaged(*index);
    }
    return set_file_error(code);
  }
  ++index->header.entry_count;
  return 0;
}

std::int16_t delete_key(std::int16_t key_number, const std::uint8_t* key, RecordPos pos) {
  file_error = 0;
  FileControl* index = lookup_index(key_number);
  if (index == nullptr) return file_error;
  if (std::int16_t e = check_writable(*index); e != 0) return set_file_error(e);
  return remove_key(*index, key, pos);
}

}  // namespace isam
