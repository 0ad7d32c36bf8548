// `zkdb prune`: removes, as `zkdb remove` does, every user of the door's
// database whose name the board's ALLUSERS.DAT no longer holds. Names are
// compared as zkbuild stores them: the board's name padded into the
// record's name field, byte for byte.
//
// Nothing is removed when ALLUSERS.DAT is missing, empty, holds no user or
// is not a whole number of its records (a copy cut short would name only
// some users), nor, without `force`, when more than half of the users would
// go (the wrong board's file, most likely).
#pragma once

#include "userdb/user_database.h"

namespace zkdb {

// The caller holds the lock. 0 when every user to go was taken out (or,
// dry run, would be) or none was to go; 1 when prune refused, or a user could
// not be taken out; 2 when there is no database.
int prune_users(userdb::UserDatabase& db, bool dry_run, bool force);

}  // namespace zkdb
