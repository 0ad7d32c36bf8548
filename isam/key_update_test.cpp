/*
 * Tests for insertion into and deletion from the index tree, and for two node-pool behaviours.
 * Most tests build an index in file slot 2 with 512-byte nodes through the fixture, add keys made
 * by make_key, then check either lookups or the exact bytes of every node on disk. expect_tree
 * closes the file to flush it and compares each node with a byte image built from an ExpectedNode,
 * so it must come last in a test and must list every node the file holds. Two tests push the
 * file's logical end near its limit so that new_node fails mid-split, then check that earlier keys
 * survive.
 */
#include "isam/key_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/file_ops.h"
#include "isam/isam.h"
#include "isam/le_codec.h"
#include "isam/node_pool.h"
#include "isam/node_search.h"
#include "isam/test_support.h"
#include "platform/dos/test_dir.h"

using namespace isam_test;

namespace {

// Matches the 512 passed to create_index_file; node images are built at this size and the file is
// expected to be a 512-byte header plus this much per node.
constexpr std::uint32_t node_size = 512;
using Key = std::vector<std::uint8_t>;

// Key i: "K" and i in three digits, blank-padded to length - 1, then a NUL,
// as the builder forms its keys.
Key make_key(int i, int length) {
  // For i = 7 and length 14 this gives "K007", nine blanks and a final NUL. Only four characters
  // of the snprintf output are copied, so i must stay below 1000; the tests go up to 300.
  Key k(static_cast<std::size_t>(length), ' ');
  char text[8];
  std::snprintf(text, sizeof text, "K%03d", i);
  std::copy(text, text + 4, k.begin());
  k.back() = 0;
  return k;
}
// The all-0xFF key the tests expect as the rightmost leaf's high key and as the rightmost branch
// entry's key.
Key sentinel(int length) { return Key(static_cast<std::size_t>(length), 0xFF); }
// Distinct, never-zero record positions (add_key refuses 0); for example, i = 3 gives 1174.
std::uint32_t record_of(int i) { return 1000u + static_cast<std::uint32_t>(i) * 58u; }

// A node as the index layout describes it: header, entries from key-area
// offset 0, a leaf's high key where entry M's key would lie, zeros elsewhere.
struct ExpectedNode {
  std::uint32_t pos;
  bool leaf;
  std::uint32_t right;
  std::uint32_t left;
  std::vector<std::pair<std::uint32_t, Key>> entries;
  Key high;  // leaves only
};

// Byte layout: right link at 0, left link at 4, slot count at 8, used bytes (count × (key_length +
// 4)) at 10, leaf flag at 12, member number at 13 (0 here), then entries from 14. Each entry is a
// pointer followed by a key.
std::vector<std::uint8_t> image(const ExpectedNode& n, int key_length, int max_entries) {
  std::vector<std::uint8_t> b(node_size, 0);
  const std::size_t e = static_cast<std::size_t>(key_length) + 4;
  isam::store_u32(b.data(), n.right);
  isam::store_u32(b.data() + 4, n.left);
  isam::store_u16(b.data() + 8, static_cast<std::uint16_t>(n.entries.size()));
  isam::store_u16(b.data() + 10, static_cast<std::uint16_t>(n.entries.size() * e));
  b[12] = n.leaf ? 1 : 0;
  b[13] = 0;
  for (std::size_t i = 0; i < n.entries.size(); ++i) {
    isam::store_u32(b.data() + 14 + i * e, n.entries[i].first);
    std::copy(n.entries[i].second.begin(), n.entries[i].second.end(), b.begin() + static_cast<long>(14 + i * e + 4));
  }
  // For 26-byte keys with 15 entries per leaf, the high key goes at 14 + 30 × 14 + 4 = 438, where
  // entry 15's key would lie.
  if (n.leaf) std::copy(n.high.begin(), n.high.end(), b.begin() + static_cast<long>(14 + e * static_cast<std::size_t>(max_entries - 1) + 4));
  return b;
}

class IndexTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(isam::init_file_manager(6, 10, 4), 0); }
  void TearDown() override {
    // Tests that ran expect_tree have already closed file 2, so it is closed here only when still
    // open.
    if (isam::control_block(2)->state == isam::FileState::open) isam::close_file(2);
    isam::release_file_manager();
  }
  void create(int key_length) {
    length = key_length;
    ASSERT_EQ(isam::create_index_file(2, "t.idx", static_cast<std::int16_t>(key_length), 0, 0, 0, 512, 2), 0);
    index = isam::lookup_file(2);
    // Taken from the header, so the image puts the high key where the code does for each key
    // length.
    max_entries = index->header.leaf_max;
  }
  void add(int i) {
    Key k = make_key(i, length);
    ASSERT_EQ(isam::add_key(2, k.data(), record_of(i)), 0) << i;
  }
  void expect_tree(std::uint32_t root, const std::vector<ExpectedNode>& nodes) {
    EXPECT_EQ(index->header.root_node, root);
    ASSERT_EQ(isam::close_file(2), 0);
    auto bytes = file_bytes("T.IDX");
    // The root position is also checked in the file header at offset 40, after the close wrote it
    // out.
    EXPECT_EQ(isam::load_u32(bytes.data() + 40), root);
    EXPECT_EQ(bytes.size(), 512u + nodes.size() * node_size);
    for (const ExpectedNode& n : nodes) {
      SCOPED_TRACE(::testing::Message() << "node at " << n.pos);
      ASSERT_GE(bytes.size(), n.pos + node_size);
      std::vector<std::uint8_t> got(bytes.begin() + n.pos, bytes.begin() + n.pos + node_size);
      auto want = image(n, length, max_entries);
      // ASSERT stops at the first differing byte, and the trace names the node.
      for (std::size_t i = 0; i < node_size; ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
    }
  }
  std::vector<std::pair<std::uint32_t, Key>> leaf_entries(int from, int to) {
    std::vector<std::pair<std::uint32_t, Key>> e;
    for (int i = from; i <= to; ++i) e.emplace_back(record_of(i), make_key(i, length));
    return e;
  }
  testing_support::ScratchDir dir;
  isam::FileControl* index = nullptr;
  int length = 0;
  int max_entries = 0;
};

