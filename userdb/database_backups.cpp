/*
 * Builds the advice shown when zkuser.dat is gone but repair backups remain. It scans the database
 * folder for regular files whose names start with zkuser.dat.bak- in any letter case. It picks the
 * newest by stamp and names the copy command.
 */
#include "userdb/database_backups.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <vector>

namespace userdb {
namespace {

// The name must be strictly longer than the prefix, so a bare prefix with no stamp is not taken as
// a backup.
bool starts_without_case(std::string_view text, std::string_view prefix) {
  return text.size() > prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The stamp of a backup's name, which sorts as the time it was made.
std::string_view stamp_of(std::string_view name) { return name.substr(name.find(".bak-") + 5); }

}  // namespace

std::string backup_hint(const UserDatabase& db) {
  if (database_exists(db)) return {};
  const std::string folder = host_database_directory(db);
  std::error_code ec;
  std::vector<std::string> backups;
  // With the error_code, a missing or unreadable folder gives no entries instead of throwing, and
  // the hint stays empty.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (starts_without_case(name, "zkuser.dat.bak-") && e.is_regular_file(ec)) backups.push_back(name);
  }
  if (backups.empty()) return {};
  // Stamps compare as text, and the fixed-width date-then-time form sorts the same as time.
  const std::string newest = *std::max_element(backups.begin(), backups.end(), [](const std::string& a, const std::string& b) {
    return stamp_of(a) < stamp_of(b);
  });
  // The live name keeps the backup's own case: ZKUSER.DAT.bak-STAMP gives back ZKUSER.DAT.
  const std::string live = newest.substr(0, newest.find(".bak-"));
  const std::string more =
      backups.size() > 1 ? " (the newest of " + std::to_string(backups.size()) + " backups of it there)" : std::string();
  return live + " is missing in " + folder + ", but a repair kept it as " + newest + more + ": put it back with `cp -p '" +
         folder + "/" + newest + "' '" + folder + "/" + live + "'`, then run `zkdb repair` there";
}

}  // namespace userdb
