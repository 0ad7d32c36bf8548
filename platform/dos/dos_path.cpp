#include "platform/dos/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dos {
namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// `found`, when given, receives what the check saw of the entry.
bool exists(const std::string& host_path, struct stat* found = nullptr) {
  struct stat st {};
  if (::lstat(host_path.c_str(), &st) != 0) return false;
  if (found != nullptr) *found = st;
  return true;
}

// Names found by a directory scan, by directory and the name asked for, so
// that a file opened again and again (the keyed files are reopened as they
// grow) costs one check that the entry is still there. DOS keeps one file per
// name whatever its case, so an entry found once stands until it is gone.
std::unordered_map<std::string, std::string>& scanned_names() {
  static std::unordered_map<std::string, std::string> names;
  return names;
}

std::optional<std::string> scan_directory(const std::string& dir, std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (same_ignoring_case(entry, name)) {
      if (!found || std::string(entry) < *found) found = std::string(entry);
    }
  }
  return found;
}

// The name of the entry of `dir` that matches `name` in any case; an exact
// match wins over others that differ only in case.
std::optional<std::string> match_entry(const std::string& dir, std::string_view name,
                                       struct stat* seen = nullptr) {
  auto& memo = scanned_names();
  std::string key = dir + '\0' + std::string(name);
  if (auto it = memo.find(key); it != memo.end()) {
    if (exists(dir + "/" + it->second, seen)) return it->second;
    memo.erase(it);
  }
  if (exists(dir + "/" + std::string(name), seen)) return std::string(name);
  auto found = scan_directory(dir, name);
  if (found) {
    if (memo.size() >= 256) memo.clear();
    memo.emplace(std::move(key), *found);
    if (seen != nullptr && !exists(dir + "/" + *found, seen)) return std::nullopt;
  }
  return found;
}

struct SplitPath {
  std::string root;                 // host directory the path starts from
  std::vector<std::string> parts;   // components after it
  bool on_drive = false;             // it began with a drive letter: it stays under its root
};

std::optional<SplitPath> split(std::string_view path) {
  SplitPath out;
  if (std::string var = drive_variable(path); !var.empty()) {
    const char* mapped = std::getenv(var.c_str());
    if (mapped == nullptr || *mapped == '\0') return std::nullopt;
    out.root = mapped;
    out.on_drive = true;
    path.remove_prefix(2);
  } else if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    out.root = "";
  } else {
    out.root = ".";
  }
  std::string part;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) out.parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.parts.push_back(std::move(part));
  return out;
}

// A path on a drive never leaves the directory the drive stands for: a ".."
// at its root is refused, as DOS refuses it.
bool climbs_above_drive(const SplitPath& p) {
  if (!p.on_drive) return false;
  std::size_t depth = 0;
  for (const std::string& part : p.parts) {
    if (part == ".") continue;
    if (part != "..") {
      ++depth;
    } else if (depth-- == 0) {
      return true;
    }
  }
  return false;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return "/" + name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Walks every component but the last; returns the host directory reached.
std::optional<std::string> walk_directories(const SplitPath& p, std::size_t count) {
  std::string here = p.root;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = p.parts[i];
    if (part == "." || part == "..") {
      here = join(here, part);
      continue;
    }
    auto entry = match_entry(here.empty() ? "/" : here, part);
    if (!entry) return std::nullopt;
    here = join(here, *entry);
  }
  return here.empty() ? std::string("/") : here;
}

}  // namespace

std::string drive_variable(std::string_view dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':' || !std::isalpha(static_cast<unsigned char>(dos_path[0]))) return {};
  std::string var = "ZK_DRIVE_";
  var += static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
  return var;
}

std::optional<std::string> resolve_existing(std::string_view dos_path, struct stat* seen) {
  auto p = split(dos_path);
  if (!p || climbs_above_drive(*p)) return std::nullopt;
  if (p->parts.empty()) return p->root.empty() ? std::string("/") : p->root;
  auto dir = walk_directories(*p, p->parts.size() - 1);
  if (!dir) return std::nullopt;
  const std::string& last = p->parts.back();
  if (last == "." || last == "..") return join(*dir, last);
  auto entry = match_entry(*dir, last, seen);
  if (!entry) return std::nullopt;
  return join(*dir, *entry);
}

std::vector<std::string> matching_names(std::string_view dos_path) {
  std::vector<std::string> names;
  auto p = split(dos_path);
  if (!p || p->parts.empty() || climbs_above_drive(*p)) return names;
  auto dir = walk_directories(*p, p->parts.size() - 1);
  const std::string& last = p->parts.back();
  if (!dir || last == "." || last == "..") return names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir->c_str()), ::closedir);
  if (!d) return names;
  while (dirent* e = ::readdir(d.get()))
    if (same_ignoring_case(e->d_name, last)) names.emplace_back(e->d_name);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> resolve_for_create(std::string_view dos_path) {
  auto p = split(dos_path);
  if (!p || p->parts.empty() || climbs_above_drive(*p)) return std::nullopt;
  auto dir = walk_directories(*p, p->parts.size() - 1);
  if (!dir) return std::nullopt;
  const std::string& last = p->parts.back();
  if (last == "." || last == "..") return std::nullopt;
  if (auto entry = match_entry(*dir, last)) return join(*dir, *entry);
  std::string upper = last;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return join(*dir, upper);
}

}  // namespace dos
