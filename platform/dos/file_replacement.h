// Replacing a file whole, as a program that runs for the board's account or
// as root must: the new bytes go beside the old file under a name of their
// own, made new (never an existing file, never through a link), reach the
// disk, take the old file's owner, group and mode through their descriptor,
// and only then are renamed over it; the folder is synced after. At no
// moment does the live name name a torn file, or one of another owner or
// wider mode.
//
// A name that is a symbolic link is replaced at the file it leads to, the
// link kept, when the link belongs to the caller or to that file's owner; a
// link of anyone else is refused, not followed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dos {

struct Replacement {
  std::string folder;       // host folder of the file replaced (a link's target's)
  std::string name;         // its name there
  std::string scratch;      // the name the new bytes are written under, in `folder`
  std::string shown;        // the file as messages name it (host path)
  bool exists = false;      // a file is there to replace
  bool through_link = false;
  unsigned uid = 0, gid = 0, mode = 0;  // what the new file is given
};

// Works out where `dos_name` is replaced and what the new file is given, and
// checks before any work that it can be done: the link rule above, and an
// owner and group the program may give (a program not run as root can keep
// only its own). `scratch_name` is the bare name of the file written beside.
// A file made new gets the folder's owner and group (when run as root) and
// `new_mode` less the umask. False with `why` in words when it cannot be done.
bool plan_replacement(std::string_view dos_name, std::string_view scratch_name, unsigned new_mode,
                      Replacement& r, std::string& why);

// Writes `bytes` in place of the planned file. False with `why` in words
// (the system's own, for a full disk or a refused permission) when any step
// fails; the old file is then as it was, and the scratch name is gone. True
// once the new file is in place; `why` then says, when it is not empty, that
// the folder could not be synced after the rename.
bool replace_file(const Replacement& r, std::span<const std::uint8_t> bytes, std::string& why);

// Puts in place of the planned file the file already written, closed, under
// `written_dos_name` (the keyed file manager builds an index in place): it is
// synced, given the owner and mode, and renamed over the old one. False with
// `why` as above, the written file then removed.
bool put_file_in_place(const Replacement& r, std::string_view written_dos_name, std::string& why);

// Gives the planned file, which exists, a second name `backup` (a bare name,
// in its folder, made new) and leaves it in place: a hard link where the
// file system gives one, else (FAT, SMB shares) a copy of its bytes made new
// under that name with its owner, group and mode, on the disk before this
// returns. The live name is never moved away, so it names the whole old file
// until a new one is renamed over it. False with `why` in words, the backup
// name then gone.
bool keep_backup(const Replacement& r, std::string_view backup, std::string& why);

// Whether the folder takes a new file: the scratch name made and removed
// again, so that a program can say before its work that it could not save.
bool folder_takes_files(const Replacement& r, std::string& why);

}  // namespace dos
