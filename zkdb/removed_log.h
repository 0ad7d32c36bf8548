// REMOVED.LOG in the data directory: every user `zkdb remove` and
// `zkdb prune` take out, appended as `zkdb list --csv` writes it (the header
// row when the file is begun, then one CR LF record per user, all 58 bytes
// of the record readable from its text, the door's `reserved` value
// included), so that `zkdb load REMOVED.LOG` puts them back. A user is
// written here before any byte of the database changes for it.
#pragma once

#include <cstdint>
#include <string>

namespace zkdb {

struct RemovedLog {
  int fd = -1;
  std::string shown_path;  // as the messages name it
};

// Opens the log for appending, making it (mode 0600) when missing; a symbolic
// link in its place is refused. False after one line on standard error.
bool open_removed_log(const std::string& directory, RemovedLog& log);
// Appends the user's record; false after one line on standard error, the
// log cut back to where it was.
bool append_removed(RemovedLog& log, const std::uint8_t* record);
void close_removed_log(RemovedLog& log);

}  // namespace zkdb
