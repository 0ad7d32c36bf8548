/*
 * Tests the fixed 289-byte settings record: the byte offset of each member, which bytes the
 * defaults set, how a load treats files of any length or name case, how text is read and written
 * inside a slot, and what a save leaves on disk. Saves must call prepare_config_save before
 * save_config, handing the same plan and reason string from one to the other. Each case makes a
 * fresh ScratchDir, writes relative names and counts entries under dir.path(), so it relies on the
 * scratch directory being the current one.
 */
#include "config/config_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"
#include "tools/host_files.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

std::vector<char> file_bytes(const fs::path& p) { return testing_support::read_host_file<std::vector<char>>(p); }
void write_bytes(const fs::path& p, const std::vector<char>& bytes) { testing_support::write_host_file(p, bytes); }

// A save as zkfig makes it: checked first, then written.
bool save(const ConfigRecord& r) {
  dos::Replacement plan;
  std::string why;
  // The && stops at a failed prepare, so save_config never runs without a plan, and why then holds
  // the reason.
  return prepare_config_save(plan, why) && save_config(r, plan, why);
}

std::vector<char> pattern(std::size_t n) {
  std::vector<char> v(n);
  // Byte i is (7i+1) mod 256: 0 gives 1, 1 gives 8, 37 gives 4. Since 7 is odd, the first 256
  // bytes all differ, so a byte at the wrong offset shows up, and none of them is zero-fill.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 7 + 1) % 256);
  return v;
}

TEST(ConfigLayout, MembersSitAtTheirOffsets) {
  EXPECT_EQ(slot_of(Member::bbs_name).offset, 0);
  EXPECT_EQ(slot_of(Member::irq).offset, 77);
  EXPECT_EQ(slot_of(Member::irq).size, 3);
  // Consecutive levels are 26 bytes apart; the upgrade profile sits 11 bytes past the entry
  // profile and the new time 22 bytes past it (91, 102, 113).
  const int level_offsets[] = {91, 117, 143, 169, 195};
  const int time_offsets[] = {113, 139, 165, 191, 217};
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(slot_of(entry_profile(n)).offset, level_offsets[n - 1]);
    EXPECT_EQ(slot_of(upgrade_profile(n)).offset, level_offsets[n - 1] + 11);
    EXPECT_EQ(slot_of(new_time(n)).offset, time_offsets[n - 1]);
  }
  EXPECT_EQ(slot_of(Member::ld_enabled).offset, 221);
  EXPECT_EQ(slot_of(Member::modem_speaker).offset, 271);
  EXPECT_EQ(slot_of(Member::reserved).offset, 273);
  // The record is only its bytes, with no padding; reserved runs from 273 to the end at 289.
  EXPECT_EQ(sizeof(ConfigRecord), 289u);
}

TEST(ConfigDefaults, FillOnlyTheirMembers) {
  // Any byte that put does not write below must stay as it is in a default-constructed record, so
  // a default that spills outside its member fails.
  ConfigRecord r;
  apply_config_defaults(r);
  ConfigRecord expected;
  // Copies the text without a NUL, just as set_text leaves trailing bytes alone.
  auto put = [&](std::size_t offset, std::string_view s) {
    std::copy(s.begin(), s.end(), expected.bytes.begin() + static_cast<long>(offset));
  };
  put(223, "1-");
  put(68, "Y");
  // 221 is ld_enabled and 271 is modem_speaker, as the layout test shows.
  put(221, "N");
  put(244, "N");
  put(252, "N");
  put(246, "N");
  put(248, "Y");
  put(250, "Y");
  put(269, "Y");
  put(271, "Y");
  EXPECT_EQ(r.bytes, expected.bytes);
}

TEST(ConfigLoad, FilesOfEveryLength) {
  ConfigRecord defaults;
  apply_config_defaults(defaults);
  struct Case {
    const char* name;
    const char* file_name;  // nullptr: no file
    std::size_t length;
  };
  // Without a file the record gets the defaults; with one, its first 289 bytes land in the record
  // and any shortfall stays zero. "short" gives bytes 0..99 from the pattern and 100..288 zero;
  // "long" keeps only 0..288. The name matches in any case.
  const Case cases[] = {
      {"missing", nullptr, 0},       {"empty", "zendak.cnf", 0},   {"one byte", "zendak.cnf", 1},
      {"short", "zendak.cnf", 100},  {"one short", "zendak.cnf", 288},
      {"exact", "zendak.cnf", 289},  {"long", "zendak.cnf", 4000}, {"upper case", "ZENDAK.CNF", 289},
      {"mixed case", "Zendak.Cnf", 50},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::vector<char> content = pattern(c.length);
    if (c.file_name != nullptr) write_bytes(c.file_name, content);
    ConfigRecord r;
    load_config(r);
    if (c.file_name == nullptr) {
      EXPECT_EQ(r.bytes, defaults.bytes) << c.name;
      continue;
    }
    // ASSERT_EQ leaves the whole test at the first wrong byte, so later cases don't run after a
    // failure.
    for (std::size_t i = 0; i < config_record_size; ++i) {
      const char want = i < content.size() ? content[i] : '\0';
      ASSERT_EQ(r.bytes[i], want) << c.name << " byte " << i;
    }
  }
}

