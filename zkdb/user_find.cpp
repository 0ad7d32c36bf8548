/*
 * Looks each command-line text up through the name, first-number and second-number indexes, and
 * prints each matching user in the form `zkdb list` uses. find_users opens zkuser.dat as a
 * FileReader, has inspect_user_set accept the database, prints the CSV header, then calls
 * find_text once per text. One set of record positions is shared across all texts, so a user
 * reached by two texts or two keys prints once. Each index hit is checked against the record read
 * from the file before it counts.
 */
#include "zkdb/user_find.h"

#include <cstring>
#include <set>

#include "userdb/user_database.h"
#include "userdb/user_keys.h"
#include "zkdb/file_reader.h"
#include "zkdb/manager_guard.h"
#include "zkdb/safe_text.h"
#include "zkdb/search_key.h"

namespace zkdb {
namespace {

using userdb::key_count;
using userdb::key_fields;

// Exit statuses: 2 also covers a lookup that ended in the manager's fatal stop.
constexpr int status_found = 0;
constexpr int status_not_found = 1;
constexpr int status_unreadable = 2;

// The text as list would show it, whatever bytes the command line held.
std::string shown(const std::string& text) {
  std::string bytes;
  // A text that does not unescape is taken as raw bytes; either way the result is escaped again,
  // so the note shows the text as list would.
  if (!unescaped_text(text, bytes)) bytes = text;
  return escaped_text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Looks `text` up by every key; prints each user not printed before. False
// when a lookup ended in the manager's fatal stop.
bool find_text(const std::string& text, const FileReader& users, const ListOptions& options, std::set<std::uint32_t>& printed,
               bool& found, std::FILE* out, std::FILE* notes) {
  found = false;
  for (int k = 0; k < key_count; ++k) {
    std::vector<std::uint8_t> key;
    // Any status but made (for example a text too long for this field) skips only this index; the
    // other keys are still tried.
    if (search_key(text, key_fields[k], key) != SearchKeyStatus::made) continue;
    isam::RecordPos pos = 0;
    if (!guarded_find(key_fields[k].key_number, key.data(), pos)) {
      std::fprintf(notes, "zkdb: the %s index stopped at fatal error %d; `zkdb check` tells more\n", key_fields[k].name,
                   fatal_code());
      return false;
    }
    // Position 0 means the index holds no entry for the key.
    if (pos == 0) continue;
    std::uint8_t record[userdb::user_record_size];
    // A hit is believed only when the record reads, is not delete-marked, and carries the key's
    // bytes (key.size() of them) at the field's offset; otherwise a note is written and the next
    // key is tried.
    if (!users.read(pos, record, sizeof record) || record[0] == isam::delete_mark ||
        std::memcmp(record + key_fields[k].offset, key.data(), key.size()) != 0) {
      std::fprintf(notes, "zkdb: the %s index leads %s to %u, a record that does not carry it; `zkdb check` tells more\n",
                   key_fields[k].name, shown(text).c_str(), static_cast<unsigned>(pos));
      continue;
    }
    found = true;
    // insert reports true only for a position not seen before in any earlier text or key, which is
    // what keeps each user to one line.
    if (printed.insert(pos).second) print_user(record, options, out);
  }
  return true;
}

}  // namespace

int find_users(const std::string& directory, const std::vector<std::string>& texts, const ListOptions& options,
               std::FILE* out, std::FILE* notes) {
  userdb::UserDatabase db(directory);
  const FileReader users(userdb::database_file_name(db, userdb::user_file));
  // The note tells a missing file apart from one that is there but unreadable.
  if (!users.present() || !users.readable()) {
    std::fprintf(notes, "zkdb: %s\n", users.present() ? (users.shown_name() + " cannot be read: nothing was looked up").c_str()
                                                      : ("no " + users.shown_name() + " here: there is no database to look in").c_str());
    return status_unreadable;
  }
  // If inspect_user_set refuses, the status is 2 and no header is printed.
  if (!inspect_user_set(db, notes)) return status_unreadable;
  print_list_header(options, out);
  std::set<std::uint32_t> printed;
  // One text that finds nothing sets 1 but does not stop the remaining texts.
  int status = status_found;
  for (const std::string& text : texts) {
    bool found = false;
    if (!find_text(text, users, options, printed, found, out, notes)) return status_unreadable;
    if (found) continue;
    status = status_not_found;
    std::vector<std::uint8_t> key;
    // The length hint is judged only against the name key (key_fields[0]).
    const bool too_long = search_key(text, key_fields[0], key) == SearchKeyStatus::too_long;
    std::fprintf(notes, "zkdb: %s: no user has that name or number%s\n", shown(text).c_str(),
                 too_long ? " (it is longer than a name, 25 characters)" : "");
  }
  isam::close_all_files();
  return status;
}

}  // namespace zkdb
