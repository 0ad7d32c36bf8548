// A lock on a whole file, held for as long as the program wants it by a
// descriptor of its own (never one of the DOS handles, which the keyed file
// manager closes and opens again as its files grow). It is an open-file-
// description lock: it conflicts with such locks and with POSIX record locks
// taken by other programs on the same file, and is dropped only when the
// lock is released or the program ends.
#pragma once

#include <string_view>

namespace dos {

enum class LockMode { shared, exclusive };
enum class LockStatus {
  held,
  refused,  // another program holds a lock that conflicts
  missing,  // no file of that name
  failed,   // the file cannot be opened or the lock cannot be asked for; errno says why
};

struct FileLock {
  int fd = -1;
};

// Locks the existing file `name` (DOS name rules): a shared lock opens it for
// reading only, an exclusive lock for reading and writing. Never waits.
LockStatus lock_file(std::string_view name, LockMode mode, FileLock& lock);
void release_lock(FileLock& lock);

}  // namespace dos
