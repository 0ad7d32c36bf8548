// MS-DOS path names on a POSIX host.
//
// A BBS tree copied from a DOS machine keeps its upper-case names while the
// programs ask for "makewild.dat", so every component of a path is matched
// case-insensitively against what exists. A backslash separates components
// like a slash. A leading drive "X:" stands for the host directory named by
// the environment variable ZK_DRIVE_X; a drive that is not mapped resolves
// to nothing, as a missing file does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace dos {

// The host path of an existing file or directory, or nothing. `seen`, when
// given, receives the lstat of the entry found when the path names one
// (untouched for a path ending in "." or "..").
std::optional<std::string> resolve_existing(std::string_view dos_path, struct stat* seen = nullptr);

// The names of every entry of the path's folder that matches its last
// component in any case, sorted. DOS keeps one file per name; a host folder
// may hold several ("zkuser.dat" and "ZKUSER.DAT"), and then every program
// of the set must see that it cannot tell which is meant. Empty when the
// folder is not there.
std::vector<std::string> matching_names(std::string_view dos_path);

// The host path under which a file of this name is created: the existing
// file's own name when one matches in any case, otherwise the name upper-cased
// as DOS would store it. Every directory on the way must exist.
std::optional<std::string> resolve_for_create(std::string_view dos_path);

// The environment variable that maps the drive a path begins with
// ("ZK_DRIVE_C" for "c:\WC30\"), or empty when it names no drive.
std::string drive_variable(std::string_view dos_path);

}  // namespace dos
