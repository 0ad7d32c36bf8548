/*
 * Tests of the record level through the builder's user file and its three indexes, whose keys lie
 * at offsets 0, 26 and 40 of a record. Each fixture test creates the two builder sets in a scratch
 * directory and closes every file afterwards; open_builder_sets(false) reopens them, user set
 * first. The tests cover adds and fetches by each key, refused adds that must leave the indexes
 * byte for byte as they were and the slot at the head of the free chain, a fetch of a freed
 * record, and null keys. A randomized run is checked against a model, and checked again after a
 * close and reopen.
 */
#include "isam/record_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/key_update.h"
#include "isam/node_search.h"
#include "isam/record_storage.h"
#include "isam/test_support.h"
#include "platform/dos/test_dir.h"

using namespace isam_test;

namespace {

// Always twelve characters. Area 200 to 899 comes from n % 700, line number from n % 10000; e.g. n
// = 1234 gives 200 + 534, so "734-555-1234".
std::string phone_of(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%03d-555-%04d", 200 + n % 700, n % 10000);
  return text;
}

// The ScratchDir member is built before SetUp and destroyed after TearDown. Files are therefore
// created inside it and closed before it goes.
class RecordOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { open_builder_sets(true); }
  void TearDown() override { isam::close_all_files(); }
  // Creation makes lok then user; reopening opens user then lok. Only the buffer count varies; 7
  // and 4 are passed to init_isam unchanged.
  void open_builder_sets(bool create, std::int16_t buffers = 6) {
    ASSERT_EQ(isam::init_isam(buffers, 7, 4), 0);
    auto lok = dummylok_def();
    auto user = user_file_def();
    if (create) {
      ASSERT_EQ(isam::create_file_set(lok), 0);
      ASSERT_EQ(isam::create_file_set(user), 0);
    } else {
      ASSERT_EQ(isam::open_file_set(user), 0);
      ASSERT_EQ(isam::open_file_set(lok), 0);
    }
  }
  // Reads the in-memory header, so it shows counts changed since the last close.
  static std::uint32_t count(std::int16_t k) { return isam::lookup_file(k)->header.entry_count; }
  testing_support::ScratchDir dir;
};

TEST_F(RecordOpsTest, AddAndFetchByEveryKey) {
  UserRecord a = make_user("ALICE SMITH", "303-555-0101", "303-555-0102");
  ASSERT_EQ(isam::add_record(user_file, a.data()), 0);
  EXPECT_EQ(isam::isam_error, 0);
  UserRecord got{};
  for (std::int16_t k : {name_key, phone1_key, phone2_key}) {
    // Any value other than 0 will do; seeing 0 afterwards proves a successful fetch resets
    // isam_file.
    isam::isam_file = 77;
    const std::uint8_t* key = a.data() + (k == name_key ? 0 : k == phone1_key ? 26 : 40);
    ASSERT_EQ(isam::fetch_equal(k, key, got.data()), 0);
    EXPECT_EQ(got, a);
    EXPECT_EQ(isam::isam_file, 0);
  }
  // Each phone index is separate, so one number in both fields is a key in each index and nothing
  // is refused.
  UserRecord b = make_user("BOB", "303-555-0199", "303-555-0199");  // equal numbers do not collide
  ASSERT_EQ(isam::add_record(user_file, b.data()), 0);
  // An absent number gives 101, and isam_file names the index searched.
  EXPECT_EQ(isam::fetch_equal(phone1_key, make_user("", "999-555-0000", "").data() + 26, got.data()), 101);
  EXPECT_EQ(isam::isam_file, phone1_key);
  // An index is an open file but not a data file, so add_record's type check refuses it with 48.
  EXPECT_EQ(isam::add_record(name_key, a.data()), 48);
  EXPECT_EQ(isam::isam_file, name_key);
  // No open file is numbered 7, so lookup_file fails and add_record passes on that file_error, 26.
  EXPECT_EQ(isam::add_record(7, a.data()), 26);
  EXPECT_EQ(isam::isam_file, 7);
}

