/*
 * Compares keys and searches an index tree whose nodes carry a right link, and whose leaves also
 * carry a high key. search_node binary-searches one node's sorted entries, move_right follows
 * right links while the key lies beyond a node, and descend goes from the root through child
 * pointers to the leaf level. WalkGuard and a depth limit stop the program on damaged links.
 * find_key joins these into an exact-match lookup that returns the matching leaf entry's pointer,
 * or 0.
 */
#include "isam/node_search.h"

#include <bit>
#include <cstring>

#include "isam/errors.h"
#include "isam/le_codec.h"

namespace isam {
namespace {
constexpr std::uint8_t key_type_ignored_bit = 16;

void require_known_key_type(const FileControl& index) {
  // Any bit other than 16 stops the program; with or without bit 16, keys are compared as unsigned
  // bytes.
  if ((index.header.key_type & ~key_type_ignored_bit) != 0) fatal_error(fatal::unknown_key_type);
}

// Keys are compared eight bytes at a time; the first differing byte of a
// differing word is found from the bits that differ, so the result is the
// same as a byte-by-byte comparison: byte + 1 or -(byte + 1) for the first
// differing byte (counted from 0), as unsigned values.
inline int compare_key_bytes(const std::uint8_t* a, const std::uint8_t* b, int length) {
  int i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    int first;
    if constexpr (std::endian::native == std::endian::little) {
      // On a little-endian host the byte at the lowest address is the word's lowest byte: a first
      // difference at byte 2 puts the lowest differing bit in bits 16..23, and 16 / 8 gives 2.
      first = std::countr_zero(x ^ y) / 8;
    } else {
      first = std::countl_zero(x ^ y) / 8;
    }
    const int byte = i + first;
    // The two bytes are compared again on their own, as unsigned values, for the sign.
    return a[byte] > b[byte] ? byte + 1 : -(byte + 1);
  }
  // Compares the bytes past the last full word: a 14-byte key is compared as one word and then 6
  // single bytes.
  for (; i < length; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? i + 1 : -(i + 1);
  }
  return 0;
}

}  // namespace

// Each entry starts with its pointer, 4 little-endian bytes, followed by the key.
std::uint32_t entry_pointer(NodeBuffer& b, int slot) { return load_u32(entry_at(b, slot)); }
void set_entry_pointer(NodeBuffer& b, int slot, std::uint32_t pointer) { store_u32(entry_at(b, slot), pointer); }

int compare_keys(const std::uint8_t* a, const std::uint8_t* b, const FileControl& index) {
  require_known_key_type(index);
  return compare_key_bytes(a, b, index.header.key_length);
}

SearchResult search_node(NodeBuffer& b, const std::uint8_t* key, const FileControl& index) {
  const int n = b.header.slot_count;
  int lo = 1;
  int hi = n;
  const bool leaf = b.header.leaf_flag == 1;
  // The type is required as by compare_keys, before the first comparison.
  if (leaf || n > 0) require_known_key_type(index);
  const int length = index.header.key_length;
  const auto compare = [length](const std::uint8_t* x, const std::uint8_t* y) { return compare_key_bytes(x, y, length); };
  // A leaf is compared with its high key, kept in its last possible slot; a non-leaf node is
  // compared with its last entry. A key beyond either is reported as beyond_node.
  if (leaf ? compare(key, high_key(b)) > 0 : n > 0 && compare(key, entry_key(b, n)) > 0) return {beyond_node, 0, 1};
  if (n == 0) return {no_slot, 0, -1};
  // Narrows the range to at most three slots; mid rounds up, so lo 1 and hi 10 give mid 6.
  while (hi - lo + 1 > 3) {
    int mid = lo + (hi - lo + 1) / 2;
    int c = compare(key, entry_key(b, mid));
    if (c > 0) {
      lo = mid + 1;
    } else if (c == 0) {
      return {mid, mid, 0};
    } else {
      // mid stays in range because it may be the first slot whose key is not less than the key.
      hi = mid;
    }
  }
  if (lo > hi) fatal_error(fatal::search_bounds_crossed);
  int last_positive = 1;
  for (int s = lo; s <= hi; ++s) {
    int c = compare(key, entry_key(b, s));
    if (c <= 0) return {s, s, c};
    last_positive = c;
  }
  // Only a leaf gets here, its key greater than every entry yet not above its high key: there is
  // no slot, found_slot is n + 1, and last_compare comes from the last entry.
  return {no_slot, n + 1, last_positive};
}

