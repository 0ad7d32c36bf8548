// save_config on a failing disk: the save is repeated with the k-th host
// call of each kind failing, for every k up to the calls a clean save makes.
// A save that reports success has written exactly the record; one that
// reports failure has left the old zendak.cnf exactly as it was; and neither
// leaves the new file's scratch copy behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "platform/dos/fault_injection.h"
#include "platform/dos/test_dir.h"
#include "tools/host_files.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using dos::fault::Call;
using dos::fault::Failure;

std::vector<char> file_bytes(const fs::path& p) { return testing_support::read_host_file<std::vector<char>>(p); }
void write_bytes(const fs::path& p, const std::vector<char>& bytes) { testing_support::write_host_file(p, bytes); }

std::vector<std::string> directory_listing() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
  return names;
}

struct Kind {
  Call call;
  const char* name;
};
constexpr Kind kinds[] = {{Call::open, "open"},     {Call::read, "read"},     {Call::write, "write"},
                          {Call::seek, "seek"},     {Call::close, "close"},   {Call::remove, "delete"},
                          {Call::reserve, "reserve"}, {Call::sync, "sync"}, {Call::rename, "rename"},
                          {Call::owner, "owner"}};
constexpr Failure failures[] = {Failure::io_error, Failure::no_space, Failure::short_write};

TEST(ConfigSaveFaults, EveryCallOfEveryKindFailedInTurn) {
  testing_support::ScratchDir dir;
  std::vector<char> old(config_record_size);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('A' + i % 26);
  ConfigRecord record;
  apply_config_defaults(record);
  const std::vector<char> saved(record.bytes.begin(), record.bytes.end());

  write_bytes("ZENDAK.CNF", old);
  dos::Replacement plan;
  std::string why;
  ASSERT_TRUE(prepare_config_save(plan, why)) << why;
  dos::fault::reset_counts();
  ASSERT_TRUE(save_config(record, plan, why)) << why;
  long counts[std::size(kinds)];
  for (std::size_t i = 0; i < std::size(kinds); ++i) counts[i] = dos::fault::count(kinds[i].call);
  ASSERT_GT(counts[0], 0);  // the save opens, writes and closes at least once
  ASSERT_GT(counts[2], 0);
  ASSERT_GT(counts[4], 0);
  ASSERT_GT(counts[7], 1);  // the file and its folder reach the disk
  ASSERT_GT(counts[8], 0);
  ASSERT_GT(counts[9], 0);

  int failed_saves = 0;
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    for (long k = 1; k <= counts[i]; ++k) {
      for (Failure failure : failures) {
        SCOPED_TRACE(std::string(kinds[i].name) + " " + std::to_string(k) + " failure " +
                     std::to_string(static_cast<int>(failure)));
        write_bytes("ZENDAK.CNF", old);
        dos::fault::arm(kinds[i].call, k, failure);
        const bool ok = save_config(record, plan, why);
        dos::fault::disarm();
        EXPECT_EQ(file_bytes("ZENDAK.CNF"), ok ? saved : old);
        EXPECT_EQ(directory_listing(), std::vector<std::string>{"ZENDAK.CNF"});
        if (!ok) ++failed_saves;
      }
    }
  }
  EXPECT_GT(failed_saves, 0);
}

}  // namespace
}  // namespace config
