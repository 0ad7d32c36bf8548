// `zkdb load FILE`: adds the users of a `zkdb list --csv` file (REMOVED.LOG
// is one) to the door's database, making the database when there is none,
// as zkbuild does. Each record is stored with the 58 bytes its text reads
// back to, the door's `reserved` value and any bytes after a field's NUL
// included, so list --csv, load and list --csv again give the same text
// and the same records.
//
// The whole file is read and every line checked before anything is added:
// a line that is not such a record refuses the load, naming the line. A
// user whose name or number is already in the database is refused as
// zkbuild refuses it (the words BUILD.LOG gives, on standard error).
#pragma once

#include <string>

#include "platform/dos/file_lock.h"
#include "userdb/user_database.h"

namespace zkdb {

// How the program takes its lock on the database: 0, or the exit status
// after one line on standard error.
using LockDatabase = int (*)(userdb::UserDatabase& db, dos::LockMode mode);

// `file` is a host path, or "-" for standard input. 0 when every user was
// added; 1 when the file was refused (nothing added), a user was refused or
// could not be stored, or the database could not be opened or closed.
int load_users(userdb::UserDatabase& db, const std::string& file, LockDatabase lock);

}  // namespace zkdb
