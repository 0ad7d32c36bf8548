// Storing one user in the open database, and naming what stood in the way
// when the database refused it: the lines zkbuild writes to BUILD.LOG.
#pragma once

#include <string>

#include "userdb/user_record.h"

namespace userdb {

enum class StoreOutcome {
  added,
  refused,  // a key is already in the database; `log_line` names the collision
  failed,   // the database could not take the user; `log_line` gives its code
};

// What refused a user: its name already in the database (the same user,
// as a board merged again gives it), or a number another user holds.
enum class Refusal { none, already_stored, number_held };

struct StoreResult {
  StoreOutcome outcome = StoreOutcome::added;
  std::string log_line;  // empty for a user added
  Refusal refusal = Refusal::none;
  std::string holder;    // number_held: the name of the user who holds it, as stored
};

// Adds `record` to the open database (user_database.h).
StoreResult store_user(const UserRecordBytes& record);

// Adds one qualifying user (name up to 25, numbers of 12 characters).
StoreResult store_user(const std::string& name, const std::string& phone1, const std::string& phone2);

}  // namespace userdb
