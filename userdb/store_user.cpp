#include "userdb/store_user.h"

#include <cstdio>

#include "isam/disk_format.h"
#include "isam/isam.h"
#include "userdb/user_keys.h"

namespace userdb {
namespace {

// Looks a key up for name_collision: true when found; false when not, or
// with `failed` set when the lookup itself failed (a read the disk refused).
bool look_up(std::int16_t key, const std::uint8_t* text, UserRecordBytes& found, bool& failed) {
  if (isam::fetch_equal(key, text, found.data()) == 0) return true;
  if (isam::isam_error != isam::error::key_not_found) failed = true;
  return false;
}

// Names the user already in the database that made the add fail: by name
// first, then by each number, stopping at the first found. False when a
// lookup failed before the collision was found, with its code in isam_error.
bool name_collision(const UserRecordBytes& record, StoreResult& result) {
  UserRecordBytes found{};
  bool failed = false;
  if (look_up(name_key, record.data() + user_name_offset, found, failed)) {
    result.log_line = "User " + record_name(record) + " Already in Data Base";
    result.refusal = Refusal::already_stored;
  } else if (!failed && (look_up(phone1_key, record.data() + user_phone1_offset, found, failed) ||
                         (!failed && look_up(phone2_key, record.data() + user_phone2_offset, found, failed)))) {
    result.log_line = "User: " + record_name(record) + " Dup Numbers with  " + record_name(found);
    result.refusal = Refusal::number_held;
    result.holder = record_name(found);
  }
  return !failed;
}

std::string not_added_line(const UserRecordBytes& record) {
  char line[96];
  std::snprintf(line, sizeof line, "User %s not added: error %d on file %d", record_name(record).c_str(),
                isam::isam_error, isam::isam_file);
  return line;
}

}  // namespace

StoreResult store_user(const UserRecordBytes& record) {
  StoreResult result;
  // A record whose first byte is the keyed file manager's delete mark reads
  // as a free slot: stored, it could never be found again, and the indexes
  // would point at what looks like nothing.
  if (record[0] == isam::delete_mark) {
    result.outcome = StoreOutcome::refused;
    result.log_line =
        "User " + record_name(record) + " not added: a name that begins with character 255 cannot be stored";
    return result;
  }
  if (isam::add_record(user_file, record.data()) == 0) return result;
  // A refusal for any other reason (a full disk, a damaged file) is no
  // duplicate, and neither is a duplicate whose collision could not be looked
  // up: either is logged with its code so the run cannot pass for complete.
  if (isam::isam_error == isam::error::key_exists && name_collision(record, result)) {
    result.outcome = StoreOutcome::refused;
    return result;
  }
  result.outcome = StoreOutcome::failed;
  result.log_line = not_added_line(record);
  return result;
}

StoreResult store_user(const std::string& name, const std::string& phone1, const std::string& phone2) {
  return store_user(make_user_record(name, phone1, phone2));
}

}  // namespace userdb
