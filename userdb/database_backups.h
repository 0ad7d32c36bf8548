// The backups a repair leaves beside the database (NAME.bak-YYYYmmdd-HHMMSS),
// named when zkuser.dat itself is gone: a repair killed where the file
// system has no hard links could once leave only those, and the programs
// say how to put the newest back instead of starting afresh in silence.
#pragma once

#include <string>

#include "userdb/user_database.h"

namespace userdb {

// One line naming the newest backup of zkuser.dat in the database's folder
// (and how many there are) and the command that puts it back; empty when
// zkuser.dat is there or no backup of it is.
std::string backup_hint(const UserDatabase& db);

}  // namespace userdb