// A refusal at the second or third index: the keys already entered are taken
// out last in first out, the indexes are as before to the byte, and the slot
// heads the free chain, where the next add finds it.
TEST_F(RecordOpsTest, RefusedAddIsAllOrNothing) {
  for (int i = 0; i < 5; ++i) {
    UserRecord r = make_user("USER " + std::to_string(i), phone_of(i), phone_of(100 + i));
    ASSERT_EQ(isam::add_record(user_file, r.data()), 0);
  }
  // The closed index file is the baseline each refused add is compared with.
  ASSERT_EQ(isam::close_all_files(), 0);
  const auto index_before = file_bytes("ZKUSER.IDX");
  struct Case {
    const char* what;
    UserRecord record;
    std::int16_t refused_by;
  };
  // Each case repeats one key of a stored user: user 3's name, user 2's first number, user 4's
  // second number (100 + 4). The refusal therefore lands at the first, second and third index in
  // turn.
  const std::vector<Case> cases = {
      {"name", make_user("USER 3", phone_of(50), phone_of(51)), name_key},
      {"first number", make_user("NEW ONE", phone_of(2), phone_of(52)), phone1_key},
      {"second number", make_user("NEW TWO", phone_of(53), phone_of(104)), phone2_key},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_builder_sets(false);
    const std::uint32_t serial = isam::lookup_file(user_file)->header.serial_number;
    EXPECT_EQ(isam::add_record(user_file, c.record.data()), 2);
    EXPECT_EQ(isam::isam_error, 2);
    EXPECT_EQ(isam::isam_file, c.refused_by);
    const isam::FileHeader& data = isam::lookup_file(user_file)->header;
    EXPECT_EQ(data.entry_count, 5u);
    // take_slot raises the serial before handing out a slot, and undoing the add does not lower
    // it.
    EXPECT_EQ(data.serial_number, serial + 1);
    const isam::RecordPos slot = data.free_head;
    // A 174-byte header area is followed by 58-byte records. The five stored records fill the
    // first five slots, so the sixth starts at 174 + 290 = 464; release_record put it at the head
    // of the free chain.
    EXPECT_EQ(slot, 174u + 5 * 58);
    for (std::int16_t k : {name_key, phone1_key, phone2_key}) EXPECT_EQ(count(k), 5u);
    // A second refusal takes the same slot again.
    EXPECT_EQ(isam::add_record(user_file, c.record.data()), 2);
    EXPECT_EQ(isam::lookup_file(user_file)->header.free_head, slot);
    ASSERT_EQ(isam::close_all_files(), 0);
    // For the name case no key was ever entered, since undo_add ran with done = 0. The other cases
    // removed their entered keys, and every case must match the baseline.
    EXPECT_EQ(file_bytes("ZKUSER.IDX"), index_before);
  }
  open_builder_sets(false);
  UserRecord ok = make_user("NEW THREE", phone_of(60), phone_of(61));
  ASSERT_EQ(isam::add_record(user_file, ok.data()), 0);
  UserRecord got{};
  ASSERT_EQ(isam::fetch_equal(name_key, ok.data(), got.data()), 0);
  // The free slot's chain link was 0, so taking it empties the chain.
  EXPECT_EQ(isam::find_key(name_key, ok.data()), 174u + 5 * 58);  // the slot the refusals used
  EXPECT_EQ(isam::lookup_file(user_file)->header.free_head, 0u);
}

TEST_F(RecordOpsTest, FetchOfAFreedRecordIs114) {
  UserRecord a = make_user("GONE", phone_of(1), phone_of(2));
  ASSERT_EQ(isam::add_record(user_file, a.data()), 0);
  // 174 is the first slot. Only its delete mark is written, and all three keys still point at it.
  ASSERT_EQ(isam::release_record(user_file, 174), 0);
  UserRecord got{};
  // find_key succeeds, but the record read starts with the delete mark, so fetch_equal reports 114
  // against the data file.
  EXPECT_EQ(isam::fetch_equal(name_key, a.data(), got.data()), 114);
  EXPECT_EQ(isam::isam_file, user_file);
}

