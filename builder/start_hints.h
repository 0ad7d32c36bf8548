// The line on standard error that goes with each start-up failure of
// zkbuild: it names the file and the folder it was looked for in and says
// what to do. Standard output keeps the door's own one-line message.
#pragma once

#include <cstdint>

#include "bbs/bbs_input.h"
#include "userdb/user_database.h"

namespace builder {

// MAKEWILD.DAT missing, unreadable or naming too long a directory.
void hint_makewild(bbs::DirectoryStatus status);
// ALLUSERS.DAT that cannot be opened or read, or whose header gives too
// small a record.
void hint_users_file(bbs::UsersStatus status, const userdb::UserDatabase& db, std::uint16_t record_size);
// `cause` is the errno of the failed create: a symbolic link planted under
// the name (ELOOP) is named as such, and never followed.
void hint_build_log(const userdb::UserDatabase& db, int cause);

}  // namespace builder
