// Fuzz target: the keyed file manager over damaged files. The input is
// zkuser.dat and zkuser.idx (fuzz_files.h); dummylok.dat is a sound one made
// at start. The target opens the two file sets as zkbuild does,
// verifies the three indexes, looks up by every index the keys of the records
// the data file holds and a few made-up ones, adds a few users, and closes.
//
// A fatal stop of the manager is a valid end for a damaged file: the handler
// leaves by longjmp and the manager is abandoned (isam.h). When the three
// indexes verified sound at open, the target also holds the manager to its
// promises: every user added is found by all three keys, and the indexes are
// still sound after the adds.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "isam/disk_format.h"
#include "isam/isam.h"
#include "tools/host_files.h"
#include "userdb/user_database.h"

namespace {

using userdb::key_fields;
using userdb::UserRecordBytes;

const std::size_t first_slot = isam::data_header_area(userdb::user_record_size);
constexpr std::size_t max_records_looked_up = 16;
constexpr int users_added = 4;

// Everything with a destructor lives here, outside the frames a fatal stop
// unwinds by longjmp.
struct State {
  std::vector<std::uint8_t> dummylok;
  std::vector<UserRecordBytes> lookups;
  UserRecordBytes additions[users_added];
  isam::VerifyReport report;
  std::jmp_buf stop;
  userdb::UserDatabase db{""};
} state;

void leave_by_longjmp(std::int16_t) { std::longjmp(state.stop, 1); }

bool indexes_sound() {
  for (const userdb::KeyField& k : key_fields)
    if (!isam::verify_index(k.key_number, state.report)) return false;
  return true;
}

// The users the target adds: two new ones, one that repeats a record of the
// file (when it has one), and one made of the input's last bytes.
void choose_additions(std::span<const std::uint8_t> dat) {
  state.additions[0] = userdb::make_user_record("FUZZ NEW ONE", "503-555-0100", "206-555-0100");
  state.additions[1] = userdb::make_user_record("FUZZ NEW TWO", "503-555-0101", "503-555-0101");
  state.additions[2] = state.lookups.empty() ? state.additions[0] : state.lookups.front();
  UserRecordBytes& tail = state.additions[3];
  tail = userdb::make_user_record("FUZZ TAIL", "503-555-0102", "206-555-0102");
  const std::size_t n = dat.size() < tail.size() ? dat.size() : tail.size();
  std::memcpy(tail.data(), dat.data() + dat.size() - n, n);
}

void exercise() {
  userdb::start_user_manager();
  if (!userdb::open_user_database(state.db)) return;
  const bool sound = indexes_sound();
  UserRecordBytes found;
  for (const UserRecordBytes& r : state.lookups)
    for (const userdb::KeyField& k : key_fields) isam::fetch_equal(k.key_number, r.data() + k.offset, found.data());
  bool sound_after = sound;
  for (const UserRecordBytes& r : state.additions) {
    const std::int16_t added = isam::add_record(userdb::user_file, r.data());
    // A record that begins with the delete mark reads as a free slot: the
    // manager stores it as asked, but it is never found again.
    if (added == 0 && r[0] == isam::delete_mark) sound_after = false;
    if (!sound_after || added != 0) continue;
    for (int i = 0; i < userdb::key_count; ++i) {
      const userdb::KeyField& k = key_fields[i];
      if (userdb::null_key(r.data(), i)) continue;
      if (isam::fetch_equal(k.key_number, r.data() + k.offset, found.data()) != 0 || found != r) {
        std::fprintf(stderr, "user added but not found by key %d (error %d)\n", k.key_number, isam::isam_error);
        std::abort();
      }
    }
  }
  if (sound_after && !indexes_sound()) {
    std::fprintf(stderr, "sound indexes broken by adding: node %u slot %d: %s\n", state.report.node_pos,
                 state.report.slot, state.report.problem.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_directory("zk-fuzz-isam");
  userdb::start_user_manager();
  if (!userdb::open_user_database(state.db) || isam::close_all_files() != 0) std::exit(1);
  state.dummylok = testing_support::read_host_file<std::vector<std::uint8_t>>("DUMMYLOK.DAT");
  isam::set_fatal_handler(leave_by_longjmp);
  state.lookups.reserve(max_records_looked_up);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto files = fuzz::split_input<2>(data, size);
  fuzz::write_file("ZKUSER.DAT", files[0]);
  fuzz::write_file("ZKUSER.IDX", files[1]);
  fuzz::write_file("DUMMYLOK.DAT", state.dummylok);

  state.lookups.clear();
  for (std::size_t at = first_slot; at + userdb::user_record_size <= files[0].size() &&
                                    state.lookups.size() < max_records_looked_up;
       at += userdb::user_record_size) {
    UserRecordBytes r;
    std::memcpy(r.data(), files[0].data() + at, r.size());
    state.lookups.push_back(r);
  }
  choose_additions(files[0]);

  if (setjmp(state.stop) == 0) {
    exercise();
    isam::close_all_files();
  } else {
    isam::abandon_isam();
  }
  return 0;
}