TEST(NullKeys, AllPadKeysAreNeitherEnteredNorRemoved) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  static const isam::KeySegmentDef a_seg[1] = {{0, 4, 0}};
  static const isam::KeySegmentDef b_seg[1] = {{4, 4, 0}};
  // The two index definitions differ only in their fourth value; the build_key results below show
  // that only the first treats an all-blank key as null.
  static const isam::IsamIndexDef indexes[2] = {{4, 0, 0, 1, ' ', 1, a_seg, "a"}, {4, 0, 0, 0, ' ', 1, b_seg, "b"}};
  isam::IsamFileDef def{"nulls", 0, 16, 0, 2, 2, 0, 2, indexes, "f", "l", -1};
  ASSERT_EQ(isam::create_file_set(def), 0);
  std::uint8_t rec[16] = {' ', ' ', ' ', ' ', 'b', 'b', 'b', 'b'};
  std::uint8_t key[4];
  // Bytes 0 to 3 are all blanks, the pad character, so the first key is null and has length 0.
  EXPECT_EQ(isam::build_key(1, rec, key), 0);
  EXPECT_EQ(isam::build_key(2, rec, key), 4);
  ASSERT_EQ(isam::add_record(0, rec), 0);
  EXPECT_EQ(isam::lookup_file(1)->header.entry_count, 0u);
  EXPECT_EQ(isam::lookup_file(2)->header.entry_count, 1u);
  // Refused at the second index: the blank first key is not removed either.
  EXPECT_EQ(isam::add_record(0, rec), 2);
  EXPECT_EQ(isam::isam_file, 2);
  // A NUL is not a pad character: that key is entered.
  std::uint8_t rec2[16] = {' ', ' ', ' ', 0, 'c', 'c', 'c', 'c'};
  EXPECT_EQ(isam::build_key(1, rec2, key), 4);
  ASSERT_EQ(isam::add_record(0, rec2), 0);
  EXPECT_EQ(isam::lookup_file(1)->header.entry_count, 1u);
  isam::close_all_files();
}

// Many adds with the builder's three indexes, new users mixed with repeats in
// each index, with fetches and removals, against a model of what each index
// holds; then the verifier, a close and a reopen, and the same answers.
class ModelTest : public ::testing::TestWithParam<int> {};

