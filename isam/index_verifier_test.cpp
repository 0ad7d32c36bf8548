// The verifier finds each kind of damage and names where it is; the
// operations themselves stop through the fatal path on damage that would
// otherwise loop or reach outside a node.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/key_update.h"
#include "isam/le_codec.h"
#include "isam/node_search.h"
#include "isam/test_support.h"
#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"

using namespace isam_test;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t name_entry = 30;

UserRecord numbered_user(int i) {
  char name[32], p1[24], p2[24];
  std::snprintf(name, sizeof name, "USER %03d", i % 1000);
  std::snprintf(p1, sizeof p1, "303-555-%04d", i % 10000);
  std::snprintf(p2, sizeof p2, "720-555-%04d", i % 10000);
  return make_user(name, p1, p2);
}

std::size_t entry_at(std::uint32_t node, int slot) { return node + 14 + static_cast<std::size_t>(slot - 1) * name_entry; }
std::size_t high_at(std::uint32_t node) { return node + 14 + name_entry * 15 + 4; }

struct Tree {
  Bytes index;
  Bytes data;
  std::uint32_t root;
  std::uint32_t leaf1;
  std::uint32_t leaf2;
};

void open_sets() {
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  auto user = user_file_def();
  ASSERT_EQ(isam::open_file_set(user), 0) << isam::isam_error;
}

// Makes the builder's set with `users` users and closes it.
Tree build(int users) {
  EXPECT_EQ(isam::init_isam(6, 7, 4), 0);
  auto user = user_file_def();
  EXPECT_EQ(isam::create_file_set(user), 0);
  for (int i = 1; i <= users; ++i) EXPECT_EQ(isam::add_record(user_file, numbered_user(i).data()), 0);
  EXPECT_EQ(isam::close_all_files(), 0);
  Tree t;
  t.index = file_bytes("ZKUSER.IDX");
  t.data = file_bytes("ZKUSER.DAT");
  t.root = u32_at(t.index, 40);
  t.leaf1 = u32_at(t.index, entry_at(t.root, 1));
  t.leaf2 = u32_at(t.index, entry_at(t.root, 2));
  return t;
}

class IndexDamageTest : public ::testing::Test {
 protected:
  void SetUp() override { tree = build(16); }
  void TearDown() override { isam::close_all_files(); }
  testing_support::ScratchDir dir;
  Tree tree{};
};

TEST_F(IndexDamageTest, SoundTreePasses) {
  ASSERT_EQ(tree.root, u32_at(tree.index, 40));
  open_sets();
  isam::VerifyReport report;
  for (std::int16_t k : {name_key, phone1_key, phone2_key}) EXPECT_TRUE(isam::verify_index(k, report)) << report.problem;
  EXPECT_TRUE(report.problem.empty());
  EXPECT_FALSE(isam::verify_index(user_file, report));
  EXPECT_FALSE(isam::verify_index(9, report));
}

