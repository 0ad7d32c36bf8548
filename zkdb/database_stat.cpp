/*
 * Prints the figures of a database: the user count and free slots from zkuser.dat's header, then
 * one line per file, then one line per index walked by the manager. zkuser.dat is read first; when
 * it is missing or unreadable, a note goes to `notes` and nothing else is printed. The FileReaders
 * live only in an inner block, so they are gone before the manager opens the files to walk the
 * indexes. The walk's outcome picks the status: a stopped or failed walk gives 1 rather than 0.
 */
#include "zkdb/database_stat.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <filesystem>

#include "userdb/user_database.h"
#include "userdb/user_keys.h"
#include "zkdb/file_reader.h"
#include "zkdb/manager_guard.h"

namespace zkdb {
namespace {

using userdb::key_count;
using userdb::key_fields;

// The statuses print_database_stat returns, in the order the header lists them.
constexpr int status_shown = 0;
constexpr int status_incomplete = 1;
constexpr int status_unreadable = 2;

// Picks the singular only for exactly one, e.g. count_of(1, "byte") gives "1 byte" and count_of(3,
// "leaf", "leaves") gives "3 leaves".
std::string count_of(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
std::string count_of(std::uint64_t n, const std::string& thing) { return count_of(n, thing.c_str(), (thing + "s").c_str()); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The NAME.bak-* files a repair left in `folder` for the file `name`.
std::string backups_of(const std::string& folder, const std::string& name) {
  // Names are compared lower-cased, so ZKUSER.DAT.BAK-x and zkuser.dat.bak-x both count for
  // "zkuser.dat".
  const std::string prefix = lower(name) + ".bak-";
  std::uint64_t count = 0, bytes = 0;
  std::error_code ec;
  // With `ec` set, a folder that cannot be listed yields no entries, and the result is "no
  // backups".
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    // rfind at position 0 tests whether the lowered file name starts with the prefix.
    if (lower(e.path().filename().string()).rfind(prefix, 0) != 0 || !e.is_regular_file(ec)) continue;
    ++count;
    bytes += e.file_size(ec);
  }
  if (count == 0) return "no backups";
  return count_of(count, "backup") + " (" + count_of(bytes, "byte") + ")";
}

std::string file_line(const FileReader& f, const std::string& folder) {
  std::string line = f.shown_name() + ": ";
  // Each later fact needs the earlier one: a missing file has no readability, and an unreadable
  // one has no size or header.
  if (!f.present()) return line + "missing";
  if (!f.readable()) return line + "cannot be read";
  line += count_of(f.size(), "byte");
  if (f.has_header()) {
    line += ", logical end " + std::to_string(f.header().logical_end);
    if (f.header().update_flag != 0) line += ", left changed by a run that did not finish";
  } else {
    line += ", shorter than its header";
  }
  return line + "; " + backups_of(folder, f.shown_name());
}

// Slots up to the logical end that hold no user, when the header's end
// closes a slot.
std::string free_slots(const FileReader& users) {
  const isam::FileHeader& h = users.header();
  // Example: if the grid gives 10 slots and the header holds 7 users, the result is "3".
  const isam::Grid grid = isam::slot_grid(userdb::user_record_size, h.logical_end);
  if (!users.has_header() || !grid.end_on_grid()) return "unknown: the logical end is not the end of a slot";
  const std::uint32_t slots = grid.count();
  return slots >= h.entry_count ? std::to_string(slots - h.entry_count) : "unknown: more users than slots";
}

std::string index_line(const isam::IndexStats& s) {
  std::string line = count_of(s.keys, "key") + ", depth " + std::to_string(s.depth) + ", " + count_of(s.nodes, "node") +
                     " (" + count_of(s.leaves, "leaf", "leaves") + ")";
  // Integer percent, e.g. 150 entries in 200 places gives "75% full". The line is skipped when
  // there are no places, so there is no division by zero.
  if (s.entry_places > 0) line += ", " + std::to_string(s.entries * 100 / s.entry_places) + "% full";
  return line;
}

// Each index walked by the manager over the files opened read-only.
bool print_indexes(userdb::UserDatabase& db, std::FILE* out, std::FILE* notes) {
  // A false result from inspect_user_set ends the walk before any index is looked at.
  if (!inspect_user_set(db, notes)) return false;
  bool whole = true;
  for (int k = 0; k < key_count; ++k) {
    isam::IndexStats stats;
    // A fatal error stops every index after this one too, with a note naming the error code.
    if (!guarded_index_stats(key_fields[k].key_number, stats)) {
      std::fprintf(notes, "zkdb: the walk of the %s index stopped at fatal error %d; `zkdb check` tells more\n",
                   key_fields[k].name, fatal_code());
      return false;
    }
    std::string line = index_line(stats);
    // A walk that stopped with a problem still prints its partial figures and goes on to the next
    // index, but the run then counts as incomplete.
    if (!stats.problem.empty()) {
      line += "; the walk stopped: " + stats.problem;
      whole = false;
    }
    std::fprintf(out, "%s index: %s\n", key_fields[k].name, line.c_str());
  }
  isam::close_all_files();
  return whole;
}

}  // namespace

int print_database_stat(const std::string& directory, std::FILE* out, std::FILE* notes) {
  userdb::UserDatabase db(directory);
  const FileReader users(userdb::database_file_name(db, userdb::user_file));
  if (!users.present() || !users.readable()) {
    std::fprintf(notes, "zkdb: %s\n", users.present() ? (users.shown_name() + " cannot be read").c_str()
                                                      : ("no " + users.shown_name() + " here: there is no database to look at").c_str());
    return status_unreadable;
  }
  const std::string folder = userdb::host_database_directory(db);
  {
    const FileReader index(userdb::database_file_name(db, userdb::name_key));
    const FileReader dummylok(userdb::database_file_name(db, userdb::dummylok_file));
    std::fprintf(out, "users: %s\n", users.has_header() ? std::to_string(users.header().entry_count).c_str() : "unknown");
    std::fprintf(out, "free slots: %s\n", free_slots(users).c_str());
    for (const FileReader* f : {&users, &index, &dummylok}) std::fprintf(out, "%s\n", file_line(*f, folder).c_str());
  }
  // Flushed so the figures read from the headers reach `out` before the index walk starts.
  std::fflush(out);
  return print_indexes(db, out, notes) ? status_shown : status_incomplete;
}

}  // namespace zkdb