TEST_P(ModelTest, ManagerAgreesWithTheModel) {
  const std::int16_t buffers = static_cast<std::int16_t>(GetParam());
  // Each pool size gets its own seed. ZK_SEED overrides it to replay a failing run.
  unsigned seed = 20261212u + static_cast<unsigned>(buffers);
  if (const char* s = std::getenv("ZK_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (set ZK_SEED to repeat), " << buffers << " buffers");
  std::mt19937 rng(seed);
  testing_support::ScratchDir dir;
  struct Closer {
    ~Closer() { isam::close_all_files(); }
  } closer;
  ASSERT_EQ(isam::init_isam(buffers, 7, 4), 0);
  auto lok = dummylok_def();
  auto user = user_file_def();
  ASSERT_EQ(isam::create_file_set(lok), 0);
  ASSERT_EQ(isam::create_file_set(user), 0);

  // Refusals are predicted in add_keys' order: name, first number, second number, the first
  // existing key wins.
  std::map<std::string, UserRecord> by_key[3];  // the key bytes of each index -> the record
  std::vector<UserRecord> stored;
  const int offsets[3] = {0, 26, 40};
  const int lengths[3] = {26, 14, 14};
  auto key_of = [&](const UserRecord& r, int i) {
    return std::string(reinterpret_cast<const char*>(r.data()) + offsets[i], static_cast<std::size_t>(lengths[i]));
  };
  auto random_user = [&] {
    std::uniform_int_distribution<int> names(0, 7999), phones(0, 29999);
    return make_user("USER " + std::to_string(names(rng)), phone_of(phones(rng)), phone_of(phones(rng)));
  };
  auto check_fetch = [&](int i, const std::string& key) {
    UserRecord got{};
    auto k = static_cast<std::int16_t>(name_key + i);
    std::int16_t code = isam::fetch_equal(k, reinterpret_cast<const std::uint8_t*>(key.data()), got.data());
    auto it = by_key[i].find(key);
    if (it == by_key[i].end()) {
      ASSERT_EQ(code, 101);
      ASSERT_EQ(isam::isam_file, k);
    } else {
      ASSERT_EQ(code, 0);
      ASSERT_EQ(got, it->second);
    }
  };

  const int steps = 20000;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    int what = std::uniform_int_distribution<int>(0, 99)(rng);
    if (what < 70) {
      UserRecord r = random_user();
      // About one add in ten copies one field of a stored user, index what % 3, so repeats occur
      // in every index.
      if (!stored.empty() && what < 10) {  // a repeat of a stored user's name or number
        const UserRecord& old = stored[std::uniform_int_distribution<std::size_t>(0, stored.size() - 1)(rng)];
        int i = what % 3;
        std::copy(old.begin() + offsets[i], old.begin() + offsets[i] + lengths[i], r.begin() + offsets[i]);
      }
      int refused = -1;
      for (int i = 0; i < 3 && refused < 0; ++i)
        if (by_key[i].count(key_of(r, i))) refused = i;
      std::int16_t code = isam::add_record(user_file, r.data());
      if (refused >= 0) {
        ASSERT_EQ(code, 2);
        ASSERT_EQ(isam::isam_file, name_key + refused);
      } else {
        ASSERT_EQ(code, 0);
        for (int i = 0; i < 3; ++i) by_key[i][key_of(r, i)] = r;
        stored.push_back(r);
      }
    } else if (what < 90) {
      int i = what % 3;
      // An odd `what`, or an empty store, fetches a random key, usually absent; otherwise a stored
      // user's key.
      std::string key = stored.empty() || what % 2 ? key_of(random_user(), i)
                                                   : key_of(stored[std::uniform_int_distribution<std::size_t>(0, stored.size() - 1)(rng)], i);
      check_fetch(i, key);
    } else if (!stored.empty()) {
      // Remove a user: its keys from every index, then its slot.
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, stored.size() - 1)(rng);
      UserRecord r = stored[at];
      isam::RecordPos pos = isam::find_key(name_key, r.data());
      ASSERT_NE(pos, 0u);
      for (int i = 0; i < 3; ++i) {
        std::string key = key_of(r, i);
        // A right key with a wrong position is refused with 3. The true position succeeds, and a
        // repeat gives 4 because the key is gone.
        ASSERT_EQ(isam::delete_key(static_cast<std::int16_t>(name_key + i), reinterpret_cast<const std::uint8_t*>(key.data()), pos + 1), 3);
        ASSERT_EQ(isam::delete_key(static_cast<std::int16_t>(name_key + i), reinterpret_cast<const std::uint8_t*>(key.data()), pos), 0);
        ASSERT_EQ(isam::delete_key(static_cast<std::int16_t>(name_key + i), reinterpret_cast<const std::uint8_t*>(key.data()), pos), 4);
        by_key[i].erase(key);
      }
      // The slot is given back only after no index points at it.
      ASSERT_EQ(isam::release_record(user_file, pos), 0);
      stored.erase(stored.begin() + static_cast<long>(at));
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(isam::lookup_file(static_cast<std::int16_t>(name_key + i))->header.entry_count, by_key[i].size());
    ASSERT_EQ(isam::lookup_file(user_file)->header.entry_count, stored.size());
  }
  // Also shows removals did not empty the store.
  ASSERT_GT(stored.size(), 4000u);  // deep enough for non-leaf splits in every index

  auto check_everything = [&] {
    isam::VerifyReport report;
    for (std::int16_t k : {name_key, phone1_key, phone2_key})
      ASSERT_TRUE(isam::verify_index(k, report)) << "index " << k << ": " << report.problem << " at node " << report.node_pos << " slot " << report.slot;
    for (const UserRecord& r : stored)
      for (int i = 0; i < 3; ++i) check_fetch(i, key_of(r, i));
    for (int n = 0; n < 200; ++n) check_fetch(n % 3, key_of(random_user(), n % 3));
  };
  check_everything();
  // Closing, reinitializing and reopening makes the second check read everything from the files
  // rather than from memory.
  ASSERT_EQ(isam::close_all_files(), 0);
  ASSERT_EQ(isam::init_isam(buffers, 7, 4), 0);
  ASSERT_EQ(isam::open_file_set(user), 0);
  ASSERT_EQ(isam::open_file_set(lok), 0);
  check_everything();
  ASSERT_EQ(isam::close_all_files(), 0);
}

// Three buffers forces more node reads and evictions than six over the same sequence of calls.
INSTANTIATE_TEST_SUITE_P(Pools, ModelTest, ::testing::Values(6, 3));

}  // namespace