TEST_F(IndexDamageTest, VerifierNamesTheFirstViolation) {
  struct Case {
    const char* what;
    std::function<void(Tree&)> damage;
    std::string problem;  // a part of the report's text
    bool at_leaf1, at_leaf2, at_root;
    int slot;
  };
  auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) { isam::store_u32(b.data() + at, v); };
  const std::vector<Case> cases = {
      {"keys out of order", [](Tree& t) { std::swap(t.index[entry_at(t.leaf1, 2) + 4 + 7], t.index[entry_at(t.leaf1, 3) + 4 + 7]); },
       "not above the key before", true, false, false, 3},
      {"leaf high key unlike the parent's key", [](Tree& t) { t.index[high_at(t.leaf1) + 3] = 'Z'; },
       "high key differs from the parent", true, false, false, 0},
      {"rightmost leaf without the sentinel", [](Tree& t) { t.index[high_at(t.leaf2)] = 'A'; },
       "high key is below", false, true, false, 0},
      {"rightmost leaf with a sentinel-sized key of its own", [](Tree& t) { t.index[high_at(t.leaf2) + 25] = 0xFE; },
       "high key differs", false, true, false, 0},
      {"right link astray", [&](Tree& t) { set32(t.index, t.leaf1, t.leaf1); },
       "right_node", true, false, false, 0},
      {"left link astray", [&](Tree& t) { set32(t.index, t.leaf2 + 4, 0); },
       "left_node", false, true, false, 0},
      {"left link on a non-leaf node", [&](Tree& t) { set32(t.index, t.root + 4, t.leaf1); },
       "a non-leaf node with a left_node", false, false, true, 0},
      {"entry count", [&](Tree& t) { set32(t.index, 20, 15); }, "entry_count 15 but 16", false, false, false, 0},
      {"slot count and used bytes", [](Tree& t) { t.index[t.leaf1 + 8] = 9; }, "do not fit the node", true, false, false, 0},
      {"leaf pointer off the slot grid", [&](Tree& t) { set32(t.index, entry_at(t.leaf2, 1), 175); },
       "not a slot of the data file", false, true, false, 1},
      {"leaf pointer to another user's record", [&](Tree& t) { set32(t.index, entry_at(t.leaf2, 2), 174); },
       "does not carry the key", false, true, false, 2},
      {"leaf pointer to a free slot", [](Tree& t) { t.data[174 + 58 * 3] = 0xFF; },
       "slot is free", true, false, false, 4},
      {"child position 0", [&](Tree& t) { set32(t.index, entry_at(t.root, 1), 0); }, "child position of 0", false, false, true, 1},
      {"child position off the node grid", [&](Tree& t) { set32(t.index, entry_at(t.root, 2), 700); },
       "right_node", true, false, false, 0},
      {"child position off the node grid as the first child", [&](Tree& t) { set32(t.index, entry_at(t.root, 1), 700); },
       "not a node of the file", false, false, false, 0},
      {"child reached twice", [&](Tree& t) { set32(t.index, entry_at(t.root, 2), t.leaf1); }, "right_node", true, false, false, 0},
      {"node of another member", [](Tree& t) { t.index[t.leaf1 + 13] = 1; }, "another member", true, false, false, 0},
      {"leaf flag 2", [](Tree& t) { t.index[t.leaf2 + 12] = 2; }, "leaf flag", false, true, false, 0},
      {"non-leaf root turned leaf", [](Tree& t) { t.index[t.root + 12] = 1; },
       "the high key is below a key of the leaf", false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t = tree;
    c.damage(t);
    write_bytes("ZKUSER.IDX", t.index);
    write_bytes("ZKUSER.DAT", t.data);
    open_sets();
    isam::VerifyReport report;
    EXPECT_FALSE(isam::verify_index(name_key, report));
    EXPECT_NE(report.problem.find(c.problem), std::string::npos) << report.problem;
    if (c.at_leaf1) {
      EXPECT_EQ(report.node_pos, tree.leaf1);
    }
    if (c.at_leaf2) {
      EXPECT_EQ(report.node_pos, tree.leaf2);
    }
    if (c.at_root) {
      EXPECT_EQ(report.node_pos, tree.root);
    }
    EXPECT_EQ(report.slot, c.slot) << report.problem;
    if (t.data == tree.data) {
      EXPECT_TRUE(isam::verify_index(phone1_key, report)) << report.problem;
    }
    isam::close_all_files();
  }
}