TEST(ConfigText, StopsAtTheNulOrTheSlotEnd) {
  ConfigRecord r;
  // With no NUL anywhere, text_of must stop at the end of the slot, which for bbs_name is 36
  // bytes.
  std::fill(r.bytes.begin(), r.bytes.end(), 'x');
  EXPECT_EQ(text_of(r, Member::bbs_name).size(), 36u);  // never past the slot
  // Setting "4" writes '4' at 77 and a NUL at 78; byte 79 keeps its 'x'.
  set_text(r, Member::irq, "4");
  EXPECT_EQ(text_of(r, Member::irq), "4");
  EXPECT_EQ(r.bytes[79], 'x');  // the third byte of irq is not written
  set_text(r, Member::base_io_address, "03F8");
  // base_io_address takes bytes 72 to 76: four characters and a NUL, just before irq at 77.
  EXPECT_EQ(std::string(r.bytes.data() + 72, 5), std::string("03F8\0", 5));
}

TEST(ConfigSave, WritesExactlyTheRecord) {
  struct Case {
    const char* name;
    const char* existing;  // nullptr: none
    std::size_t existing_length;
    const char* written_as;
  };
  // A new file is made as ZENDAK.CNF; an existing one keeps its own case, and a longer one is cut
  // to 289 bytes.
  const Case cases[] = {
      {"new file", nullptr, 0, "ZENDAK.CNF"},
      {"over a longer file", "zendak.cnf", 1000, "zendak.cnf"},
      {"over a short file", "zendak.cnf", 10, "zendak.cnf"},
      {"keeps the existing name", "Zendak.CNF", 289, "Zendak.CNF"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.existing != nullptr) write_bytes(c.existing, pattern(c.existing_length));
    ConfigRecord r;
    const std::vector<char> content = pattern(config_record_size);
    std::copy(content.begin(), content.end(), r.bytes.begin());
    ASSERT_TRUE(save(r)) << c.name;
    EXPECT_EQ(file_bytes(c.written_as), content) << c.name;
    std::size_t files = 0;
    // Exactly one entry means no scratch copy of the new file was left beside it.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << c.name;  // nothing left beside it
  }
}

TEST(ConfigSave, FailureLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    dos::fault::Call call;
    dos::fault::Failure failure;
  };
  const Case cases[] = {
      {"no space", dos::fault::Call::write, dos::fault::Failure::no_space},
      {"half written", dos::fault::Call::write, dos::fault::Failure::short_write},
      {"i/o error", dos::fault::Call::write, dos::fault::Failure::io_error},
      {"create fails", dos::fault::Call::open, dos::fault::Failure::io_error},
      {"close fails", dos::fault::Call::close, dos::fault::Failure::io_error},
      {"sync fails", dos::fault::Call::sync, dos::fault::Failure::io_error},
      {"owner refused", dos::fault::Call::owner, dos::fault::Failure::io_error},
      {"rename fails", dos::fault::Call::rename, dos::fault::Failure::io_error},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::vector<char> old = pattern(289);
    write_bytes("zendak.cnf", old);
    ConfigRecord r;
    dos::Replacement plan;
    std::string why;
    // The plan is prepared before arming, so the injected fault hits only save_config.
    ASSERT_TRUE(prepare_config_save(plan, why)) << why;
    // Per the counts this arms, the first call of the chosen kind fails with the given failure.
    dos::fault::arm(c.call, 1, c.failure);
    EXPECT_FALSE(save_config(r, plan, why)) << c.name;
    // Disarming before the checks keeps the fault from reaching the next case.
    dos::fault::disarm();
    EXPECT_EQ(file_bytes("zendak.cnf"), old) << c.name;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << c.name;
  }
}

}  // namespace
}  // namespace config
