// A set opened for inspection: read as it lies on disk, a file left changed
// by an unfinished run included, and never written, whatever is asked of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "isam/isam.h"
#include "isam/test_support.h"
#include "platform/dos/test_dir.h"
#include "tools/process_test_support.h"

namespace {

using namespace isam_test;

// Set in this program run again as another account: the folder of the
// files it inspects.
constexpr const char* inspected_folder = "ZK_INSPECTED_FOLDER";

class InspectSet : public ::testing::Test {
 protected:
  testing_support::ScratchDir dir;
  isam::IsamFileDef def = user_file_def();

  void SetUp() override {
    if (const char* folder = std::getenv(inspected_folder)) {
      std::filesystem::current_path(folder);
      return;
    }
    ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
    ASSERT_EQ(isam::create_file_set(def), 0);
    for (int i = 0; i < 30; ++i) {
      UserRecord r = make_user("USER " + std::to_string(i), "503-555-" + std::to_string(1000 + i), "206-555-0000");
      r[40 + 8] = static_cast<std::uint8_t>('A' + i % 26);
      r[40 + 9] = static_cast<std::uint8_t>('A' + i / 26);
      ASSERT_EQ(isam::add_record(user_file, r.data()), 0);
    }
    ASSERT_EQ(isam::close_all_files(), 0);
  }
};

// The inspection itself, by an account that may only read the files:
// everything it can be asked, and a change refused. An open for writing
// cannot even open them.
void inspect_left_changed_set(isam::IsamFileDef& def) {
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  isam::IsamFileDef writable = user_file_def();
  EXPECT_EQ(isam::open_file_set(writable), isam::error::cannot_open);
  ASSERT_EQ(isam::inspect_file_set(def), 0);
  for (std::int16_t key : {name_key, phone1_key, phone2_key}) {
    isam::VerifyReport report;
    EXPECT_TRUE(isam::verify_index(key, report)) << report.problem;
  }
  UserRecord found{};
  const UserRecord wanted = make_user("USER 7", "503-555-1007", "");
  EXPECT_EQ(isam::fetch_equal(name_key, wanted.data(), found.data()), 0);
  const UserRecord added = make_user("NEW", "503-555-9999", "206-555-9999");
  EXPECT_NE(isam::add_record(user_file, added.data()), 0);
  EXPECT_EQ(isam::isam_error, isam::error::read_only);
  EXPECT_EQ(isam::close_all_files(), 0);
}

// Files the account inspecting them may only read (root's, mode 0644, in a
// folder it may only read) are inspected whole: so nothing, the mapping of
// them included, is opened for writing. The suite runs as root, where modes
// bind nothing, so this program runs again as the account of no privilege
// for the inspection; run by another account, the modes bind as they are.
TEST_F(InspectSet, FileLeftChangedIsReadAndNeverWritten) {
  if (std::getenv(inspected_folder) != nullptr) return inspect_left_changed_set(def);
  std::vector<std::uint8_t> dat = file_bytes("ZKUSER.DAT"), idx = file_bytes("ZKUSER.IDX");
  dat[16] = 0xFF;
  idx[16] = 0x63;  // the flag of a file the manager marked damaged
  write_bytes("ZKUSER.DAT", dat);
  write_bytes("ZKUSER.IDX", idx);
  // An open for writing by the owner refuses the set left changed, and
  // writes nothing either.
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  isam::IsamFileDef refused = user_file_def();
  EXPECT_EQ(isam::open_file_set(refused), isam::error::not_closed_cleanly);
  EXPECT_EQ(isam::close_all_files(), 0);
  EXPECT_EQ(file_bytes("ZKUSER.DAT"), dat);
  EXPECT_EQ(file_bytes("ZKUSER.IDX"), idx);

  std::string why;
  if (testing_support::can_run_unprivileged(why)) {
    ASSERT_EQ(::chmod(".", 0755), 0);  // the scratch folder, made for root alone
    for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX"}) ASSERT_EQ(::chmod(name, 0644), 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    testing_support::ProcessOutputs other;
    ASSERT_TRUE(testing_support::run_unprivileged(
        self, {"--gtest_filter=InspectSet.FileLeftChangedIsReadAndNeverWritten"}, other, why,
        {{inspected_folder, std::filesystem::current_path().string()}}))
        << why;
    EXPECT_EQ(other.status, 0) << other.out << other.err;
    EXPECT_NE(other.out.find("[  PASSED  ] 1 test."), std::string::npos) << other.out << other.err;
  } else {
    for (const char* name : {"ZKUSER.DAT", "ZKUSER.IDX"})
      std::filesystem::permissions(name, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    inspect_left_changed_set(def);
  }
  EXPECT_EQ(file_bytes("ZKUSER.DAT"), dat);
  EXPECT_EQ(file_bytes("ZKUSER.IDX"), idx);
}

TEST_F(InspectSet, OtherDamageIsRefusedAsByOpen) {
  std::vector<std::uint8_t> dat = file_bytes("ZKUSER.DAT");
  dat[16] = 0xFF;
  dat[4] = 57;  // record length
  write_bytes("ZKUSER.DAT", dat);
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  EXPECT_EQ(isam::inspect_file_set(def), isam::error::bad_header);
  EXPECT_EQ(isam::close_all_files(), 0);
  EXPECT_EQ(file_bytes("ZKUSER.DAT"), dat);
}

// A file longer than its header's physical end (the reserve a run killed
// by an older version left) is cut to it by an open for writing, before
// anything else is written, and left as it is by an inspection.
TEST_F(InspectSet, ATailPastThePhysicalEndIsCutOnlyByAnOpenForWriting) {
  const std::vector<std::uint8_t> dat = file_bytes("ZKUSER.DAT"), idx = file_bytes("ZKUSER.IDX");
  std::vector<std::uint8_t> tailed_dat = dat, tailed_idx = idx;
  tailed_dat.resize(dat.size() + (16 << 10), 0);
  tailed_idx.resize(idx.size() + (16 << 10), 0);
  write_bytes("ZKUSER.DAT", tailed_dat);
  write_bytes("ZKUSER.IDX", tailed_idx);
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  ASSERT_EQ(isam::inspect_file_set(def), 0);
  EXPECT_EQ(isam::close_all_files(), 0);
  EXPECT_EQ(file_bytes("ZKUSER.DAT"), tailed_dat);
  EXPECT_EQ(file_bytes("ZKUSER.IDX"), tailed_idx);
  ASSERT_EQ(isam::init_isam(6, 7, 4), 0);
  isam::IsamFileDef writable = user_file_def();
  ASSERT_EQ(isam::open_file_set(writable), 0);
  EXPECT_EQ(file_bytes("ZKUSER.DAT"), dat);
  EXPECT_EQ(file_bytes("ZKUSER.IDX"), idx);
  EXPECT_EQ(isam::close_all_files(), 0);
  EXPECT_EQ(file_bytes("ZKUSER.DAT"), dat);
  EXPECT_EQ(file_bytes("ZKUSER.IDX"), idx);
}

}  // namespace
