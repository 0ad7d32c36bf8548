// `zkdb repair`: makes a database that the check finds unsound sound again,
// keeping every user any of the live files still knows (user_recovery.h).
//
// - zkuser.dat keeps every record that stays at its slot, byte for byte, and
//   takes each user rebuilt from the index at the slot the index names; its
//   counters, ends and free chain are worked out anew from the slots. Each
//   user rebuilt or set aside is written to REPAIR.LOG with every byte found
//   at its slot, and the slot of a record set aside is freed.
// - zkuser.idx is built anew by the keyed file manager's own insertion of
//   every kept record at its slot, so its bytes are what the manager writes.
// - dummylok.dat, when unsound or missing, keeps its records under a sound
//   header (a new empty one when there was none).
// A database sound but for the update flags of a run that did not finish
// keeps every byte of its files (the door's index and free chain with
// them): only the flags are cleared.
// The new files are written beside the old ones under names of their own,
// walked by the index verifier, and put in place only when whole; each old
// file stays beside them as NAME.bak-STAMP, a hard link or, where the file
// system has none, a copy: the live names always name a whole database.
// zkuser.dat goes in last, locked before it is renamed into place, so the
// lock held on the old one passes to it without a moment between.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/file_lock.h"
#include "zkdb/database_check.h"
#include "zkdb/database_files.h"

namespace zkdb {

struct RepairResult {
  bool failed = false;               // nothing was put in place
  std::vector<std::string> lines;    // what was done, or why it failed
  std::vector<std::string> summary;  // the users kept, rebuilt and set aside, for the report's end
  // Held on the new zkuser.dat from before it was renamed into place; the
  // caller keeps it until its last look at the files is done.
  dos::FileLock lock;
  // The files put in place are the bytes the check found sound, but for
  // their update flags: no second look at them is needed.
  bool files_as_checked = false;
};

// `stamp` names the backups (and heads the repair log's entry): the local
// time as YYYYmmdd-HHMMSS.
RepairResult repair_database(const DatabaseFiles& files, const CheckResult& check, const std::string& stamp);

// The local time as the backups' names give it.
std::string repair_stamp();

}  // namespace zkdb