// Damage that an operation meets: a stop through the fatal path, never a
// loop or a read outside a node.
TEST_F(IndexDamageTest, OperationsStopOnDamage) {
  struct Case {
    const char* what;
    std::function<void(Tree&)> damage;
    int fatal;
    bool add;  // add_key, else find_key
  };
  auto set32 = [](Bytes& b, std::size_t at, std::uint32_t v) { isam::store_u32(b.data() + at, v); };
  const std::vector<Case> cases = {
      {"right link back to itself", [&](Tree& t) {
         set32(t.index, t.leaf2, t.leaf2);
         for (int i = 0; i < 26; ++i) t.index[high_at(t.leaf2) + static_cast<std::size_t>(i)] = 0;
       }, 251, false},
      // Found by fuzzing: a header that claims many nodes no longer lets a
      // ring of two links be walked as many times. (The file holds what the
      // header claims: an end past the file's size is refused at open.)
      {"right link back to itself under a header claiming forty thousand nodes", [&](Tree& t) {
         set32(t.index, t.leaf2, t.leaf2);
         for (int i = 0; i < 26; ++i) t.index[high_at(t.leaf2) + static_cast<std::size_t>(i)] = 0;
         set32(t.index, 28, 512u + 512u * 40000u - 1u);  // logical_end
         set32(t.index, 32, 512u + 512u * 40000u - 1u);  // physical_end
         t.index.resize(512u + 512u * 40000u);
       }, 251, false},
      {"slot count beyond the node", [](Tree& t) { isam::store_u16(t.index.data() + t.leaf2 + 8, 200); }, 250, false},
      {"used bytes unlike the slot count", [](Tree& t) { isam::store_u16(t.index.data() + t.leaf2 + 10, 31); }, 250, true},
      {"negative slot count", [](Tree& t) { isam::store_u16(t.index.data() + t.leaf2 + 8, 0xFFFF); }, 250, false},
      {"child past the logical end", [&](Tree& t) { set32(t.index, entry_at(t.root, 2), 512u * 200); }, 252, false},
      {"child off the node grid", [&](Tree& t) { set32(t.index, entry_at(t.root, 2), 1000); }, 252, true},
      {"child position 0", [&](Tree& t) { set32(t.index, entry_at(t.root, 2), 0); }, 215, false},
      {"child position 0 on insertion", [&](Tree& t) { set32(t.index, entry_at(t.root, 2), 0); }, 219, true},
      {"node of another member", [](Tree& t) { t.index[t.leaf2 + 13] = 2; }, 231, false},
      {"leaf flag 2", [](Tree& t) { t.index[t.leaf2 + 12] = 2; }, 250, false},
      {"non-leaf node without entries", [](Tree& t) {
         isam::store_u16(t.index.data() + t.root + 8, 0);
         isam::store_u16(t.index.data() + t.root + 10, 0);
       }, 214, false},
      {"right link 0 beyond the high key", [&](Tree& t) {
         for (int i = 0; i < 26; ++i) t.index[high_at(t.leaf2) + static_cast<std::size_t>(i)] = 0;
       }, 237, false},
      {"unknown key type", [](Tree& t) { t.index[17] = 5; }, 210, false},
  };
  const UserRecord probe = numbered_user(15);  // lives in the second leaf
  const UserRecord fresh = numbered_user(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t = tree;
    c.damage(t);
    write_bytes("ZKUSER.IDX", t.index);
    auto child = run_in_child([&] {
      open_sets();
      if (c.add) {
        isam::add_key(name_key, fresh.data(), 174);
      } else {
        isam::find_key(name_key, probe.data());
      }
      std::printf("[no stop]");
    });
    EXPECT_EQ(child.exit_status, 2) << child.output;
    EXPECT_EQ(child.output, fatal_text(c.fatal));
    // The stop comes on the way down, before anything is changed.
    EXPECT_EQ(file_bytes("ZKUSER.IDX"), t.index);
  }
}

// A root off the node grid (inside the header area, or past the logical
// end) is refused at open with 13, before any operation can meet it, and
// nothing is written.
TEST_F(IndexDamageTest, RootOffTheGridIsRefusedAtOpen) {
  for (std::uint32_t root : {64u, 1000u, 512u * 200}) {
    SCOPED_TRACE(root);
    Tree t = tree;
    isam::store_u32(t.index.data() + 64 + 40, root);  // the first-number index's root
    write_bytes("ZKUSER.IDX", t.index);
    ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
    auto user = user_file_def();
    EXPECT_EQ(isam::open_file_set(user), 13);
    EXPECT_EQ(isam::isam_file, 2);
    EXPECT_EQ(isam::inspect_file_set(user), 13);
    isam::close_all_files();
    EXPECT_EQ(file_bytes("ZKUSER.IDX"), t.index);
  }
}

// A node whose read fails is not held by any buffer afterwards: once the
// file can be read again, the node is read again.
TEST_F(IndexDamageTest, FailedNodeReadIsNotRemembered) {
  open_sets();
  const UserRecord probe = numbered_user(15);
  UserRecord got{};
  dos::fault::arm(dos::fault::Call::read, 1, dos::fault::Failure::io_error);  // the root's read
  EXPECT_EQ(isam::fetch_equal(name_key, probe.data(), got.data()), 36);
  dos::fault::disarm();
  EXPECT_EQ(isam::isam_file, name_key);
  for (std::int16_t i = 0; i < isam::pool_size(); ++i) EXPECT_NE(isam::pool_buffer(i).file_no, name_key);
  EXPECT_EQ(isam::fetch_equal(name_key, probe.data(), got.data()), 0);
  EXPECT_EQ(got, probe);
}

