/*
 * Wraps the host system calls under the DOS file services. Most calls first ask the fault switch
 * whether a test wants them to fail; if so they set errno to EIO or ENOSPC and return their
 * failure value without touching the disk. Interrupted calls are retried on EINTR, and transfers
 * loop until every byte moves or an error or end of file stops them. Any write that meets ENOSPC,
 * real or injected, sets a flag that disk_full() reports. Files made new take their folder's owner
 * and group, and the folder is synced so the new name reaches the disk.
 */
#include "platform/dos/host_calls.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/fault_injection.h"

namespace dos::host {
namespace {

// The folder of a host path ("." for a bare name).
std::string folder_of(const char* path) {
  const std::string p(path);
  // Cuts at the last slash: "a/b/c" gives "a/b", "/c" gives "/" rather than an empty path, and "c"
  // gives ".".
  const std::size_t cut = p.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : p.substr(0, cut);
}

using fault::Call;
using fault::Failure;

// Set by a write that met ENOSPC and by note_full_disk; nothing here clears it, so it stays true
// for the rest of the process.
bool found_full = false;

// The result of a failed write, noting a full disk.
long failed_write(long result) {
  if (errno == ENOSPC) found_full = true;
  return result;
}

// Writes all `n` bytes at `pos`, over partial counts and interruptions: the
// count written, or -1 when none was, a full disk noted either way.
long write_whole(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // Each pass writes what is left at the offset just past the bytes already written, so a
    // partial count resumes where it stopped.
    ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0 && errno == EINTR) continue;
    // With 10 bytes asked and 6 taken before ENOSPC, the result is 6, not -1, and the full disk is
    // still noted.
    if (r <= 0) return failed_write(done > 0 ? static_cast<long>(done) : -1);
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

bool injected(Call call) {
  Failure f;
  if (!fault::should_fail(call, f)) return false;
  // Only io_error maps to EIO; every other injected failure reads as a full disk.
  errno = f == Failure::io_error ? EIO : ENOSPC;
  return true;
}

int open_with(const char* path, int flags) {
  if (injected(Call::open)) return -1;
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int open_existing(const char* path) { return open_with(path, O_RDWR); }
int open_for_reading(const char* path) { return open_with(path, O_RDONLY); }

int create_truncate(const char* path) {
  // O_EXCL first, so a file made new is known to be new; neither open goes
  // through a link planted under the name.
  int fd = open_with(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
  if (fd >= 0) {
    // The folder is opened after the file so that the file can take the folder's owner and group
    // and the new entry can be synced; if the folder cannot be opened, the file is still returned.
    const std::string folder = folder_of(path);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      adopt_folder_owner(fd, dir);
      ::fsync(dir);
      ::close(dir);
    }
    return fd;
  }
  // Any failure other than an existing name is returned as it is, with errno intact.
  if (errno != EEXIST) return -1;
  do fd = ::open(path, O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int open_append(const char* path) {
  int fd = open_with(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
  // Only a missing file falls through to creation; an existing file or any other error returns
  // here.
  if (fd >= 0 || errno != ENOENT) return fd;
  fd = create_truncate(path);
  // EEXIST here means the file appeared between the two opens, so the append open is tried once
  // more.
  if (fd < 0 && errno == EEXIST) return open_with(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
  return fd;
}

bool sync(int fd) {
  if (injected(Call::sync)) return false;
  int r;
  do r = ::fsync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

int open_folder(const char* path) { return open_with(path, O_RDONLY | O_DIRECTORY); }

int create_exclusive_at(int dir, const char* name, unsigned mode) {
  if (injected(Call::open)) return -1;
  int fd;
  do fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool unlink_at(int dir, const char* name) {
  if (injected(Call::remove)) return false;
  return ::unlinkat(dir, name, 0) == 0;
}

bool rename_at(int from_dir, const char* from, int to_dir, const char* to) {
  if (injected(Call::rename)) return false;
  return ::renameat(from_dir, from, to_dir, to) == 0;
}

bool link_at(int dir, const char* from, const char* to) {
  if (injected(Call::link)) return false;
  return ::linkat(dir, from, dir, to, 0) == 0;
}

bool give_owner(int fd, unsigned uid, unsigned gid, unsigned mode) {
  if (injected(Call::owner)) return false;
  // The owner first: a change of owner clears the set-id bits the mode may give.
  return ::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 &&
         ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

void adopt_folder_owner(int fd, int dir) {
  struct stat folder {};
  if (::fstat(dir, &folder) != 0) return;
  // The saved errno is restored after the fchown calls, so a refused one does not change what the
  // caller sees.
  const int e = errno;
  if (::geteuid() == 0) {
    (void)!::fchown(fd, folder.st_uid, folder.st_gid);
  } else {
    (void)!::fchown(fd, static_cast<uid_t>(-1), folder.st_gid);  // refused unless the caller is in the group
  }
  errno = e;
}

bool close(int fd) {
  if (injected(Call::close)) {
    ::close(fd);  // the descriptor is gone either way, as after a failed close
    return false;
  }
  return ::close(fd) == 0;
}

LockResult lock_whole_file(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  int r;
  // F_OFD_SETLK never waits: a conflicting lock fails at once.
  do r = ::fcntl(fd, F_OFD_SETLK, &lock);
  while (r != 0 && errno == EINTR);
  if (r == 0) return LockResult::held;
  // EAGAIN or EACCES mean another holder's lock conflicts; any other errno is a failure of the
  // call itself.
  return errno == EAGAIN || errno == EACCES ? LockResult::refused : LockResult::failed;
}

bool unlink(const char* path) {
  if (injected(Call::remove)) return false;
  return ::unlink(path) == 0;
}

long pread(int fd, std::uint64_t pos, void* buf, std::size_t n) {
  if (injected(Call::read)) return -1;
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0 && errno == EINTR) continue;
    // An error after some bytes were read gives the count so far; -1 comes only when nothing was
    // read.
    if (r < 0) return done > 0 ? static_cast<long>(done) : -1;
    // Zero is the end of the file, so the count can be short of n without an error.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<long>(done);
}

long pwrite(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  Failure f;
  if (fault::should_fail(Call::write, f)) {
    // A short_write injection writes half the bytes for real: with n = 10, five bytes reach the
    // file, and 5 is returned with errno set to ENOSPC.
    std::size_t part = f == Failure::short_write ? n / 2 : 0;
    if (part > 0 && ::pwrite(fd, buf, part, static_cast<off_t>(pos)) > 0) {
      errno = ENOSPC;
      return failed_write(static_cast<long>(part));
    }
    errno = f == Failure::io_error ? EIO : ENOSPC;
    return failed_write(-1);
  }
  return write_whole(fd, pos, buf, n);
}

long long size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool reserve(int fd, std::uint64_t from, std::uint64_t to) {
  if (to <= from) return true;
  if (injected(Call::reserve)) return false;
  // Space past the end is given whatever the file size limit; a file could
  // never be written so far, so it is refused as posix_fallocate refuses it.
  struct rlimit limit {};
  // With a limit of 1048576 and to = 2097152, the call is refused with EFBIG before any space is
  // taken.
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && to > limit.rlim_cur) {
    errno = EFBIG;
    return false;
  }
  int r;
  do r = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
  while (r != 0 && errno == EINTR);
  // ENOSYS is reported as EOPNOTSUPP, so callers test one errno before falling back to
  // reserve_lengthening.
  if (r != 0 && errno == ENOSYS) errno = EOPNOTSUPP;
  return r == 0;
}

bool reserve_lengthening(int fd, std::uint64_t from, std::uint64_t to) {
  if (to <= from) return true;
  int e;
  do e = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
  while (e == EINTR);
  // posix_fallocate returns its error rather than setting errno, so the error is copied into errno
  // for callers.
  if (e != 0) errno = e;
  return e == 0;
}

long write_lengthening(int fd, std::uint64_t pos, const void* buf, std::size_t n) {
  return write_whole(fd, pos, buf, n);
}

bool truncate(int fd, std::uint64_t size) {
  int r;
  do r = ::ftruncate(fd, static_cast<off_t>(size));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

// These consult only the fault switch; no host call is made.
bool mapped_read_allowed() { return !injected(Call::read); }

std::size_t mapped_write_allowed(std::size_t n) {
  Failure f;
  if (!fault::should_fail(Call::write, f)) return n;
  errno = f == Failure::io_error ? EIO : ENOSPC;
  // Called with 0 so that an injected ENOSPC still sets the full-disk flag; its result is not
  // used.
  failed_write(0);
  // With n = 4096, a short_write injection takes 2048 bytes and any other injection takes none.
  return f == Failure::short_write ? n / 2 : 0;
}

bool disk_full() { return found_full; }
void note_full_disk() { found_full = true; }

bool seek_allowed() { return !injected(Call::seek); }
bool reopen_allowed() { return !injected(Call::open); }
bool close_allowed() { return !injected(Call::close); }

}  // namespace dos::host
