// Fuzz target: the builder's whole scan of the BBS files. The input is
// MAKEWILD.DAT and ALLUSERS.DAT (fuzz_files.h); the target reads the data
// directory, resolves the user file's path under it as zkbuild would, then
// reads every user record of ALLUSERS.DAT, qualifies each user and forms the
// progress line and the database record of each one kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbs/bbs_input.h"
#include "builder/progress_line.h"
#include "builder/user_qualification.h"
#include "fuzz/fuzz_files.h"
#include "platform/dos/dos_path.h"
#include "userdb/user_record.h"

namespace {

// A record's texts must stay inside the fields they came from.
void check_user(const bbs::BbsUser& u) {
  if (u.name.size() > 25 || u.phone1.size() > 15 || u.phone2.size() > 15) std::abort();
}

void check_record(const userdb::UserRecordBytes& r) {
  // Each text field is blank-padded to its width and ends in its NUL.
  if (r[userdb::user_name_offset + userdb::user_name_size - 1] != 0) std::abort();
  if (r[userdb::user_phone1_offset + userdb::user_phone_size - 1] != 0) std::abort();
  if (r[userdb::user_phone2_offset + userdb::user_phone_size - 1] != 0) std::abort();
  for (std::size_t i = userdb::user_reserved_offset; i < userdb::user_record_size; ++i)
    if (r[i] != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_directory("zk-fuzz-bbs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto files = fuzz::split_input<2>(data, size);
  fuzz::write_file("MAKEWILD.DAT", files[0]);
  fuzz::write_file("ALLUSERS.DAT", files[1]);

  std::string directory;
  if (bbs::read_bbs_directory(directory) == bbs::DirectoryStatus::ok) {
    if (directory.size() > bbs::max_directory_length) std::abort();
    // The path zkbuild would open; it names a file of the host only by the
    // DOS rules, whatever the directory text holds.
    (void)dos::resolve_existing(directory + "allusers.dat");
  }
  bbs::BbsUserFile users;
  if (bbs::open_bbs_users("allusers.dat", users) != bbs::UsersStatus::ok) return 0;
  if (users.record_size < bbs::min_record_size) std::abort();
  bbs::BbsUser user;
  std::size_t records = 0;
  while (bbs::next_bbs_user(users, user)) {
    ++records;
    check_user(user);
    if (!builder::qualify_user(user.phone1, user.phone2)) continue;
    if (user.phone1.size() != 12 || user.phone2.size() != 12) std::abort();
    if (builder::format_progress_line(user.name, user.phone1, user.phone2).size() != 61) std::abort();
    check_record(userdb::make_user_record(user.name, user.phone1, user.phone2));
  }
  // Every whole record after the header, and nothing more.
  const std::size_t whole = files[1].size() / users.record_size;
  if (records != (whole > 0 ? whole - 1 : 0)) std::abort();
  bbs::close_bbs_users(users);
  return 0;
}
