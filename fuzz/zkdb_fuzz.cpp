// Fuzz target: zkdb's check and repair over damaged file pairs. The input is
// zkuser.dat and zkuser.idx (fuzz_files.h); dummylok.dat is a sound one made
// at start. Each input is checked, repaired, and checked again: the check
// must end in a report (never a signal, a hang or the manager's fatal stop),
// the repair must succeed on anything it can read and keep every user the
// files held: each record either at its old slot with its old bytes, or
// rebuilt there from the index, or set aside in REPAIR.LOG; each user the
// index alone gives back at its slot; and the repaired files must be found
// sound by the check (whose index walks are the index verifier's). Some
// inputs have zkuser.dat cut at half, emptied or removed first, as a disk
// or a sysop leaves it beside a good index.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz/fuzz_files.h"
#include "isam/isam.h"
#include "userdb/user_database.h"
#include "zkdb/database_check.h"
#include "zkdb/database_files.h"
#include "zkdb/database_repair.h"
#include "zkdb/manager_guard.h"

namespace {

constexpr std::size_t record_length = userdb::user_record_size;

std::vector<std::uint8_t> dummylok;

void fail(const char* what, const zkdb::CheckResult& check, const zkdb::RepairResult* repair) {
  std::fprintf(stderr, "%s\n", what);
  for (const std::string& line : check.problems) std::fprintf(stderr, "  %s\n", line.c_str());
  std::fprintf(stderr, "  %s\n", check.verdict_line.c_str());
  if (repair != nullptr)
    for (const std::string& line : repair->lines) std::fprintf(stderr, "  repair: %s\n", line.c_str());
  std::abort();
}

void empty_directory() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec)) std::filesystem::remove_all(e.path(), ec);
}

// Where the check leaves out the verifier's look at each entry's record (it
// saw every record carry its keys), that look must find nothing: the
// verifier's verdict is the same with it and without.
void verdict_stands_without_records(const zkdb::DatabaseFiles& files, const zkdb::CheckResult& check) {
  const zkdb::SlotGrid g = zkdb::slot_grid(files.users, record_length);
  if (!check.plan.every_record_kept || !g.end_on_grid ||
      (!check.live.empty() && check.live.back() >= g.position(g.header_slots)))
    return;
  userdb::UserDatabase db("");
  for (const userdb::KeyField& key : userdb::key_fields) {
    bool sound[2] = {false, false};
    int k = 0;
    for (isam::VerifyRecords records : {isam::VerifyRecords::each, isam::VerifyRecords::none}) {
      isam::VerifyReport report;
      if (userdb::start_user_manager() != 0 || isam::inspect_file_set(db.user_definition) != 0) {
        isam::close_all_files();
        return;
      }
      if (!zkdb::guarded_verify(key.key_number, report, sound[k++], records)) return;
      isam::close_all_files();
    }
    if (sound[0] != sound[1]) fail("the verifier's look at the records finds what the check's did not", check, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_directory("zk-fuzz-zkdb");
  static userdb::UserDatabase db("");
  userdb::start_user_manager();
  if (!userdb::open_user_database(db) || isam::close_all_files() != 0) std::exit(1);
  const zkdb::FileImage made = zkdb::read_file_image("dummylok.dat");
  dummylok.assign(made.bytes.begin(), made.bytes.end());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto files = fuzz::split_input<2>(data, size);
  empty_directory();
  // The input's size picks the damage, so every seed meets each in turn.
  switch (size % 8) {
    case 5: fuzz::write_file("ZKUSER.DAT", files[0].first(files[0].size() / 2)); break;
    case 6: fuzz::write_file("ZKUSER.DAT", {}); break;
    case 7: break;  // no zkuser.dat
    default: fuzz::write_file("ZKUSER.DAT", files[0]); break;
  }
  fuzz::write_file("ZKUSER.IDX", files[1]);
  fuzz::write_file("DUMMYLOK.DAT", dummylok);

  const zkdb::DatabaseFiles before = zkdb::read_database("");
  const zkdb::CheckResult check = zkdb::check_database(before);
  if (check.verdict == zkdb::Verdict::unreadable) fail("a file written a moment ago cannot be read", check, nullptr);
  verdict_stands_without_records(before, check);
  if (check.plan.every_record_kept) {
    const zkdb::RecoveryPlan each = zkdb::plan_user_by_user(before.users, before.index, check.live);
    if (each.kept != check.live.size() || each.changes_users())
      fail("files taken to agree one to one are not kept user by user", check, nullptr);
  }
  zkdb::RepairResult repair = zkdb::repair_database(before, check, "fuzz");
  if (repair.failed) fail("the repair failed", check, &repair);
  dos::release_lock(repair.lock);

  const zkdb::DatabaseFiles after = zkdb::read_database("");
  const zkdb::CheckResult again = zkdb::check_database(after);
  if (again.verdict != zkdb::Verdict::sound) fail("the repaired files are not sound", again, &repair);
  if (check.verdict == zkdb::Verdict::sound && !std::ranges::equal(after.users.bytes, before.users.bytes))
    fail("a sound database was changed", check, &repair);

  // Each record that was in use is kept at its slot, or its bytes are in
  // the plan (and so in REPAIR.LOG); each user kept or rebuilt lies at its
  // slot as the plan gives it.
  std::set<std::uint32_t> accounted;
  for (const zkdb::KnownUser& u : check.plan.users)
    if (!u.from_keys || u.found_size != 0) accounted.insert(u.pos);
  for (std::uint32_t pos : check.live) {
    if (check.plan.every_record_kept) {
      if (pos + record_length > after.users.bytes.size() ||
          !std::equal(before.users.bytes.begin() + pos, before.users.bytes.begin() + pos + record_length,
                      after.users.bytes.begin() + pos))
        fail("a record kept is not at its slot", check, &repair);
    } else if (accounted.count(pos) == 0) {
      fail("a record was neither kept nor set aside", check, &repair);
    }
  }
  for (const zkdb::KnownUser& u : check.plan.users) {
    if (u.fate == zkdb::Fate::set_aside) continue;
    if (u.pos + record_length > after.users.bytes.size() ||
        !std::equal(u.record, u.record + record_length, after.users.bytes.begin() + u.pos))
      fail("a user kept or rebuilt is not at its slot", check, &repair);
  }
  if (again.live.size() != check.plan.kept + check.plan.rebuilt) fail("users were lost or made", again, &repair);
  return 0;
}