// Returns 1 to n, reversed, or shuffled with a fixed seed so that failures repeat.
std::vector<int> order_of(const std::string& how, int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i + 1;
  if (how == "descending") std::reverse(v.begin(), v.end());
  if (how == "shuffled") std::shuffle(v.begin(), v.end(), std::mt19937(42));
  return v;
}

TEST_F(IndexTreeTest, FirstKeyMakesALeafRoot) {
  create(26);
  // A lookup in an empty index returns position 0 and leaves no error.
  EXPECT_EQ(isam::find_key(2, make_key(1, 26).data()), 0u);
  EXPECT_EQ(isam::file_error, 0);
  add(1);
  EXPECT_EQ(index->header.entry_count, 1u);
  // The first node is placed right after the 512-byte header, as a leaf whose high key is the
  // sentinel.
  expect_tree(512, {{512, true, 0, 0, leaf_entries(1, 1), sentinel(26)}});
}

// A full leaf splits at its middle under a new two-entry root, whatever the
// order of adding: 16 keys of 26 bytes (15 fit a leaf) split 8/8; 27 keys of
// 14 bytes (26 fit) split 13/14.
TEST_F(IndexTreeTest, LeafSplit) {
  struct Case {
    int key_length;
    int keys;        // the last one overflows the leaf
    int left_keys;   // keys left in the first leaf
  };
  // n = 16 gives s = 8, so entries 1–8 stay and 9–16 move; n = 27 gives s = 13, so 13 stay and 14
  // move. The left leaf's high key becomes key s.
  for (Case c : {Case{26, 16, 8}, Case{14, 27, 13}}) {
    for (const char* how : {"ascending", "descending", "shuffled"}) {
      SCOPED_TRACE(::testing::Message() << c.key_length << "-byte keys " << how);
      // Each case gets its own scratch directory, and the file manager is reset after each case,
      // so every run starts with no nodes and an empty pool.
      testing_support::ScratchDir own;
      create(c.key_length);
      auto order = order_of(how, c.keys);
      for (std::size_t i = 0; i + 1 < order.size(); ++i) add(order[i]);
      EXPECT_EQ(index->header.root_node, 512u);  // one short of the split: still one leaf
      add(order.back());
      EXPECT_EQ(index->header.entry_count, static_cast<std::uint32_t>(c.keys));
      const Key middle = make_key(c.left_keys, c.key_length);
      // The new right leaf takes 1024 and the new root 1536. The left leaf keeps the old right
      // link (0) and gets 1024; the right leaf inherits the sentinel high key and links back to
      // 512.
      expect_tree(1536, {{512, true, 1024, 0, leaf_entries(1, c.left_keys), middle},
                         {1024, true, 0, 512, leaf_entries(c.left_keys + 1, c.keys), sentinel(c.key_length)},
                         {1536, false, 0, 0, {{512, middle}, {1024, sentinel(c.key_length)}}, {}}});
      isam::release_file_manager();
      ASSERT_EQ(isam::init_file_manager(6, 10, 4), 0);
    }
  }
}