void WalkGuard::step(std::uint32_t pos, bool across) {
  // Stops when the header's node count is used up, or when a move across meets the marked node
  // again.
  if (left_ == 0 || (across && marked_ && pos == mark_)) fatal_error(fatal::walk_loops);
  --left_;
  // After span_ moves across, the mark moves to this node and span_ doubles.
  if (across && ++taken_ == span_) {
    mark_ = pos;
    marked_ = true;
    span_ *= 2;
    taken_ = 0;
  }
}

Landing move_right(const std::uint8_t* key, FileControl& index, NodeBuffer* b, WalkGuard& guard) {
  for (;;) {
    SearchResult r = search_node(*b, key, index);
    if (r.slot != beyond_node) return {b, r};
    guard.step(b->header.right_node, true);
    b = get_node(b->header.right_node, index);
    // A failed read ends the walk with nullptr and the last search.
    if (b == nullptr) return {nullptr, r};
  }
}

Landing descend(FileControl& index, const std::uint8_t* key, const DescentFaults& faults, DescentPath* path) {
  std::uint32_t pos = index.header.root_node;
  WalkGuard guard(index);
  guard.step(pos, false);
  NodeBuffer* b = get_node(pos, index);
  if (b == nullptr) return {nullptr, {}};
  int depth = 0;
  while (b->header.leaf_flag != 1) {
    SearchResult r = search_node(*b, key, index);
    // Only the right link of a non-leaf node is followed here; the depth and the path are left as
    // they were.
    if (r.slot == beyond_node) {
      pos = b->header.right_node;
    } else if (r.slot == no_slot) {
      fatal_error(faults.empty_branch);
    } else {
      // Depth counts levels down from the root, so the root is recorded at nodes[1].
      if (++depth > max_branch_levels) fatal_error(faults.too_deep);
      if (path != nullptr) {
        path->nodes[depth] = b->node_pos;
        path->depth = depth;
      }
      pos = entry_pointer(*b, r.slot);
    }
    if (pos == 0) fatal_error(faults.zero_child);
    guard.step(pos, r.slot == beyond_node);
    b = get_node(pos, index);
    if (b == nullptr) return {nullptr, {}};
  }
  // The leaf reached is searched, and right links are followed while the key lies beyond its high
  // key.
  return move_right(key, index, b, guard);
}

FileControl* lookup_index(std::int16_t key_number) {
  FileControl* index = lookup_file(key_number);
  if (index != nullptr && index->header.file_type != file_type_index) {
    set_file_error(error::not_data_file);
    return nullptr;
  }
  return index;
}

RecordPos find_key(std::int16_t key_number, const std::uint8_t* key) {
  static constexpr DescentFaults faults{fatal::find_empty_branch, fatal::find_zero_child, fatal::search_too_deep};
  // Cleared first, so that file_error tells a failed lookup from a key that is not found, since
  // both return 0.
  file_error = 0;
  FileControl* index = lookup_index(key_number);
  if (index == nullptr || index->header.root_node == 0) return 0;
  Landing at = descend(*index, key, faults, nullptr);
  // Only an exact match, a last comparison of 0, gives a record pointer.
  if (at.node == nullptr || at.search.last_compare != 0) return 0;
  return entry_pointer(*at.node, at.search.found_slot);
}

}  // namespace isam
