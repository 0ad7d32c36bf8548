// `zkdb remove`: users taken out of the door's database by the keyed file
// manager's own operations, as the door deletes a user (each key out of its
// index, then the slot onto the free chain), so that the door and zkbuild
// read the result as their own. `zkdb prune` removes through the same steps.
//
// Each user is written to REMOVED.LOG before the first byte of the database
// changes for it. A removal that fails part-way gives the files up without
// another write: every file changed keeps its update flag on disk, the next
// open refuses it with 14, and `zkdb repair` mends it; the files are never
// closed clean over a user half taken out.
#pragma once

#include <string>
#include <vector>

#include "isam/isam.h"
#include "userdb/user_database.h"
#include "userdb/user_record.h"

namespace zkdb {

// `zkdb remove [--dry-run] NAME...`, or with `by_phone` every user whose
// first or second number is one of the words. The caller holds the lock.
// 0 when every word named a user and every such user was taken out (or, dry
// run, would be); 1 when a word named nobody (one line on standard error, and
// the others are taken out), a user could not be, or the files could not be
// opened; 2 when there is no database.
int remove_users(userdb::UserDatabase& db, const std::vector<std::string>& words, bool by_phone, bool dry_run);

// A user of the open database: its slot and its bytes.
struct FoundUser {
  isam::RecordPos pos = 0;
  userdb::UserRecordBytes record{};
};

// Starts the manager and opens the existing user files read-only, to find
// the users to go: not a byte is written until one is taken out, so a
// refusal or a dry run leaves every file as it was. Files left changed by a
// run that did not finish are refused as the door's open refuses them (14).
// False after the messages, with the exit status in `status`.
bool open_for_removal(userdb::UserDatabase& db, int& status);

// Whether every key of the user leads its index to the user's slot: only
// such a user is taken out, for the manager takes a key out only where it
// finds it. False after one line on standard error; `lost` is set when the
// manager stopped on the index (it has then been given up).
bool keys_lead_to_user(const FoundUser& user, bool& lost);

// Closes the files open_for_removal opened and takes `users` out (or, dry
// run, names them): REMOVED.LOG opened, then the database opened as the door
// opens it. Returns `status`, or 1 when a user could not be taken out or the
// database could not be opened or closed.
int take_out_users(userdb::UserDatabase& db, const std::vector<FoundUser>& users, bool dry_run, int status);

}  // namespace zkdb