// Ascending 26-byte keys: each split is at the rightmost leaf, every 8 keys
// after the first at 16; the 16th leaf split gives the root 17 entries, which
// splits 8/9 under a new root. Nodes are placed in the order they are made.
TEST_F(IndexTreeTest, NonLeafSplitAndRootGrowth) {
  create(26);
  // Keys 16, 24, …, 128 each split the rightmost leaf, leaving 16 leaves under the root at 1536.
  // Key 136 makes the 17th leaf and 17 root entries.
  for (int i = 1; i <= 135; ++i) add(i);
  EXPECT_EQ(index->header.root_node, 1536u);
  add(136);
  EXPECT_EQ(index->header.entry_count, 136u);
  // Leaves 1 and 2 come from the first split (512, 1024). The root took 1536, so leaf j ≥ 3 lies
  // at 1536 + 512 × (j − 2); leaf 17 is at 9216.
  auto leaf_pos = [](int j) -> std::uint32_t { return j == 1 ? 512 : j == 2 ? 1024 : 1536 + 512u * static_cast<std::uint32_t>(j - 2); };
  std::vector<ExpectedNode> nodes;
  for (int j = 1; j <= 17; ++j) {
    nodes.push_back({leaf_pos(j), true, j < 17 ? leaf_pos(j + 1) : 0, j > 1 ? leaf_pos(j - 1) : 0,
                     leaf_entries(8 * (j - 1) + 1, 8 * j), j < 17 ? make_key(8 * j, 26) : sentinel(26)});
  }
  // A root of 17 entries splits at s = 8: the left branch keeps 8 entries and its right link is
  // 9728. Branches get no left link, because only leaves set one.
  ExpectedNode left_branch{1536, false, 9728, 0, {}, {}};
  for (int j = 1; j <= 8; ++j) left_branch.entries.emplace_back(leaf_pos(j), make_key(8 * j, 26));
  ExpectedNode right_branch{9728, false, 0, 0, {}, {}};
  for (int j = 9; j <= 16; ++j) right_branch.entries.emplace_back(leaf_pos(j), make_key(8 * j, 26));
  right_branch.entries.emplace_back(leaf_pos(17), sentinel(26));
  nodes.push_back(left_branch);
  nodes.push_back(right_branch);
  // The new root's first key is entry 8's key, K064, which is leaf 8's high key.
  nodes.push_back({10240, false, 0, 0, {{1536, make_key(64, 26)}, {9728, sentinel(26)}}, {}});
  expect_tree(10240, nodes);
}

