/*
 * Replaces a file on the host by writing its new bytes into a scratch file beside it, giving that
 * file the old one's owner and mode, syncing it, renaming it over the old name and syncing the
 * folder. plan_replacement comes first: it resolves the DOS name, follows a symbolic link only
 * under the rules below, and fills the Replacement that every later call reads for the folder,
 * name, owner, group and mode. replace_file, put_file_in_place, keep_backup and folder_takes_files
 * each open the folder again by its path. On a failed step, fail closes what is open, removes the
 * scratch name and turns errno into words for the caller.
 */
#include "platform/dos/file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/dos/dos_path.h"
#include "platform/dos/host_calls.h"

namespace dos {
namespace {

// For example "a/b" gives folder "a" and name "b", "/x" gives "/" and "x", and a bare "x" gives
// "." and "x".
void split_path(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t cut = path.find_last_of('/');
  folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  name = cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file as messages name it: its absolute host path.
std::string shown_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  // When the absolute path cannot be formed, the path is shown as it was given.
  return ec ? path : absolute.string();
}

std::string system_words(int e) { return std::strerror(e); }

unsigned current_umask() {
  // The mask can only be read by setting it, so it is set to 0 and put straight back.
  const mode_t m = ::umask(0);
  ::umask(m);
  return static_cast<unsigned>(m);
}

bool in_own_groups(gid_t gid) {
  if (gid == ::getegid()) return true;
  // A failed count gives an empty list, and then only the effective group can match.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// The scratch name cleared of a leftover of an earlier run (a file or a
// link: the name is removed, never followed).
bool clear_scratch(int dir, const std::string& scratch) {
  struct stat st {};
  // An absent name counts as cleared; any other failure to look at it fails the step.
  if (::fstatat(dir, scratch.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return host::unlink_at(dir, scratch.c_str());
}

// Ends a failed step: the words of the error, the scratch file gone.
bool fail(int dir, int fd, const std::string& scratch, const std::string& step, std::string& why) {
  // errno is taken first, since the close and unlink below may change it.
  const int e = errno;
  if (fd >= 0) ::close(fd);
  if (dir >= 0) {
    ::unlinkat(dir, scratch.c_str(), 0);
    ::close(dir);
  }
  why = step + ": " + system_words(e);
  return false;
}

// The steps after the bytes are in the scratch file `fd`: owner and mode,
// the disk, the rename over the old name, the folder.
bool commit(const Replacement& r, int dir, int fd, const std::string& scratch, std::string& why) {
  // The mode keeps the permission and special bits only.
  if (!host::give_owner(fd, r.uid, r.gid, r.mode & 07777))
    return fail(dir, fd, scratch, "the new " + r.name + " cannot be given the owner and mode of the old", why);
  // The bytes reach the disk before the rename, so the name never leads to a file whose bytes are
  // not there yet.
  if (!host::sync(fd)) return fail(dir, fd, scratch, "the new " + r.name + " cannot be written to the disk", why);
  const bool closed = host::close(fd);
  if (!closed) return fail(dir, -1, scratch, "the new " + r.name + " cannot be closed", why);
  if (!host::rename_at(dir, scratch.c_str(), dir, r.name.c_str()))
    return fail(dir, -1, scratch, "the new " + r.name + " cannot be put in place", why);
  // The new file is in place whatever the folder's sync says: the save is
  // done, only a power cut could still take the new name back.
  why.clear();
  // A failed folder sync is reported in `why` while the call still returns true; the caller tells
  // a warning from a failure by the result.
  if (!host::sync(dir)) why = "the folder of " + r.shown + " could not be written to the disk: " + system_words(errno);
  ::close(dir);
  return true;
}

}  // namespace

bool plan_replacement(std::string_view dos_name, std::string_view scratch_name, unsigned new_mode,
                      Replacement& r, std::string& why) {
  // Cleared first, so no field of an earlier plan outlives this one.
  r = Replacement{};
  r.scratch = std::string(scratch_name);
  const auto path = resolve_for_create(dos_name);
  if (!path) {
    why = std::string(dos_name) + ": the folder does not exist";
    return false;
  }
  struct stat seen {};
  if (::lstat(path->c_str(), &seen) != 0) {
    if (errno != ENOENT) {
      why = *path + ": " + system_words(errno);
      return false;
    }
    split_path(*path, r.folder, r.name);
    r.shown = shown_path(*path);
    struct stat folder {};
    if (::stat(r.folder.c_str(), &folder) != 0) {
      why = r.folder + ": " + system_words(errno);
      return false;
    }
    // A new file takes the folder's owner when run as root, else the caller's own; it takes the
    // folder's group when root or a member of it, else the caller's effective group.
    const bool root = ::geteuid() == 0;
    r.uid = root ? folder.st_uid : ::geteuid();
    r.gid = root || in_own_groups(folder.st_gid) ? folder.st_gid : ::getegid();
    // For example 0666 under a umask of 022 gives 0644.
    r.mode = new_mode & ~current_umask() & 0777;
    return true;
  }
  std::string target = *path;
  if (S_ISLNK(seen.st_mode)) {
    struct stat led {};
    if (::stat(path->c_str(), &led) != 0) {
      why = *path + " is a symbolic link to nothing that can be replaced (" + system_words(errno) + "); it is not followed";
      return false;
    }
    // A link is followed only when the caller owns it or its owner also owns the file it leads to.
    if (seen.st_uid != ::geteuid() && seen.st_uid != led.st_uid) {
      why = *path + " is a symbolic link of another account; it is not followed: remove it, or make it as the file's owner";
      return false;
    }
    char resolved[PATH_MAX];
    if (::realpath(path->c_str(), resolved) == nullptr) {
      why = *path + ": " + system_words(errno);
      return false;
    }
    target = resolved;
    // From here the checks judge the file the link leads to, not the link.
    seen = led;
    r.through_link = true;
  }
  if (!S_ISREG(seen.st_mode)) {
    why = target + " is not a plain file";
    return false;
  }
  split_path(target, r.folder, r.name);
  r.shown = shown_path(target);
  r.exists = true;
  r.uid = seen.st_uid;
  r.gid = seen.st_gid;
  r.mode = seen.st_mode & 07777;
  // Without root, the new file could not be given another owner or a group the caller is not in,
  // so such a file is refused before anything is written.
  if (::geteuid() != 0 && (r.uid != ::geteuid() || !in_own_groups(r.gid))) {
    why = target + " belongs to another account (user " + std::to_string(r.uid) + ", group " + std::to_string(r.gid) +
          "), which a new file of this program could not keep: run it as that account or as root";
    return false;
  }
  return true;
}

bool replace_file(const Replacement& r, std::span<const std::uint8_t> bytes, std::string& why) {
  const int dir = host::open_folder(r.folder.c_str());
  if (dir < 0) return fail(-1, -1, r.scratch, r.folder + " cannot be opened", why);
  if (!clear_scratch(dir, r.scratch)) return fail(dir, -1, r.scratch, r.scratch + " of an earlier run cannot be removed", why);
  // Created exclusively at 0600, so a name that appeared since the clear fails the step rather
  // than being written through.
  const int fd = host::create_exclusive_at(dir, r.scratch.c_str(), 0600);
  if (fd < 0) return fail(dir, -1, r.scratch, "the new " + r.name + " cannot be made beside the old", why);
  if (host::pwrite(fd, 0, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
    // A short write may leave errno at 0; EIO gives the message words.
    if (errno == 0) errno = EIO;
    return fail(dir, fd, r.scratch, "the new " + r.name + " cannot be written", why);
  }
  return commit(r, dir, fd, r.scratch, why);
}

// When the written file shares the old one's folder, it is renamed into place itself; commit is
// handed its name as the scratch name, so a failed step removes it.
bool put_file_in_place(const Replacement& r, std::string_view written_dos_name, std::string& why) {
  const auto written = resolve_existing(written_dos_name);
  if (!written) {
    why = std::string(written_dos_name) + " is gone";
    return false;
  }
  std::string folder, name;
  split_path(*written, folder, name);
  char here[PATH_MAX], there[PATH_MAX];
  // Both folders are resolved, so two spellings of one folder count as the same.
  const bool same_folder = ::realpath(folder.c_str(), here) != nullptr && ::realpath(r.folder.c_str(), there) != nullptr &&
                           std::strcmp(here, there) == 0;
  if (!same_folder) {
    // The file replaced lies where a link led, in another folder (perhaps on
    // another disk): the bytes are written there beside it.
    std::vector<std::uint8_t> bytes;
    const int in = host::open_for_reading(written->c_str());
    const long long size = in < 0 ? -1 : host::size(in);
    if (size >= 0) {
      bytes.resize(static_cast<std::size_t>(size));
      // A short read empties the bytes and sets EIO, which the size check below turns into a
      // failure.
      if (host::pread(in, 0, bytes.data(), bytes.size()) != size) bytes.clear(), errno = EIO;
    }
    if (in >= 0) ::close(in);
    if (size < 0 || bytes.size() != static_cast<std::size_t>(size)) {
      why = *written + " cannot be read: " + system_words(errno);
      return false;
    }
    if (!replace_file(r, bytes, why)) return false;
    ::unlink(written->c_str());
    return true;
  }
  const int dir = host::open_folder(r.folder.c_str());
  if (dir < 0) return fail(-1, -1, name, r.folder + " cannot be opened", why);
  int fd;
  // Retried when interrupted; O_NOFOLLOW refuses a link put at the name.
  do fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // The open worked but found no plain file: EINVAL gives the message a cause.
    if (fd >= 0) errno = EINVAL;
    return fail(dir, fd, name, *written + " is not the file written", why);
  }
  return commit(r, dir, fd, name, why);
}

bool keep_backup(const Replacement& r, std::string_view backup, std::string& why) {
  const std::string copy(backup);
  const int dir = host::open_folder(r.folder.c_str());
  if (dir < 0) return fail(-1, -1, copy, r.folder + " cannot be opened", why);
  // A hard link makes the backup share the file's bytes with nothing copied; a full copy is made
  // only when the link fails.
  if (host::link_at(dir, r.name.c_str(), copy.c_str())) {
    if (!host::sync(dir)) return fail(dir, -1, copy, "the backup " + copy + " cannot be written to the disk", why);
    ::close(dir);
    return true;
  }
  const int in = host::open_for_reading((r.folder + "/" + r.name).c_str());
  if (in < 0) return fail(dir, -1, copy, r.name + " cannot be read for its backup", why);
  const int out = host::create_exclusive_at(dir, copy.c_str(), 0600);
  if (out < 0) {
    // errno is kept across the close so the words match the failed create.
    const int e = errno;
    ::close(in);
    errno = e;
    ::close(dir);
    why = "the backup " + copy + " cannot be made: " + system_words(e);
    return false;
  }
  // Copied a megabyte at a time, stopping at the first read shorter than a chunk: 2.5 MiB takes
  // reads of 1, 1 and 0.5 MiB.
  constexpr std::size_t chunk = std::size_t{1} << 20;
  std::vector<std::uint8_t> bytes(chunk);
  for (std::uint64_t at = 0;;) {
    const long n = host::pread(in, at, bytes.data(), chunk);
    if (n < 0 || (n > 0 && host::pwrite(out, at, bytes.data(), static_cast<std::size_t>(n)) != n)) {
      if (errno == 0) errno = EIO;
      const int e = errno;
      ::close(in);
      errno = e;
      return fail(dir, out, copy, "the backup " + copy + " cannot be written", why);
    }
    if (static_cast<std::size_t>(n) < chunk) break;
    at += static_cast<std::uint64_t>(n);
  }
  ::close(in);
  // The copy gets the owner and mode of the file it backs up, as a new file in commit does.
  if (!host::give_owner(out, r.uid, r.gid, r.mode & 07777))
    return fail(dir, out, copy, "the backup " + copy + " cannot be given the owner and mode of " + r.name, why);
  if (!host::sync(out)) return fail(dir, out, copy, "the backup " + copy + " cannot be written to the disk", why);
  if (!host::close(out)) return fail(dir, -1, copy, "the backup " + copy + " cannot be closed", why);
  if (!host::sync(dir)) return fail(dir, -1, copy, "the backup " + copy + " cannot be written to the disk", why);
  ::close(dir);
  return true;
}

// Tries to make and remove the scratch file, so a folder that takes no new file is found before
// any work depends on it.
bool folder_takes_files(const Replacement& r, std::string& why) {
  const int dir = host::open_folder(r.folder.c_str());
  if (dir < 0) return fail(-1, -1, r.scratch, r.folder + " cannot be opened", why);
  if (!clear_scratch(dir, r.scratch)) return fail(dir, -1, r.scratch, r.scratch + " of an earlier run cannot be removed", why);
  const int fd = host::create_exclusive_at(dir, r.scratch.c_str(), 0600);
  if (fd < 0) return fail(dir, -1, r.scratch, "no new file can be made in " + r.folder, why);
  ::close(fd);
  ::unlinkat(dir, r.scratch.c_str(), 0);
  ::close(dir);
  return true;
}

}  // namespace dos
