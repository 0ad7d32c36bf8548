/*
 * Tests for creating, opening and closing file sets and for init_isam's limits, checking both
 * return codes and the exact bytes left on disk. expect_header compares every byte of a 64-byte
 * header: data_header and index_header give the expected fields, and with changes some of them.
 * Each test works in a fresh scratch directory. Because a second init_isam is refused with 125
 * while the manager is set up, TearDown and the table loop call close_all_files, which releases
 * the manager before the next init. A few tests set a file's handle or update flag by hand to
 * force close_all_files down its failure paths.
 */
#include "isam/file_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "isam/definitions.h"
#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/key_update.h"
#include "isam/record_storage.h"
#include "isam/test_support.h"
#include "platform/dos/test_dir.h"

namespace fs = std::filesystem;
using namespace isam_test;

namespace {

// One expected header field: a name used in failure messages, its byte offset within the 64-byte
// header, its width and its expected value.
struct Field {
  const char* name;
  int offset;
  int width;  // 1, 2 or 4 bytes
  std::uint32_t value;
};

// Every byte of the 64-byte header at `base`: the named fields, and zeros in
// the reserved bytes.
void expect_header(const std::vector<std::uint8_t>& b, std::size_t base, const std::vector<Field>& fields,
                   const std::string& what) {
  // Marks the bytes that some field claims, so that every byte left unmarked must be zero.
  std::vector<bool> covered(64, false);
  for (const Field& f : fields) {
    // A width of 1 reads the raw byte. Any width other than 1 or 2 is read as four bytes.
    std::uint32_t got = f.width == 1 ? b.at(base + f.offset)
                        : f.width == 2 ? u16_at(b, base + f.offset)
                                       : u32_at(b, base + f.offset);
    EXPECT_EQ(got, f.value) << what << " field " << f.name;
    for (int i = 0; i < f.width; ++i) covered[static_cast<std::size_t>(f.offset + i)] = true;
  }
  for (int i = 0; i < 64; ++i)
    if (!covered[static_cast<std::size_t>(i)]) {
      EXPECT_EQ(b.at(base + i), 0) << what << " reserved byte " << i;
    }
}

// A data file header has node size 0, file type 0, duplicates 1 and every index field zero.
// Logical and physical end both take `end`, the offset of the file's last byte, so a 128-byte file
// passes 127.
std::vector<Field> data_header(std::uint16_t record_length, std::uint16_t extension, std::uint16_t mode,
                               std::uint32_t end) {
  return {{"version", 0, 2, 0x61}, {"node_size", 2, 2, 0}, {"record_length", 4, 2, record_length},
          {"extension_size", 6, 2, extension}, {"file_mode", 8, 2, mode}, {"file_type", 10, 2, 0},
          {"update_flag", 16, 1, 0}, {"key_type", 17, 1, 0}, {"duplicates", 18, 1, 1},
          {"entry_count", 20, 4, 0}, {"free_head", 24, 4, 0}, {"logical_end", 28, 4, end},
          {"physical_end", 32, 4, end}, {"serial_number", 36, 4, 0}, {"root_node", 40, 4, 0},
          {"leaf_limit", 50, 2, 0}, {"node_capacity", 52, 2, 0}, {"leaf_max", 54, 2, 0},
          {"branch_max", 56, 2, 0}, {"key_length", 58, 2, 0}, {"member_count", 60, 2, 0},
          {"member_number", 62, 2, 0}};
}

// An index header always has 512-byte nodes, a node capacity of 498 and file type 1, and leaf_max
// and branch_max share the same `max`. Member headers are called with 0xFFFF and 0xFFFFFFFF in
// their extension, mode, end and member count fields.
std::vector<Field> index_header(std::uint16_t key_length, std::uint16_t leaf_limit, std::uint16_t max,
                                std::uint16_t extension, std::uint16_t mode, std::uint32_t end,
                                std::uint16_t members, std::uint16_t member_number) {
  return {{"version", 0, 2, 0x61}, {"node_size", 2, 2, 512}, {"record_length", 4, 2, 0},
          {"extension_size", 6, 2, extension}, {"file_mode", 8, 2, mode}, {"file_type", 10, 2, 1},
          {"update_flag", 16, 1, 0}, {"key_type", 17, 1, 0}, {"duplicates", 18, 1, 0},
          {"entry_count", 20, 4, 0}, {"free_head", 24, 4, 0}, {"logical_end", 28, 4, end},
          {"physical_end", 32, 4, end}, {"serial_number", 36, 4, 0}, {"root_node", 40, 4, 0},
          {"leaf_limit", 50, 2, leaf_limit}, {"node_capacity", 52, 2, 498}, {"leaf_max", 54, 2, max},
          {"branch_max", 56, 2, max}, {"key_length", 58, 2, key_length}, {"member_count", 60, 2, members},
          {"member_number", 62, 2, member_number}};
}

// `fields` with the named ones given other values.
std::vector<Field> with(std::vector<Field> fields, const std::vector<std::pair<std::string, std::uint32_t>>& values) {
  // A name that matches no field fails the test instead of leaving the list silently unchanged.
  for (const auto& [name, value] : values) {
    auto f = std::find_if(fields.begin(), fields.end(), [&](const Field& x) { return x.name == name; });
    EXPECT_NE(f, fields.end()) << name;
    if (f != fields.end()) f->value = value;
  }
  return fields;
}

// Only dummylok's stored mode varies: it is 2 after create and 3 once an open has rewritten it.
// The host header's member_count of 2 is the user set's three indexes less one, which is the count
// open_set checks. The members follow at offsets 64 and 128 with member numbers 1 and 2.
void expect_builder_files(std::uint16_t dummylok_mode) {
  auto dat = file_bytes("ZKUSER.DAT");
  ASSERT_EQ(dat.size(), 174u);
  expect_header(dat, 0, data_header(58, 512, 2, 173), "zkuser.dat");
  for (std::size_t i = 64; i < dat.size(); ++i) EXPECT_EQ(dat[i], 0) << "zkuser.dat byte " << i;

  auto lok = file_bytes("DUMMYLOK.DAT");
  ASSERT_EQ(lok.size(), 128u);
  expect_header(lok, 0, data_header(128, 0, dummylok_mode, 127), "dummylok.dat");
  for (std::size_t i = 64; i < lok.size(); ++i) EXPECT_EQ(lok[i], 0) << "dummylok.dat byte " << i;

  auto idx = file_bytes("ZKUSER.IDX");
  ASSERT_EQ(idx.size(), 512u);
  expect_header(idx, 0, index_header(26, 454, 16, 512, 2, 511, 2, 0), "name index (host)");
  expect_header(idx, 64, index_header(14, 472, 27, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 1), "phone1 member");
  expect_header(idx, 128, index_header(14, 472, 27, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 2), "phone2 member");
  for (std::size_t i = 192; i < idx.size(); ++i) EXPECT_EQ(idx[i], 0) << "zkuser.idx byte " << i;
}

// Leaves the user set on disk but not open, with the manager initialised again, which is the state
// the table's open cases expect from prepare.
void make_user_files_and_restart_fn() {
  auto d = user_file_def();
  ASSERT_EQ(isam::create_file_set(d), 0);
  isam::close_all_files();
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
}

class FileSetTest : public ::testing::Test {
 protected:
  // Releasing the manager here keeps the next test's init_isam from being refused.
  void TearDown() override { isam::close_all_files(); }
  testing_support::ScratchDir dir;
};

TEST_F(FileSetTest, BuilderSetsAreCreatedClosedAndReopenedToTheByte) {
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  auto lok = dummylok_def();
  auto user = user_file_def();
  ASSERT_EQ(isam::create_file_set(lok), 0);
  EXPECT_EQ(lok.assigned_number, 0);
  ASSERT_EQ(isam::create_file_set(user), 0) << isam::isam_error << " on " << isam::isam_file;
  EXPECT_EQ(user.assigned_number, 1);
  // dummylok has no indexes and takes number 0 alone. The user set takes 1 to 4: data file 1,
  // index host 2 and members 3 and 4.
  for (std::int16_t k = 0; k <= 4; ++k) EXPECT_NE(isam::lookup_file(k), nullptr) << k;
  EXPECT_EQ(isam::lookup_file(5), nullptr);
  EXPECT_EQ(isam::data_file_keys(1).key_numbers[0], 2);
  EXPECT_EQ(isam::data_file_keys(1).key_numbers[2], 4);
  // The list ends with -1 after the three key numbers, since three indexes is fewer than
  // max_indexes.
  EXPECT_EQ(isam::data_file_keys(1).key_numbers[3], -1);
  EXPECT_EQ(isam::data_file_keys(0).key_numbers[0], -1);
  EXPECT_EQ(isam::close_all_files(), 0);
  EXPECT_EQ(isam::lookup_file(0), nullptr);
  // Once the manager is released, the lookup leaves not_initialised in file_error.
  EXPECT_EQ(isam::file_error, isam::error::not_initialised);
  expect_builder_files(2);

  // The builder's open order: the user set, then dummylok, whose stored mode
  // 2 differs from the 3 asked and is rewritten at once.
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  ASSERT_EQ(isam::open_file_set(user), 0) << isam::isam_error << " on " << isam::isam_file;
  ASSERT_EQ(isam::open_file_set(lok), 0) << isam::isam_error << " on " << isam::isam_file;
  // Offset 8 is file_mode in the data header.
  EXPECT_EQ(u16_at(file_bytes("DUMMYLOK.DAT"), 8), 3);
  EXPECT_EQ(isam::close_all_files(), 0);
  expect_builder_files(3);

  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  ASSERT_EQ(isam::open_file_set(user), 0);
  ASSERT_EQ(isam::open_file_set(lok), 0);
  EXPECT_EQ(isam::close_all_files(), 0);
  expect_builder_files(3);
}

// Gives each i its own name and phone keys, for example "USER 03", "303-555-0003" and
// "720-555-0003".
UserRecord used_user(int i) {
  char name[16], p1[16], p2[16];
  std::snprintf(name, sizeof name, "USER %02d", i);
  std::snprintf(p1, sizeof p1, "303-555-%04d", i);
  std::snprintf(p2, sizeof p2, "720-555-%04d", i);
  return make_user(name, p1, p2);
}

// Takes user i out as a caller that deletes records would: its three keys,
// then its slot, the i-th handed out.
void remove_user(int i) {
  const UserRecord r = used_user(i);
  // Slots are handed out in order from 174, each 58 bytes long: slot 3 is at 174 + 2 × 58 = 290,
  // and slot 7 is at 522.
  const isam::RecordPos pos = 174u + 58u * static_cast<unsigned>(i - 1);
  // The key offsets 0, 26 and 40 follow the 26-byte name key and the two 14-byte phone keys.
  for (auto [key, offset] : {std::pair{name_key, 0}, std::pair{phone1_key, 26}, std::pair{phone2_key, 40}})
    ASSERT_EQ(isam::delete_key(key, r.data() + offset, pos), 0) << i << " key " << key;
  ASSERT_EQ(isam::release_record(user_file, pos), 0) << i;
}

// Every header field of a database that has been used, as the door reads it
// after a clean close: counters, chain head, ends, serial number and roots
// all away from zero, so that none of them can be stored in another byte
// order unnoticed.
TEST_F(FileSetTest, UsedDatabaseHeadersToTheByte) {
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  auto user = user_file_def();
  ASSERT_EQ(isam::create_file_set(user), 0);
  // Roots as made: name 512, phone1 1024, phone2 1536; the 16th name splits
  // the name leaf: the new leaf at 2048, the new root at 2560.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(isam::add_record(user_file, used_user(i).data()), 0) << i;
  // Refused by its second number: its slot (the 21st, 1334) goes back to the
  // chain, its serial number stays used, its first two keys are taken out.
  UserRecord refused = make_user("USER 99", "303-555-0099", "720-555-0004");
  // Its second phone number, 720-555-0004, repeats user 4's, so the phone2 index refuses it.
  ASSERT_EQ(isam::add_record(user_file, refused.data()), isam::error::key_exists);
  ASSERT_EQ(isam::isam_file, phone2_key);
  remove_user(3);  // slot 290
  remove_user(7);  // slot 522; the chain is now 522, 290, 1334
  ASSERT_EQ(isam::close_all_files(), 0);

  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  ASSERT_EQ(isam::open_file_set(user), 0) << isam::isam_error;
  ASSERT_EQ(isam::add_record(user_file, used_user(21).data()), 0);  // takes 522 from the chain
  ASSERT_EQ(isam::close_all_files(), 0);

  // 21 slots handed out end at 173 + 21 x 58 = 1391; the filler runs in
  // 512-byte steps: to 511, 1023, then 1535 when slot 17 passed 1023.
  const auto dat = file_bytes("ZKUSER.DAT");
  ASSERT_EQ(dat.size(), 1536u);
  expect_header(dat, 0,
                with(data_header(58, 512, 2, 0), {{"entry_count", 19}, {"free_head", 290}, {"logical_end", 1391},
                                                  {"physical_end", 1535}, {"serial_number", 22}}),
                "zkuser.dat");
  for (std::size_t i = 64; i < 174; ++i) EXPECT_EQ(dat[i], 0) << "zkuser.dat byte " << i;
  // The rest of the chain on disk: 290 links to 1334, the end.
  EXPECT_EQ(dat[290], 0xFF);
  EXPECT_EQ(u32_at(dat, 291), 1334u);
  EXPECT_EQ(dat[1334], 0xFF);
  EXPECT_EQ(u32_at(dat, 1335), 0u);

  // Five nodes after the 512-byte header area, the last ending at 3071.
  const auto idx = file_bytes("ZKUSER.IDX");
  // 512 + 5 × 512 = 3072.
  ASSERT_EQ(idx.size(), 3072u);
  expect_header(idx, 0,
                with(index_header(26, 454, 16, 512, 2, 3071, 2, 0), {{"entry_count", 19}, {"root_node", 2560}}),
                "name index (host)");
  expect_header(idx, 64,
                with(index_header(14, 472, 27, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 1),
                     {{"entry_count", 19}, {"root_node", 1024}}),
                "phone1 member");
  expect_header(idx, 128,
                with(index_header(14, 472, 27, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF, 2),
                     {{"entry_count", 19}, {"root_node", 1536}}),
                "phone2 member");
  for (std::size_t i = 192; i < 512; ++i) EXPECT_EQ(idx[i], 0) << "zkuser.idx byte " << i;
}

TEST_F(FileSetTest, InitIsamLimits) {
  // files is the count asked of init_isam, code the expected result, and configured the file_count
  // the manager ends up with.
  struct Case {
    std::int16_t files;
    std::int16_t code;
    std::int16_t configured;
  };
  // 41 fails the over-40 check before anything is cleared, while 38 passes that check but fails
  // the over-37 one. Accepted counts get 3 extra numbers: 37 becomes 40, 7 becomes 10 and 0
  // becomes 3.
  for (Case c : {Case{38, 182, 0}, Case{41, 104, 0}, Case{37, 0, 40}, Case{7, 0, 10}, Case{0, 0, 3}}) {
    isam::isam_file = 99;
    EXPECT_EQ(isam::init_isam(6, c.files, 4), c.code) << c.files;
    EXPECT_EQ(isam::isam_error, c.code);
    if (c.code != 0) {
      // A refused init names file 0.
      EXPECT_EQ(isam::isam_file, 0);
    }
    EXPECT_EQ(isam::file_manager().file_count, c.configured) << c.files;
    isam::close_all_files();
  }
  // Two node buffers make init_file_manager fail, and its file_error of 11 is returned. Because
  // the manager stays uninitialised, the next init succeeds and the one after it is refused with
  // 125.
  EXPECT_EQ(isam::init_isam(2, 7, 4), 11);
  EXPECT_EQ(isam::init_isam(6, 7, 4), 0);
  EXPECT_EQ(isam::init_isam(6, 7, 4), 125);
  EXPECT_EQ(isam::isam_file, 0);
}

// With no manager, close_all_files does nothing but clear file_error.
TEST_F(FileSetTest, CloseAllFilesBeforeInitChangesNothing) {
  isam::file_error = 5;
  EXPECT_EQ(isam::close_all_files(), 0);
  EXPECT_EQ(isam::file_error, 0);
}

TEST_F(FileSetTest, LastConfiguredNumbersAreUsable) {
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  isam::IsamIndexDef one[1] = {user_indexes[0]};
  // With 7 asked, numbers 0 to 9 exist, and a set at 8 with one index uses 8 and 9.
  isam::IsamFileDef def{"last", 8, 58, 0, 2, 1, 0, 2, one, "a", "b", -1};
  EXPECT_EQ(isam::create_file_set(def), 0);
  EXPECT_NE(isam::lookup_file(9), nullptr);
  // One more index would need number 10, which does not exist.
  isam::IsamFileDef beyond{"beyond", 8, 58, 0, 2, 2, 0, 2, user_indexes, "a", "b", -1};
  // Two indexes would need numbers 8 to 10. Since 10 is not below file_count, the set is refused
  // before any file is made.
  EXPECT_EQ(isam::create_file_set(beyond), 22);
  EXPECT_FALSE(fs::exists("BEYOND.DAT"));
}

TEST_F(FileSetTest, IndexCountZeroNeedsOneNumber) {
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  isam::IsamFileDef def = dummylok_def();
  def.data_file_number = 9;
  // With no indexes, the last number needed is the data number itself, so 9 is enough.
  EXPECT_EQ(isam::create_file_set(def), 0);
  EXPECT_FALSE(fs::exists("DUMMYLOK.IDX"));
  EXPECT_EQ(isam::data_file_keys(9).key_numbers[0], -1);
}

// Each refusal of a set: its code, the number it names, and what is left on disk.
TEST_F(FileSetTest, FailureTable) {
  // prepare runs after init, definition builds the set to try, and present and absent list the
  // files expected on disk afterwards.
  struct Case {
    const char* what;
    void (*prepare)();                     // makes the situation (manager initialised)
    isam::IsamFileDef (*definition)();
    bool open;                             // open_file_set, else create_file_set
    std::int16_t code;
    std::int16_t file;
    std::vector<const char*> present;      // files on disk afterwards
    std::vector<const char*> absent;
  };
  // The second index is split into five segments, which is refused with 109, naming its number 3.
  static const isam::KeySegmentDef five[5] = {{0, 5, 0}, {5, 5, 0}, {10, 5, 0}, {15, 5, 0}, {20, 6, 0}};
  static const isam::IsamIndexDef five_segments[3] = {user_indexes[0], {26, 0, 0, 1, ' ', 5, five, "x"}, user_indexes[2]};
  static const isam::KeySegmentDef short_seg[1] = {{0, 26, 0}};
  // The third index claims 27 key bytes, but its only segment covers 26, which is refused with
  // 115, naming number 4.
  static const isam::IsamIndexDef wrong_length[3] = {user_indexes[0], user_indexes[1], {27, 0, 0, 1, ' ', 1, short_seg, "y"}};
  static const isam::IsamIndexDef eleven[11] = {user_indexes[0], user_indexes[0], user_indexes[0], user_indexes[0],
                                                user_indexes[0], user_indexes[0], user_indexes[0], user_indexes[0],
                                                user_indexes[0], user_indexes[0], user_indexes[0]};
  // A number in use is always reported as the data number plus one, whichever number clashed. In
  // the create cases, a data file that has already been made is removed again. A file that was
  // already there beforehand is left alone. The eleven-index case first re-initialises with 37, so
  // the refusal comes from the index count itself and not from running out of numbers.
  const std::vector<Case> cases = {
      {"data number in use", [] { auto d = dummylok_def(); ASSERT_EQ(isam::create_file_set(d), 0); },
       [] { auto d = user_file_def(); d.data_file_number = 0; return d; }, false, 46, 1, {"DUMMYLOK.DAT"}, {"ZKUSER.DAT"}},
      {"index number in use", [] { auto d = dummylok_def(); d.data_file_number = 2; ASSERT_EQ(isam::create_file_set(d), 0); },
       [] { return user_file_def(); }, false, 46, 2, {"DUMMYLOK.DAT"}, {"ZKUSER.DAT", "ZKUSER.IDX"}},
      {"eleven indexes", [] { isam::close_all_files(); ASSERT_EQ(isam::init_isam(6, 37, 4), 0); },
       [] { auto d = user_file_def(); d.index_count = 11; d.indexes = eleven; return d; }, false, 107, 1, {}, {"ZKUSER.DAT", "ZKUSER.IDX"}},
      {"index file missing on open", [] { make_user_files_and_restart_fn(); fs::remove("ZKUSER.IDX"); },
       [] { return user_file_def(); }, true, 12, 2, {"ZKUSER.DAT"}, {"ZKUSER.IDX"}},
      {"index file exists on create", [] { write_bytes("ZKUSER.IDX", {1, 2, 3}); },
       [] { return user_file_def(); }, false, 18, 2, {"ZKUSER.IDX"}, {"ZKUSER.DAT"}},
      {"data file exists on create", [] { write_bytes("ZKUSER.DAT", {1, 2, 3}); },
       [] { return user_file_def(); }, false, 19, 1, {"ZKUSER.DAT"}, {"ZKUSER.IDX"}},
      {"index count differs on open", [] { make_user_files_and_restart_fn(); },
       [] { auto d = user_file_def(); d.index_count = 2; return d; }, true, 124, 1, {"ZKUSER.DAT", "ZKUSER.IDX"}, {}},
      {"five segments on create", [] {},
       [] { auto d = user_file_def(); d.indexes = five_segments; return d; }, false, 109, 3, {}, {"ZKUSER.DAT", "ZKUSER.IDX"}},
      {"five segments on open", [] { make_user_files_and_restart_fn(); },
       [] { auto d = user_file_def(); d.indexes = five_segments; return d; }, true, 109, 3, {"ZKUSER.DAT", "ZKUSER.IDX"}, {}},
      {"key length 27 over 26 bytes", [] {},
       [] { auto d = user_file_def(); d.indexes = wrong_length; return d; }, false, 115, 4, {}, {"ZKUSER.DAT", "ZKUSER.IDX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own empty directory, so files left by one case cannot affect the next.
    testing_support::ScratchDir own;
    ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
    c.prepare();
    auto def = c.definition();
    std::int16_t got = c.open ? isam::open_file_set(def) : isam::create_file_set(def);
    EXPECT_EQ(got, c.code);
    EXPECT_EQ(isam::isam_error, c.code);
    EXPECT_EQ(isam::isam_file, c.file);
    EXPECT_EQ(def.assigned_number, -1);
    for (const char* f : c.present) EXPECT_TRUE(fs::exists(f)) << f;
    for (const char* f : c.absent) EXPECT_FALSE(fs::exists(f)) << f;
    // The numbers of the refused set are free again: the builder's own set opens or is created there.
    for (std::int16_t k = def.data_file_number; k <= def.data_file_number + 1; ++k) {
      isam::FileControl* fc = isam::control_block(k);
      if (fc != nullptr && !isam::in_file_set(k)) {
        EXPECT_NE(fc->state, isam::FileState::open) << k;
      }
    }
    isam::close_all_files();
  }
}

}  // namespace

namespace {

TEST(CloseAll, OneFailureDoesNotKeepTheOthersOpen) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  auto lok = dummylok_def();
  auto user = user_file_def();
  ASSERT_EQ(isam::create_file_set(lok), 0);
  ASSERT_EQ(isam::create_file_set(user), 0);
  ASSERT_EQ(isam::add_record(user_file, make_user("A", "111-555-0001", "111-555-0002").data()), 0);
  isam::FileControl* data = isam::lookup_file(1);
  const dos::Handle real = data->handle;
  // Only file 1's close can fail now. close_all_files still goes on to close the index files after
  // it.
  data->handle = 999;  // this file cannot be closed
  EXPECT_EQ(isam::close_all_files(), 35);  // its final header cannot be written
  EXPECT_EQ(isam::isam_error, 35);
  EXPECT_EQ(isam::isam_file, 1);
  EXPECT_EQ(isam::lookup_file(0), nullptr);  // the manager is no longer initialised
  // The real handle is closed by hand so the test leaks no open file.
  dos::close_file(real);
  auto idx = file_bytes("ZKUSER.IDX");
  // The index header at offsets 16 and 20 shows the final write: update flag 0 and one entry.
  EXPECT_EQ(idx[16], 0);  // the index file was closed cleanly after it
  EXPECT_EQ(u32_at(idx, 20), 1u);
}

TEST(CloseAll, DirtyNodeOfAFileMarkedCleanStops) {
  testing_support::ScratchDir dir;
  // Runs in a child process, because the fatal stop ends the process. The parent checks its exit
  // status and output.
  auto child = run_in_child([] {
    isam::init_isam(6, 7, 4);
    auto user = user_file_def();
    isam::create_file_set(user);
    isam::add_record(user_file, make_user("A", "111-555-0001", "111-555-0002").data());
    // Clears the index host's update flag while its node from the add is still dirty. Closing then
    // stops with fatal error 206.
    isam::lookup_file(2)->header.update_flag = 0;
    isam::close_all_files();
  });
  EXPECT_EQ(child.exit_status, 2);
  EXPECT_EQ(child.output, fatal_text(206));
}

}  // namespace

namespace {

TEST(InitIsam, ASecondInitKeepsTheOpenSets) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  auto user = user_file_def();
  ASSERT_EQ(isam::create_file_set(user), 0);
  ASSERT_EQ(isam::add_record(user_file, make_user("A", "111-555-0001", "111-555-0002").data()), 0);
  // The refused second init leaves the open set in place, so the close afterwards still writes
  // clean headers.
  EXPECT_EQ(isam::init_isam(6, 7, 4), 125);
  EXPECT_EQ(isam::close_all_files(), 0);
  EXPECT_EQ(file_bytes("ZKUSER.IDX")[16], 0);  // still closed cleanly
  EXPECT_EQ(file_bytes("ZKUSER.DAT")[16], 0);
}

}  // namespace