TEST_F(IndexTreeTest, KeysCompareAsUnsignedBytesAndAreNotFolded) {
  create(14);
  Key low = make_key(1, 14);
  Key high = low;
  // Byte 3 differs: 0x7A sorts before 0xE9 only when bytes compare as unsigned.
  low[3] = 0x7A;
  high[3] = 0xE9;
  Key upper = low;
  upper[0] = 'k';
  Key last_byte = low;
  // Differs from low only in its last byte, so it sorts after low but before high.
  last_byte[13] = 1;
  ASSERT_EQ(isam::add_key(2, high.data(), 10), 0);
  ASSERT_EQ(isam::add_key(2, low.data(), 20), 0);
  ASSERT_EQ(isam::add_key(2, upper.data(), 30), 0);
  ASSERT_EQ(isam::add_key(2, last_byte.data(), 40), 0);
  EXPECT_EQ(isam::find_key(2, high.data()), 10u);
  EXPECT_EQ(isam::find_key(2, low.data()), 20u);
  EXPECT_EQ(isam::find_key(2, upper.data()), 30u);
  EXPECT_EQ(isam::find_key(2, last_byte.data()), 40u);
  isam::NodeBuffer* root = isam::get_node(512, *index);
  ASSERT_NE(root, nullptr);
  // Resulting order: low (20), last_byte (40), high (10), then upper (30), because 'k' is greater
  // than 'K' and no case folding takes place.
  EXPECT_EQ(isam::entry_pointer(*root, 1), 20u);  // 'K' 0x7A ... before 'K' 0xE9, before 'k'
  EXPECT_EQ(isam::entry_pointer(*root, 2), 40u);
  EXPECT_EQ(isam::entry_pointer(*root, 3), 10u);
  EXPECT_EQ(isam::entry_pointer(*root, 4), 30u);
  Key beyond = sentinel(14);
  beyond[13] = 0xFE;
  // A key above every stored key returns 0 without setting an error.
  EXPECT_EQ(isam::find_key(2, beyond.data()), 0u);
  EXPECT_EQ(isam::file_error, 0);
}

TEST_F(IndexTreeTest, RefusalsChangeNothing) {
  create(26);
  ASSERT_EQ(isam::close_file(2), 0);
  // Reopening clears the update flag, so the later checks can show that each refusal happens
  // before mark_updated.
  ASSERT_EQ(isam::open_file(2, "t.idx", 2), 0);
  index = isam::lookup_file(2);
  Key k = make_key(1, 26);
  // Code 4 comes from the empty-root check in remove_key, and code 28 from the zero-position check
  // in add_key.
  EXPECT_EQ(isam::delete_key(2, k.data(), 5), 4);  // empty index
  EXPECT_EQ(isam::add_key(2, k.data(), 0), 28);
  EXPECT_EQ(index->header.update_flag, 0);
  add(1);
  ASSERT_EQ(isam::close_file(2), 0);
  ASSERT_EQ(isam::open_file(2, "t.idx", 2), 0);
  index = isam::lookup_file(2);
  struct Case {
    bool add;
    int key;
    std::uint32_t pos;
    std::int16_t code;
  };
  // Adding an existing key gives 2; deleting with the wrong position gives 3; deleting an absent
  // key gives 4.
  for (Case c : {Case{true, 1, 77, 2}, Case{false, 1, 77, 3}, Case{false, 2, record_of(2), 4}}) {
    Key key = make_key(c.key, 26);
    EXPECT_EQ(c.add ? isam::add_key(2, key.data(), c.pos) : isam::delete_key(2, key.data(), c.pos), c.code);
    EXPECT_EQ(isam::file_error, c.code);
    EXPECT_EQ(index->header.entry_count, 1u);
    EXPECT_EQ(index->header.update_flag, 0);  // nothing marked
  }
  EXPECT_EQ(isam::find_key(2, k.data()), record_of(1));
  // An unknown key number is refused by lookup_index with 26, and a data file's key number with
  // 48; find_key also returns 0 on a data file.
  EXPECT_EQ(isam::add_key(9, k.data(), 5), 26);
  ASSERT_EQ(isam::create_data_file(5, "d.dat", 58, 0, 2), 0);
  EXPECT_EQ(isam::add_key(5, k.data(), 5), 48);  // not an index
  EXPECT_EQ(isam::find_key(5, k.data()), 0u);
  EXPECT_EQ(isam::file_error, 48);
  ASSERT_EQ(isam::close_file(5), 0);
  ASSERT_EQ(isam::close_file(2), 0);
  // In this open mode both add_key and delete_key are stopped by check_writable with 54.
  ASSERT_EQ(isam::open_file(2, "t.idx", 0x0A), 0);
  EXPECT_EQ(isam::add_key(2, make_key(3, 26).data(), 5), 54);
  EXPECT_EQ(isam::delete_key(2, k.data(), record_of(1)), 54);
}

