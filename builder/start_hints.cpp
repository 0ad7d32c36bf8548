/*
 * Prints the standard-error hint that goes with each start-up failure: a MAKEWILD.DAT status, an
 * ALLUSERS.DAT status, or the errno of a failed BUILD.LOG create. The MAKEWILD.DAT hint names the
 * current folder. The others name the database directory as the host resolves it. An ok status
 * prints nothing.
 */
#include "builder/start_hints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dos/dos_path.h"

namespace builder {
namespace {

// Falls back to "." when the host cannot report the working directory, so the hint is still
// printed.
std::string current_folder() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string(".") : here.string();
}

}  // namespace

void hint_makewild(bbs::DirectoryStatus status) {
  const std::string here = current_folder();
  switch (status) {
    case bbs::DirectoryStatus::ok: return;
    case bbs::DirectoryStatus::no_makewild:
      std::fprintf(stderr, "zkbuild: no MAKEWILD.DAT in %s: run zkbuild in the Wildcat! directory that holds it, "
                           "or name the data directory with -d DIR\n", here.c_str());
      return;
    case bbs::DirectoryStatus::unreadable:
      std::fprintf(stderr, "zkbuild: MAKEWILD.DAT in %s cannot be read: give this user read access to it, "
                           "or name the data directory with -d DIR\n", here.c_str());
      return;
    case bbs::DirectoryStatus::too_long:
      std::fprintf(stderr, "zkbuild: MAKEWILD.DAT in %s names a data directory the door cannot use; "
                           "give the board a shorter one\n", here.c_str());
      return;
  }
}

void hint_users_file(bbs::UsersStatus status, const userdb::UserDatabase& db, std::uint16_t record_size) {
  const std::string folder = userdb::host_database_directory(db);
  switch (status) {
    case bbs::UsersStatus::ok: return;
    case bbs::UsersStatus::cannot_open:
      // Cannot_open covers both a missing file and one this user may not read; resolving the name
      // tells the two apart, so each gets its own advice.
      if (dos::resolve_existing(db.directory + "allusers.dat"))
        std::fprintf(stderr, "zkbuild: ALLUSERS.DAT in %s cannot be read: give this user read access to it\n",
                     folder.c_str());
      else
        std::fprintf(stderr, "zkbuild: no ALLUSERS.DAT in %s: is it the board's data directory? "
                             "Mend MAKEWILD.DAT, or give the right one with -d DIR\n", folder.c_str());
      return;
    case bbs::UsersStatus::record_too_small:
      // The size comes from the file's header; it is cast to unsigned to match %u.
      std::fprintf(stderr, "zkbuild: ALLUSERS.DAT in %s gives records of %u bytes: it is not a Wildcat! 3.0 "
                           "user file, or it is damaged\n", folder.c_str(), static_cast<unsigned>(record_size));
      return;
  }
}

void hint_build_log(const userdb::UserDatabase& db, int cause) {
  const std::string folder = userdb::host_database_directory(db);
  // An ELOOP from the create means a symbolic link stands under the name, so it gets its own
  // advice; any other cause is printed through strerror.
  if (cause == ELOOP) {
    std::fprintf(stderr, "zkbuild: BUILD.LOG in %s is a symbolic link, which zkbuild does not write through: "
                         "remove it and run zkbuild again\n", folder.c_str());
    return;
  }
  std::fprintf(stderr, "zkbuild: BUILD.LOG cannot be created in %s (%s): make sure this user may write there\n",
               folder.c_str(), std::strerror(cause));
}

}  // namespace builder
