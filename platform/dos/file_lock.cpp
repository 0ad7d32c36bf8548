/*
 * Takes and drops whole-file locks by DOS name, opening a descriptor of its own for each lock and
 * keeping it in the FileLock until release_lock. The descriptor is closed on every outcome but
 * held, so a FileLock holds an open descriptor only while its lock is held.
 */
#include "platform/dos/file_lock.h"

#include "platform/dos/dos_path.h"
#include "platform/dos/host_calls.h"

namespace dos {

LockStatus lock_file(std::string_view name, LockMode mode, FileLock& lock) {
  // Whatever this FileLock held before is dropped first, so after any failure it holds nothing.
  release_lock(lock);
  auto path = resolve_existing(name);
  if (!path) return LockStatus::missing;
  const bool exclusive = mode == LockMode::exclusive;
  // A shared lock needs only read access and an exclusive lock needs write access, so the open
  // mode follows the lock mode.
  int fd = exclusive ? host::open_existing(path->c_str()) : host::open_for_reading(path->c_str());
  if (fd < 0) return LockStatus::failed;
  switch (host::lock_whole_file(fd, exclusive)) {
    case host::LockResult::held: lock.fd = fd; return LockStatus::held;
    case host::LockResult::refused: host::close(fd); return LockStatus::refused;
    case host::LockResult::failed: break;
  }
  const int cause = errno;  // for the caller's message, past the close
  host::close(fd);
  errno = cause;
  return LockStatus::failed;
}

// A second release, or a release of a FileLock never locked, finds fd at -1 and does nothing.
void release_lock(FileLock& lock) {
  if (lock.fd < 0) return;
  host::close(lock.fd);
  lock.fd = -1;
}

}  // namespace dos