TEST_F(IndexTreeTest, DeletingEverythingKeepsTheNodesAndTheyFillAgain) {
  create(26);
  const auto order = order_of("shuffled", 60);
  for (int i : order) add(i);
  // The logical end after 60 insertions, compared later to show that refilling needs no new nodes.
  const std::uint32_t end = isam::host_of(*index).header.logical_end;
  isam::VerifyReport report;
  ASSERT_TRUE(isam::verify_index(2, report)) << report.problem << " at " << report.node_pos;
  // Each deleted key must stop being found while the next lower key is still found. Deletion takes
  // entries only from leaves, so the leaves and their high keys stay.
  for (int i : order_of("descending", 60)) {
    Key k = make_key(i, 26);
    ASSERT_EQ(isam::delete_key(2, k.data(), record_of(i)), 0) << i;
    EXPECT_EQ(isam::find_key(2, k.data()), 0u);
    if (i > 1) {
      EXPECT_EQ(isam::find_key(2, make_key(i - 1, 26).data()), record_of(i - 1));
    }
  }
  EXPECT_EQ(index->header.entry_count, 0u);
  ASSERT_TRUE(isam::verify_index(2, report)) << report.problem;
  for (int i : order) add(i);
  // The same keys land in the same leaves, which held them before and so do not overflow.
  EXPECT_EQ(isam::host_of(*index).header.logical_end, end);  // the same leaves took them
  ASSERT_TRUE(isam::verify_index(2, report)) << report.problem;
  for (int i = 1; i <= 60; ++i) EXPECT_EQ(isam::find_key(2, make_key(i, 26).data()), record_of(i));
}

TEST_F(IndexTreeTest, AddThenDeleteKeepsTheHighKey) {
  create(26);
  // 16 even keys split 8/8, so leaf 512 holds 2–16 with high key K016.
  for (int i = 1; i <= 16; ++i) add(2 * i);
  isam::NodeBuffer* leaf = isam::get_node(512, *index);
  Key before(isam::high_key(*leaf), isam::high_key(*leaf) + 26);
  EXPECT_EQ(before, make_key(16, 26));
  // Key 3 goes into the left leaf as a ninth entry, which fits. remove_entry clears only bytes
  // inside the used area, so the high key at its fixed offset stays the same.
  add(3);
  ASSERT_EQ(isam::delete_key(2, make_key(3, 26).data(), record_of(3)), 0);
  EXPECT_EQ(index->header.entry_count, 16u);
  leaf = isam::get_node(512, *index);
  EXPECT_EQ(Key(isam::high_key(*leaf), isam::high_key(*leaf) + 26), before);
}

