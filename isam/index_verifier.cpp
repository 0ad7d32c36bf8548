// The index verifier: walks one tree level by level, from the root down,
// and checks every rule of its shape against what it reads.
#include <cstring>
#include <string>
#include <vector>

#include "isam/block_io.h"
#include "isam/definitions.h"
#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/le_codec.h"
#include "isam/node_pool.h"
#include "isam/node_search.h"
#include "isam/record_ops.h"
#include "isam/record_storage.h"

namespace isam {
namespace {

// The walk allows the branch levels plus one leaf level; a level found past this depth makes the
// walk fail rather than go on.
constexpr int max_levels = max_branch_levels + 1;

using Bytes = std::vector<std::uint8_t>;

// Context shared by load, verify_record and both public walks; fail records a problem in `report`
// and returns false, so a caller can write `return w.fail(...)` and stop at the first violation.
struct Walk {
  FileControl* index;
  FileControl* host;
  FileControl* data;  // the data file of the index's set, or nullptr
  std::uint16_t node_size;
  std::uint16_t key_length;
  // Bytes per entry: a 4-byte pointer followed by `key_length` key bytes, e.g. a key length of 26
  // gives 30.
  std::uint16_t entry;
  VerifyReport* report;

  bool fail(std::uint32_t pos, int slot, std::string problem) const {
    report->node_pos = pos;
    report->slot = static_cast<std::int16_t>(slot);
    report->problem = std::move(problem);
    return false;
  }
  int compare(const std::uint8_t* a, const std::uint8_t* b) const { return std::memcmp(a, b, key_length); }
  // True only when every key byte equals sentinel_byte, which marks the high key of the rightmost
  // node on a level.
  bool sentinel(const std::uint8_t* key) const {
    for (int i = 0; i < key_length; ++i)
      if (key[i] != sentinel_byte) return false;
    return true;
  }
};

struct Node {
  std::uint32_t pos;
  NodeHeader header;
  Bytes bytes;
  // Slots count from 1; slot s starts (s - 1) * entry bytes past the node header, and its key
  // follows its 4-byte pointer. With entry 30, slot 3's pointer lies 60 bytes past the header and
  // its key 64 bytes past it.
  const std::uint8_t* key(int slot) const { return bytes.data() + node_header_size + (slot - 1) * entry + 4; }
  std::uint32_t pointer(int slot) const { return load_u32(bytes.data() + node_header_size + (slot - 1) * entry); }
  // A leaf's high key sits in the key part of entry `leaf_max`, so a leaf holds at most leaf_max -
  // 1 real entries.
  const std::uint8_t* high(std::uint16_t leaf_max) const {
    return bytes.data() + node_header_size + entry * (leaf_max - 1) + 4;
  }
  // Filled in by load before any accessor is used.
  std::uint16_t entry;
};

// The node as the manager sees it: a buffer of the pool holds the newest copy.
bool load(const Walk& w, std::uint32_t pos, Node& node) {
  node.pos = pos;
  node.entry = w.entry;
  node.bytes.assign(w.node_size, 0);
  // The pool is searched first because a buffer may hold a newer copy of the node than the file
  // does.
  for (std::int16_t i = 0; i < pool_size(); ++i) {
    NodeBuffer& b = pool_buffer(i);
    if (b.file_no == w.index->file_number && b.node_pos == pos) {
      std::memcpy(node.bytes.data(), b.data, w.node_size);
      // The buffer's decoded header is written over the copied bytes so that the bytes and
      // `node.header` agree.
      encode_node_header(b.header, node.bytes.data());
      node.header = b.header;
      return true;
    }
  }
  // A failed read is reported against the node as a whole (slot 0), with file_error's code in the
  // text.
  if (read_block(*w.host, pos, node.bytes.data(), w.node_size) != 0)
    return w.fail(pos, 0, "the node cannot be read (error " + std::to_string(file_error) + ")");
  node.header = decode_node_header(node.bytes.data());
  return true;
}

bool verify_record(const Walk& w, const Node& node, int slot) {
  // With no data file (records not asked for, or the data file not open), leaf pointers are not
  // followed.
  if (w.data == nullptr) return true;
  const RecordPos pos = node.pointer(slot);
  if (!slot_grid_of(*w.data).within(pos))
    return w.fail(node.pos, slot, "the record position is not a slot of the data file");
  Bytes record(w.data->header.record_length);
  if (read_block(*w.data, pos, record.data(), 0) != 0)
    return w.fail(node.pos, slot, "the record cannot be read (error " + std::to_string(file_error) + ")");
  // A slot whose first byte is the delete mark is on the free chain, so no key should point to it.
  if (record[0] == delete_mark) return w.fail(node.pos, slot, "the record slot is free");
  std::uint8_t key[max_key_length];
  int length = build_key(w.index->file_number, record.data(), key);
  // build_key gives length 0 for a null key, which should never have been indexed.
  if (length == 0) return w.fail(node.pos, slot, "the record's key is a null key");
  // Both the length and every key byte must match the entry's key.
  if (length != w.key_length || w.compare(key, node.key(slot)) != 0)
    return w.fail(node.pos, slot, "the record does not carry the key");
  return true;
}

}  // namespace

bool verify_index(std::int16_t key_number, VerifyReport& report, VerifyRecords records) {
  // Resetting the report leaves `problem` empty when the walk succeeds.
  report = VerifyReport{};
  Walk w{};
  w.report = &report;
  w.index = lookup_index(key_number);
  if (w.index == nullptr) return w.fail(0, 0, "not an open index (error " + std::to_string(file_error) + ")");
  w.host = &host_of(*w.index);
  w.node_size = w.host->header.node_size;
  w.key_length = w.index->header.key_length;
  w.entry = static_cast<std::uint16_t>(w.key_length + 4);
  const FileHeader& ih = w.index->header;
  const std::int16_t data_file = key_descriptor(key_number).data_file;
  if (data_file >= 0 && records == VerifyRecords::each) {
    FileControl* d = control_block(data_file);
    // The data file is used only when it is open and is a data file; otherwise records go
    // unchecked.
    if (d != nullptr && d->state == FileState::open && d->header.file_type == file_type_data) w.data = d;
  }

  const Grid nodes = node_grid_of(*w.index);
  // `seen`, indexed by node ordinal, catches a node reached twice, whether through a cycle or a
  // child shared by two parents.
  std::vector<bool> seen(nodes.count(), false);
  std::uint64_t keys_found = 0;

  std::vector<std::uint32_t> level;         // the nodes of this level, left to right
  std::vector<Bytes> expected_high;         // each one's high key, from its parent
  // An empty tree (root 0) skips the loop, so its entry_count must be 0.
  if (ih.root_node != 0) level.push_back(ih.root_node);
  Node node;
  // Breadth-first: each pass checks one level and collects that level's children, left to right,
  // as the next level.
  for (int depth = 1; !level.empty(); ++depth) {
    if (depth > max_levels) return w.fail(level.front(), 0, "the tree is deeper than ten levels");
    std::vector<std::uint32_t> children;
    std::vector<Bytes> child_high;
    // `previous` carries over from one node to the next, so key order is also checked across node
    // boundaries on a level.
    Bytes previous;  // last key seen on this level
    bool leaf_level = false;
    for (std::size_t i = 0; i < level.size(); ++i) {
      const std::uint32_t pos = level[i];
      if (!nodes.within(pos)) return w.fail(pos, 0, "the node position is not a node of the file");
      const std::uint32_t ordinal = nodes.index_of(pos);
      if (seen[ordinal]) return w.fail(pos, 0, "the node is reached twice");
      seen[ordinal] = true;
      if (!load(w, pos, node)) return false;
      const NodeHeader& h = node.header;
      if (h.member_no != ih.member_number) return w.fail(pos, 0, "the node belongs to another member");
      if (h.leaf_flag > 1) return w.fail(pos, 0, "the leaf flag is neither 0 nor 1");
      const bool leaf = h.leaf_flag == 1;
      // The first node decides whether this level is the leaf level; every other node on the level
      // must agree.
      if (i == 0) leaf_level = leaf;
      if (leaf != leaf_level) return w.fail(pos, 0, "leaves and non-leaf nodes on one level: leaves at unequal depth");
      const std::uint16_t limit = leaf ? ih.leaf_limit : ih.node_capacity;
      // used_bytes must be exactly slot_count * entry and within the limit, e.g. 3 slots of entry
      // 30 must give 90.
      if (h.slot_count < 0 || h.used_bytes != h.slot_count * w.entry || h.used_bytes > limit)
        return w.fail(pos, 0, "slot_count and used_bytes do not fit the node");
      if (!leaf && h.slot_count == 0) return w.fail(pos, 0, "a non-leaf node without entries");
      // The right link must name the next node collected for this level, and 0 on the last node;
      // only leaves carry a left link.
      const std::uint32_t next = i + 1 < level.size() ? level[i + 1] : 0;
      if (h.right_node != next) return w.fail(pos, 0, "right_node does not lead to the next node of the level");
      const std::uint32_t prev = i > 0 ? level[i - 1] : 0;
      if (leaf ? h.left_node != prev : h.left_node != 0)
        return w.fail(pos, 0, leaf ? "left_node does not lead to the previous leaf" : "a non-leaf node with a left_node");

      for (int s = 1; s <= h.slot_count; ++s) {
        if (!previous.empty() && w.compare(node.key(s), previous.data()) <= 0)
          return w.fail(pos, s, "the key is not above the key before it on the level");
        previous.assign(node.key(s), node.key(s) + w.key_length);
      }
      // A non-leaf node's high key is its last key; a leaf stores its own high key past its
      // entries.
      const std::uint8_t* high = leaf ? node.high(ih.leaf_max) : node.key(h.slot_count);
      if (leaf) {
        // A leaf's high key may equal its last key but not be below it. It then becomes
        // `previous`, so the next leaf's first key must be above it.
        if (!previous.empty() && w.compare(high, previous.data()) < 0)
          return w.fail(pos, 0, "the high key is below a key of the leaf or of the leaf before");
        previous.assign(high, high + w.key_length);
      }
      // expected_high[i] pairs with level[i] because the children and their keys were pushed
      // together; the root has no expected key.
      if (!expected_high.empty() && w.compare(high, expected_high[i].data()) != 0)
        return w.fail(pos, 0, "the high key differs from the parent's key for this node");
      // Only the rightmost node on a level may carry the sentinel. For a non-leaf node the slot
      // reported is its last, which holds the high key.
      if (next == 0 && !w.sentinel(high)) return w.fail(pos, leaf ? 0 : h.slot_count, "the rightmost node lacks the 0xFF sentinel");
      if (next != 0 && w.sentinel(high)) return w.fail(pos, leaf ? 0 : h.slot_count, "the sentinel key before the rightmost node");

      for (int s = 1; s <= h.slot_count; ++s) {
        if (leaf) {
          if (!verify_record(w, node, s)) return false;
        } else {
          if (node.pointer(s) == 0) return w.fail(pos, s, "a child position of 0");
          children.push_back(node.pointer(s));
          child_high.emplace_back(node.key(s), node.key(s) + w.key_length);
        }
      }
      // Only leaf entries count as keys, for the entry_count check at the end.
      if (leaf) keys_found += static_cast<std::uint64_t>(h.slot_count);
    }
    // The leaf level collects no children, so the walk ends here.
    if (leaf_level) break;
    level = std::move(children);
    expected_high = std::move(child_high);
  }
  // entry_count is compared only after the whole tree has been walked, and the failure is reported
  // against the index header (position 0).
  if (keys_found != ih.entry_count)
    return w.fail(0, 0, "entry_count " + std::to_string(ih.entry_count) + " but " + std::to_string(keys_found) + " keys in the leaves");
  return true;
}

// Same level-by-level walk as verify_index, but it only counts: it does no order, link or record
// checks and stops with partial counts at the first node it cannot use.
IndexStats index_stats(std::int16_t key_number) {
  IndexStats stats;
  VerifyReport report;
  Walk w{};
  w.report = &report;
  w.index = lookup_index(key_number);
  if (w.index == nullptr) {
    stats.problem = "not an open index (error " + std::to_string(file_error) + ")";
    return stats;
  }
  w.host = &host_of(*w.index);
  w.node_size = w.host->header.node_size;
  w.key_length = w.index->header.key_length;
  w.entry = static_cast<std::uint16_t>(w.key_length + 4);
  const FileHeader& ih = w.index->header;
  const Grid nodes = node_grid_of(*w.index);
  std::vector<bool> seen(nodes.count(), false);
  std::vector<std::uint32_t> level;
  if (ih.root_node != 0) level.push_back(ih.root_node);
  Node node;
  for (int depth = 1; !level.empty(); ++depth) {
    if (depth > max_levels) {
      stats.problem = "the tree is deeper than ten levels";
      return stats;
    }
    // The depth is set before the level's nodes are checked, so a walk that stops early reports
    // the level it stopped on.
    stats.depth = static_cast<std::uint16_t>(depth);
    std::vector<std::uint32_t> children;
    for (const std::uint32_t pos : level) {
      if (!nodes.within(pos)) {
        stats.problem = "a node position off the node grid: " + std::to_string(pos);
        return stats;
      }
      const std::uint32_t ordinal = nodes.index_of(pos);
      if (seen[ordinal]) {
        stats.problem = "the node at " + std::to_string(pos) + " is reached twice";
        return stats;
      }
      seen[ordinal] = true;
      if (!load(w, pos, node)) {
        stats.problem = report.problem;
        return stats;
      }
      // A negative slot_count counts as 0 entries.
      const std::int16_t count = node.header.slot_count < 0 ? 0 : node.header.slot_count;
      // Any leaf flag other than 1 is counted as a non-leaf node.
      const bool leaf = node.header.leaf_flag == 1;
      ++stats.nodes;
      stats.entries += static_cast<std::uint64_t>(count);
      // A leaf keeps its high key where its last entry would lie.
      stats.entry_places += leaf ? ih.leaf_max - 1u : ih.branch_max;
      if (leaf) {
        ++stats.leaves;
        stats.keys += static_cast<std::uint64_t>(count);
        continue;
      }
      // Children are capped at branch_max, so a damaged slot_count cannot make the walk read
      // pointers past the node's entries.
      for (int s = 1; s <= count && s <= ih.branch_max; ++s) children.push_back(node.pointer(s));
    }
    level = std::move(children);
  }
  return stats;
}

}  // namespace isam