// A descent that comes back to the root through a child pointer meets a
// tenth non-leaf level before it runs out of nodes to visit.
TEST(IndexDepth, DescentLoopsStopAtTheDepthLimit) {
  testing_support::ScratchDir dir;
  Tree t = build(200);
  ASSERT_GT(t.index.size(), 512u * 20);
  isam::store_u32(t.index.data() + entry_at(t.root, 1), t.root);  // the first child is the root itself
  write_bytes("ZKUSER.IDX", t.index);
  const UserRecord first = numbered_user(1);
  auto child = run_in_child([&] {
    open_sets();
    isam::find_key(name_key, first.data());
  });
  EXPECT_EQ(child.output, fatal_text(253));
  child = run_in_child([&] {
    open_sets();
    isam::delete_key(name_key, first.data(), 174);
  });
  EXPECT_EQ(child.output, fatal_text(253));
  child = run_in_child([&] {
    open_sets();
    UserRecord r = numbered_user(0);
    isam::add_key(name_key, r.data(), 174);
  });
  EXPECT_EQ(child.output, fatal_text(240));
  EXPECT_EQ(child.exit_status, 2);
}

// Random damage anywhere in an index file: every operation either answers,
// refuses, or stops through the fatal path; none loops (an alarm would end
// the child) or strays outside a buffer (the sanitised build would end it).
TEST(RandomDamage, OperationsAnswerRefuseOrStop) {
  testing_support::ScratchDir dir;
  const Tree t = build(120);
  std::mt19937 rng(7);
  const int cases = 300;
  for (int c = 0; c < cases; ++c) {
    Bytes damaged = t.index;
    const int flips = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int f = 0; f < flips; ++f) {
      std::size_t at = std::uniform_int_distribution<std::size_t>(c % 10 == 0 ? 0 : 512, damaged.size() - 1)(rng);
      damaged[at] = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
    write_bytes("ZKUSER.IDX", damaged);
    write_bytes("ZKUSER.DAT", t.data);
    auto child = run_in_child([] {
      ::alarm(10);
      if (isam::init_isam(3, 7, 4) != 0) std::_Exit(3);
      auto user = user_file_def();
      if (isam::open_file_set(user) != 0) std::_Exit(0);  // refused at open
      isam::VerifyReport report;
      for (std::int16_t k : {name_key, phone1_key, phone2_key}) isam::verify_index(k, report);
      UserRecord got{};
      for (int i = 1; i <= 130; ++i) {
        UserRecord r = numbered_user(i);
        isam::fetch_equal(name_key, r.data(), got.data());
        isam::fetch_equal(phone2_key, r.data() + 40, got.data());
        if (i % 3 == 0) isam::add_record(user_file, numbered_user(i + 500).data());
        if (i % 5 == 0) isam::delete_key(phone1_key, r.data() + 26, 174u + 58u * static_cast<unsigned>(i - 1));
      }
      isam::close_all_files();
      std::_Exit(0);
    });
    ASSERT_TRUE(child.exit_status == 0 || child.exit_status == 2) << "case " << c << " status " << child.exit_status << child.output;
    if (child.exit_status == 2) {
      ASSERT_EQ(child.output.rfind("\nISAM fatal error #2", 0), 0u) << child.output;
    }
  }
}

// A fatal stop leaves the changed files unclosed: the next open refuses them.
TEST(FatalStop, LeavesTheUpdateFlagAndTheNextOpenRefuses) {
  testing_support::ScratchDir dir;
  auto child = run_in_child([] {
    isam::init_isam(6, 7, 4);
    auto user = user_file_def();
    isam::create_file_set(user);
    isam::add_record(user_file, numbered_user(1).data());
    isam::fatal_error(222);
  });
  EXPECT_EQ(child.exit_status, 2);
  EXPECT_EQ(child.output, fatal_text(222));
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  auto user = user_file_def();
  EXPECT_EQ(isam::open_file_set(user), 14);
  EXPECT_EQ(isam::isam_file, 1);
  isam::close_all_files();
}

}  // namespace