TEST_F(IndexTreeTest, LeafLevelLinksBothWays) {
  create(14);
  for (int i : order_of("shuffled", 300)) add(i);
  std::uint32_t pos = index->header.root_node;
  isam::NodeBuffer* b = isam::get_node(pos, *index);
  while (b->header.leaf_flag != 1) b = isam::get_node(isam::entry_pointer(*b, 1), *index);
  std::vector<Key> walked;
  std::uint32_t prev = 0;
  for (;;) {
    // Each leaf's left link must name the leaf visited before it. The bound of 26 is leaf_max for
    // 14-byte keys.
    EXPECT_EQ(b->header.left_node, prev);
    EXPECT_LE(b->header.slot_count, 26);
    for (int s = 1; s <= b->header.slot_count; ++s) walked.emplace_back(isam::entry_key(*b, s), isam::entry_key(*b, s) + 14);
    prev = b->node_pos;
    if (b->header.right_node == 0) break;
    b = isam::get_node(b->header.right_node, *index);
  }
  ASSERT_EQ(walked.size(), 300u);
  for (int i = 1; i <= 300; ++i) EXPECT_EQ(walked[static_cast<std::size_t>(i - 1)], make_key(i, 14));
}

// A split that cannot get its new node gives the node that overflowed back
// its bytes; the index keeps every key it held, and the tree stays sound.
TEST_F(IndexTreeTest, SplitWithoutANewNode) {
  create(26);
  for (int i = 1; i <= 15; ++i) add(i);
  isam::FileHeader& host = isam::host_of(*index).header;
  const std::uint32_t end = host.logical_end;
  // extend_file then cannot grow the file, so new_node returns null during the 16th key's split.
  host.logical_end = isam::max_logical_end - 100;  // no room for a node
  Key k = make_key(16, 26);
  // The error new_node's failure left is returned, and the restored leaf keeps keys 1–15 with no
  // trace of key 16.
  EXPECT_EQ(isam::add_key(2, k.data(), record_of(16)), 39);
  host.logical_end = end;
  EXPECT_EQ(index->header.entry_count, 15u);
  isam::VerifyReport report;
  EXPECT_TRUE(isam::verify_index(2, report)) << report.problem;
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(isam::find_key(2, make_key(i, 26).data()), record_of(i));
  EXPECT_EQ(isam::find_key(2, k.data()), 0u);
  add(16);  // and it splits normally afterwards
  EXPECT_TRUE(isam::verify_index(2, report)) << report.problem;
}

// The leaf splits, but the parent that must take the new entry cannot get a
// node for its own split: the parent gets its bytes back, the new key is taken
// out again, and every earlier key is still found.
TEST_F(IndexTreeTest, ParentSplitWithoutANewNode) {
  create(26);
  // After 135 ascending keys the root at 1536 has 16 entries, and the rightmost leaf holds 15
  // keys, so key 136 splits it.
  for (int i = 1; i <= 135; ++i) add(i);  // root holds 16 entries, rightmost leaf 15
  isam::FileHeader& host = isam::host_of(*index).header;
  // Room for exactly one more node: the leaf's new sibling, not the parent's.
  host.logical_end = isam::max_logical_end - 512;
  host.physical_end = host.logical_end;
  Key k = make_key(136, 26);
  // The leaf split succeeds, which sets placed, but the root's overflow finds no node. The root is
  // restored, and add_key takes key 136 out again and marks the index damaged.
  EXPECT_EQ(isam::add_key(2, k.data(), record_of(136)), 39);
  EXPECT_EQ(index->header.entry_count, 135u);
  EXPECT_EQ(index->header.root_node, 1536u);
  for (int i = 1; i <= 135; ++i) ASSERT_EQ(isam::find_key(2, make_key(i, 26).data()), record_of(i)) << i;
  EXPECT_EQ(isam::find_key(2, k.data()), 0u);
  isam::NodeBuffer* root = isam::get_node(1536, *index);
  EXPECT_EQ(root->header.slot_count, 16);
  // 16 entries of 30 bytes each confirm the root's bytes were restored.
  EXPECT_EQ(root->header.used_bytes, 16 * 30);
  isam::release_file_manager();  // nothing of this far-out file goes to disk
  ASSERT_EQ(isam::init_file_manager(6, 10, 4), 0);
}

