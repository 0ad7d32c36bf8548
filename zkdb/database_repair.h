// `zkdb repair`: makes a database that the check finds unsound sound again
// without losing a record.
//
// - zkuser.dat keeps every live record at its slot, byte for byte; its
//   counters, ends and free chain are worked out anew from the slots. A
//   record the index cannot hold (a repeated key, a key of blanks) is written
//   to REPAIR.LOG with its slot and fields, and its slot is freed.
// - zkuser.idx is built anew by the keyed file manager's own insertion of
//   every kept record at its slot, so its bytes are what the manager writes.
// - dummylok.dat, when unsound or missing, keeps its records under a sound
//   header (a new empty one when there was none).
// The new files are written beside the old ones under names of their own,
// walked by the index verifier, and put in place only when whole; each old
// file stays beside them as NAME.bak-STAMP.
#pragma once

#include <string>
#include <vector>

#include "zkdb/database_check.h"
#include "zkdb/database_files.h"

namespace zkdb {

struct RepairResult {
  bool failed = false;               // nothing was put in place
  std::vector<std::string> lines;    // what was done, or why it failed
};

// `stamp` names the backups (and heads the repair log's entry): the local
// time as YYYYmmdd-HHMMSS.
RepairResult repair_database(const DatabaseFiles& files, const CheckResult& check, const std::string& stamp);

// The local time as the backups' names give it.
std::string repair_stamp();

}  // namespace zkdb
