// What a repair makes of every user the three live files hold between them:
// the records of zkuser.dat and the users the entries of zkuser.idx give
// back when joined on their record position (index_entries.h). Check says
// it, repair does it; each user found ends as exactly one of
//
// - kept: its record stays at its slot, every byte of it: a whole record in
//   the form the programs and the door write stays even where it disagrees
//   with its keys (the door may have changed it after them), and its keys
//   are built from it;
// - rebuilt: its record is made anew from the three keys the index holds
//   for its slot: its record was cut short by the file's end, is not in a
//   record's form, was lost with the part of the file that held it, or gave
//   way to a user whose key it repeats. `reserved` is the door's value where
//   a whole record of that user held it, else 0;
// - set aside: written to REPAIR.LOG with every byte found, and left out.
//
// When two users repeat a key, the one the index points at stays (the door
// found it by that key); among the others, the earlier in slot order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "userdb/user_record.h"
#include "zkdb/file_image.h"
#include "zkdb/index_entries.h"

namespace zkdb {

enum class Fate : std::uint8_t { kept, rebuilt, set_aside };

enum class Cause : std::uint8_t {
  none,
  cut,              // the file ends inside the record
  malformed,        // not a record in the programs' or the door's form
  lost,             // the slot is past the file's end, or zeros never written
  displaced,        // the record at the slot was set aside; the index names this user there
  blank_key,        // a key of nothing but blanks: no index can hold it
  repeated_key,     // a key another user that stays holds
  keys_incomplete,  // the index names the slot by one or two keys only, and the record is gone
  free_slot,        // the index names a user at a slot marked free
  other_user,       // the index names another user at a slot whose record stays
};

struct KnownUser {
  std::uint32_t pos = 0;
  Fate fate = Fate::kept;
  Cause cause = Cause::none;
  bool from_keys = false;          // `record` is what the index gives, not what zkuser.dat held
  std::uint8_t keys_found = 0;     // from_keys: bit k set when index k gave its field
  int key = 0;                     // repeated_key: the key, as an index of userdb::key_fields
  std::uint32_t holder = 0;        // repeated_key: the slot of the user that holds it
  // The record as it stays, or as the index or the slot gives it: its
  // record_length bytes lie in zkuser.dat's image at the slot, or in the
  // plan's own `made` (a user from the keys, a record the file's end cuts).
  const std::uint8_t* record = nullptr;
  // The bytes zkuser.dat holds at the slot, when they are not `record`:
  // this many from the slot's start (RecoveryPlan::found).
  std::uint32_t found_size = 0;
};

// Holds pointers into the images it was made from, which must outlive it;
// not copied, so that `made` stays where the users point.
struct RecoveryPlan {
  RecoveryPlan() = default;
  RecoveryPlan(RecoveryPlan&&) = default;
  RecoveryPlan& operator=(RecoveryPlan&&) = default;
  RecoveryPlan(const RecoveryPlan&) = delete;
  RecoveryPlan& operator=(const RecoveryPlan&) = delete;

  // Every record in use stays as it is and the index names no other user
  // (record_agreement.h): `users` is then left empty, each of them being the
  // record at a slot of the check's `live`.
  bool every_record_kept = false;
  std::vector<KnownUser> users;  // in slot order; a slot may hold two (a record and another user of the index)
  std::deque<userdb::UserRecordBytes> made;  // the records no file holds
  std::span<const std::uint8_t> image;       // zkuser.dat's bytes, which the users point into
  std::span<const std::uint8_t> found(const KnownUser& u) const { return image.subspan(u.pos, u.found_size); }
  std::size_t kept = 0, rebuilt = 0, set_aside = 0;
  std::size_t total() const { return kept + rebuilt + set_aside; }
  bool changes_users() const { return rebuilt + set_aside > 0; }
};

// `live`: the whole slots of zkuser.dat in use, in slot order (the check's).
RecoveryPlan plan_recovery(const FileImage& users, const FileImage& index, const std::vector<std::uint32_t>& live);
// The same reckoned user by user even where the files agree one to one:
// what the shortcut must come to.
RecoveryPlan plan_user_by_user(const FileImage& users, const FileImage& index, const std::vector<std::uint32_t>& live);

// In words, for the check's lines and REPAIR.LOG: "its record was cut short
// by the end of the file", "repeats the name of the user at 174".
std::string fate_reason(const KnownUser& u);
// "the user at 174 (\"BOB SMITH\")".
std::string found_user_label(const KnownUser& u);
// "270 users kept, 1 rebuilt from the index, 0 set aside".
std::string plan_counts(const RecoveryPlan& plan);

}  // namespace zkdb