// The clock is set to its maximum and one buffer is touched. Zero stamps must stay zero, the
// others must keep their relative order, and the touched buffer must end up newest with a non-zero
// clock.
TEST(NodePool, StampWrapKeepsOrderAndMakesTheTouchedNewest) {
  ASSERT_EQ(isam::init_file_manager(4, 4, 4), 0);
  struct Case {
    std::vector<std::uint16_t> stamps;
    int touched;
  };
  // The cases include high stamps near wrap, small stamps, and all-zero stamps.
  for (const Case& c : {Case{{0xFFF0, 0x9000, 0, 0xFFFF}, 1}, Case{{1, 0xFFFE, 0x8000, 0xFFFF}, 2},
                        Case{{1, 2, 3, 0xFFFF}, 0}, Case{{0, 0, 0, 0}, 3}}) {
    for (std::int16_t i = 0; i < 4; ++i) isam::pool_buffer(i).lru_stamp = c.stamps[static_cast<std::size_t>(i)];
    isam::set_lru_clock(0xFFFF);
    isam::touch_buffer(isam::pool_buffer(static_cast<std::int16_t>(c.touched)));
    std::vector<std::uint16_t> after;
    for (std::int16_t i = 0; i < 4; ++i) after.push_back(isam::pool_buffer(i).lru_stamp);
    for (std::size_t i = 0; i < 4; ++i) {
      if (static_cast<int>(i) == c.touched) continue;
      EXPECT_EQ(after[i] == 0, c.stamps[i] == 0);
      EXPECT_LT(after[i], after[static_cast<std::size_t>(c.touched)]);
      for (std::size_t j = 0; j < 4; ++j) {
        if (static_cast<int>(j) == c.touched) continue;
        EXPECT_EQ(after[i] < after[j], c.stamps[i] < c.stamps[j]);
      }
    }
    EXPECT_EQ(isam::lru_clock(), after[static_cast<std::size_t>(c.touched)]);
    EXPECT_NE(isam::lru_clock(), 0);
  }
  isam::release_file_manager();
}

TEST(NodePool, IndexesOfOneFileKeepTheirOwnNodes) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(isam::init_isam(3, 7, 4), 0);
  auto user = user_file_def();
  // The file set holds three indexes in one index file, and each gets its own root in the order
  // its first key arrives: 512, 1024, then 1536.
  ASSERT_EQ(isam::create_file_set(user), 0);
  Key name = make_key(1, 26);
  Key phone = make_key(1, 14);
  ASSERT_EQ(isam::add_key(name_key, name.data(), 174), 0);
  ASSERT_EQ(isam::add_key(phone1_key, phone.data(), 174), 0);
  // The same key in two indexes keeps separate positions.
  ASSERT_EQ(isam::add_key(phone2_key, phone.data(), 232), 0);
  EXPECT_EQ(isam::lookup_file(name_key)->header.root_node, 512u);
  EXPECT_EQ(isam::lookup_file(phone1_key)->header.root_node, 1024u);
  EXPECT_EQ(isam::lookup_file(phone2_key)->header.root_node, 1536u);
  EXPECT_EQ(isam::find_key(phone2_key, phone.data()), 232u);
  EXPECT_EQ(isam::find_key(phone1_key, phone.data()), 174u);
  int found = 0;
  for (std::int16_t i = 0; i < isam::pool_size(); ++i) found += isam::pool_buffer(i).file_no >= 2 ? 1 : 0;
  EXPECT_EQ(found, 3);
  EXPECT_EQ(isam::close_all_files(), 0);
  auto bytes = file_bytes("ZKUSER.IDX");
  // The file holds its 512-byte header plus the three roots, and each root's byte 13 carries its
  // member number.
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(bytes[512 + 13], 0);  // member numbers in the nodes
  EXPECT_EQ(bytes[1024 + 13], 1);
  EXPECT_EQ(bytes[1536 + 13], 2);
  EXPECT_EQ(u32_at(bytes, 64 + 40), 1024u);
  EXPECT_EQ(u32_at(bytes, 128 + 20), 1u);
}

}  // namespace
