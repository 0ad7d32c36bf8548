/*
 * Removes users from the door's database by name or by phone number. remove_users opens the files
 * read-only, looks each word up, checks that the user's other keys lead back to the same slot, and
 * gathers each slot once. take_out_users then closes everything and, unless this is a dry run,
 * reopens the files as the door does. For each user it appends the record to the removed log
 * first, and only then deletes the user's keys and releases its slot. A failed lookup marks the
 * status as not done but the run goes on with the later words; when the manager stops, the run
 * ends at once.
 */
#include "zkdb/user_removal.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "isam/disk_format.h"
#include "isam/le_codec.h"
#include "platform/dos/dos_file.h"
#include "userdb/user_keys.h"
#include "zkdb/manager_guard.h"
#include "zkdb/removed_log.h"
#include "zkdb/safe_text.h"
#include "zkdb/user_listing.h"

namespace zkdb {
namespace {

using userdb::key_fields;

// The exit statuses. Once status_not_done is set for one word, it stays set through the later
// words and the removals.
constexpr int status_done = 0;
constexpr int status_not_done = 1;
constexpr int status_no_database = 2;

// The keys a word is looked up by, as indexes of userdb::key_fields.
constexpr int name_keys[] = {0};
// A number is tried under both number keys. When both keys lead to the same user, add_once keeps
// only one copy.
constexpr int number_keys[] = {1, 2};

// For example, 1 gives "1 user" and 3 gives "3 users".
std::string users_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }

std::string name_of(const FoundUser& user) {
  return field_text(user.record.data() + userdb::user_name_offset, userdb::user_name_size);
}

// A nonzero little-endian value in the reserved field counts as written by the door. It is only
// reported, and never stops a removal.
bool door_wrote_to(const FoundUser& user) {
  return isam::load_u32(user.record.data() + userdb::user_reserved_offset) != 0;
}

// The word as the messages show it: as list writes the bytes it stands for.
std::string shown_word(const std::string& word) {
  std::string bytes;
  // A word that does not unescape is shown escaped from its own bytes.
  if (!unescaped_text(word, bytes)) bytes = word;
  return escaped_text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void say_manager_stopped(const char* during) {
  std::fprintf(stderr, "zkdb: the keyed file manager stopped with ISAM fatal error #%d %s; `zkdb check` tells more\n",
               fatal_code(), during);
}

// absent means no user, or a word that cannot be made into the field. lost means the manager
// stopped or an index could not be followed, and then the caller must stop.
enum class Lookup { found, absent, lost };

// The user whose key `key` (one of key_fields) equals the field the word
// stands for.
Lookup look_up(int key, const std::string& word, FoundUser& user) {
  const userdb::KeyField& k = key_fields[key];
  std::uint8_t field[userdb::user_name_size] = {};
  // A word that field_from_text rejects cannot match any stored field, so it is reported the same
  // way as a missing user.
  if (!field_from_text(word, field, k.length)) return Lookup::absent;
  std::int16_t code = 0;
  // The fetch gives the record's bytes, and the find at 583 gives its slot. A removal needs both.
  if (!guarded_fetch(k.key_number, field, user.record.data(), code)) {
    say_manager_stopped("looking a user up");
    return Lookup::lost;
  }
  if (code == isam::error::key_not_found) return Lookup::absent;
  if (code != 0) {
    std::fprintf(stderr, "zkdb: the %s index could not be followed (error %d on file %d); `zkdb check` tells more\n",
                 k.name, code, isam::isam_file);
    // Any code other than key_not_found means the index cannot be followed, so the files are
    // closed before lost is returned.
    isam::close_all_files();
    return Lookup::lost;
  }
  if (!guarded_find(k.key_number, field, user.pos)) {
    say_manager_stopped("looking a user up");
    return Lookup::lost;
  }
  return Lookup::found;
}

// Users are compared by slot, not by the record's bytes.
void add_once(std::vector<FoundUser>& users, const FoundUser& user) {
  if (std::none_of(users.begin(), users.end(), [&](const FoundUser& u) { return u.pos == user.pos; }))
    users.push_back(user);
}

// One user out: its keys, then its slot. False when the manager refused
// (its code in `code`) or stopped (`code` 0) part-way; the manager has then
// been given up without another write.
bool take_out(const FoundUser& user, std::int16_t& code) {
  code = 0;
  for (int i = 0; i < userdb::key_count; ++i) {
    // A key that is all blanks is skipped here, as it is in keys_lead_to_user.
    if (userdb::null_key(user.record.data(), i)) continue;
    if (!guarded_delete_key(key_fields[i].key_number, user.record.data() + key_fields[i].offset, user.pos, code))
      return false;
    // Deleting stops at the first refused key. The slot is released only when every key went out.
    if (code != 0) break;
  }
  if (code == 0 && !guarded_release(userdb::user_file, user.pos, code)) return false;
  if (code == 0) return true;
  // When a code was refused, the manager is given up rather than closed, so nothing more is
  // written.
  isam::abandon_isam();
  return false;
}

void say_stopped_part_way(const userdb::UserDatabase& db, const FoundUser& user, std::int16_t code) {
  // A code of 0 here means the manager stopped rather than refused, so its fatal code is reported
  // instead.
  const std::string why = code != 0 ? "error " + std::to_string(code) : "ISAM fatal error #" + std::to_string(fatal_code());
  std::fprintf(stderr,
               "zkdb: the removal of %s stopped part-way (%s): the database in %s is left marked as changed; "
               "run `zkdb repair`, which keeps every user still in it\n",
               name_of(user).c_str(), why.c_str(), userdb::host_database_directory(db).c_str());
}

std::string user_line_of(const FoundUser& user) {
  return user_line(user.record.data()) + (door_wrote_to(user) ? "  (reserved by the door)" : "");
}

// Whether the file's header carries the update flag of a run that did not
// finish (a file that cannot be read is left to the open to refuse).
bool left_changed(const std::string& dos_name) {
  const dos::Handle h = dos::open_file_read_only(dos_name);
  // A file that cannot be opened, or a header that reads short, is reported as not changed.
  if (h < 0) return false;
  std::uint8_t header[isam::header_size];
  const bool read = dos::read_file_at(h, 0, header, sizeof header) == static_cast<long>(sizeof header);
  dos::close_file(h);
  return read && isam::decode_header(header).update_flag != 0;
}

// The user files opened read-only: what open_user_database refuses,
// refused, and nothing written.
bool inspect_user_files(userdb::UserDatabase& db) {
  // zkuser.dat is checked before zkuser.idx, and the first one left changed is the one reported.
  // The "Open error" line has the same form as the line printed at 652.
  for (std::int16_t file : {userdb::user_file, userdb::name_key}) {
    if (!left_changed(userdb::database_file_name(db, file))) continue;
    std::printf("Open error %d on file %d\n", isam::error::not_closed_cleanly, file);
    std::fflush(stdout);
    std::fprintf(stderr, "zkdb: %s in %s was left changed by a run that did not finish; run `zkdb repair` here to mend it\n",
                 file == userdb::user_file ? "zkuser.dat" : "zkuser.idx", userdb::host_database_directory(db).c_str());
    return false;
  }
  if (isam::inspect_file_set(db.user_definition) == 0) {
    // The file set opened, but one index disagrees with it. The error and file are set so that the
    // line at 652 reports that index.
    const std::int16_t key = userdb::disagreeing_index();
    if (key == 0) return true;
    isam::isam_error = isam::error::bad_header;
    isam::isam_file = key;
  }
  std::printf("Open error %d on file %d\n", isam::isam_error, isam::isam_file);
  return false;
}

// ", K of them with a reserved value the door wrote", or nothing when none has one.
std::string door_note(std::span<const FoundUser> users) {
  const auto n = std::count_if(users.begin(), users.end(), door_wrote_to);
  return n == 0 ? "" : ", " + std::to_string(n) + " of them with a reserved value the door wrote";
}

}  // namespace

// status is set only when false is returned. On success the caller's value is left as it was.
bool open_for_removal(userdb::UserDatabase& db, int& status) {
  if (!userdb::database_exists(db)) {
    std::fprintf(stderr, "zkdb: there is no database (no zkuser.dat) in %s\n",
                 userdb::host_database_directory(db).c_str());
    status = status_no_database;
    return false;
  }
  if (userdb::start_user_manager() != 0) {
    std::fprintf(stderr, "zkdb: the keyed file manager cannot start (error %d)\n", isam::isam_error);
    status = status_not_done;
    return false;
  }
  if (!inspect_user_files(db)) {
    isam::close_all_files();
    status = status_not_done;
    return false;
  }
  return true;
}

// Every key that is not blank must lead to user.pos. A key that leads to another slot returns
// false with lost left false, so the caller can go on with the other words.
bool keys_lead_to_user(const FoundUser& user, bool& lost) {
  for (int i = 0; i < userdb::key_count; ++i) {
    if (userdb::null_key(user.record.data(), i)) continue;
    isam::RecordPos pos = 0;
    if (!guarded_find(key_fields[i].key_number, user.record.data() + key_fields[i].offset, pos)) {
      say_manager_stopped("looking a user up");
      lost = true;
      return false;
    }
    if (pos != user.pos) {
      std::fprintf(stderr,
                   "zkdb: %s is not removed: the %s index does not lead to the user's record; `zkdb check` tells "
                   "more\n",
                   name_of(user).c_str(), key_fields[i].name);
      return false;
    }
  }
  return true;
}

int take_out_users(userdb::UserDatabase& db, const std::vector<FoundUser>& users, bool dry_run, int status) {
  // The read-only files are closed first, both for a dry run and before the files are reopened for
  // writing.
  isam::close_all_files();
  if (dry_run) {
    for (const FoundUser& user : users) std::printf("would remove: %s\n", user_line_of(user).c_str());
    std::printf("%s would be removed%s; nothing was changed\n", users_text(users.size()).c_str(),
                door_note(users).c_str());
    return status;
  }
  // With no users, no log is opened and the files are not reopened.
  if (users.empty()) return status;
  // The files as the door opens them, under the lock held since the users
  // were found: nothing has moved.
  RemovedLog log;
  // The log is opened before the database, so a log that cannot be opened leaves the files
  // untouched.
  if (!open_removed_log(db.directory, log)) return status_not_done;
  if (userdb::start_user_manager() != 0 || !userdb::open_user_database(db)) {
    isam::close_all_files();
    close_removed_log(log);
    return status_not_done;
  }
  std::size_t removed = 0;
  for (const FoundUser& user : users) {
    // Each user is logged before it is taken out. If the log write fails, that user and the ones
    // after it stay, while the earlier removals are still closed and reported.
    if (!append_removed(log, user.record.data())) {
      std::fprintf(stderr, "zkdb: %s and the users after it were not removed\n", name_of(user).c_str());
      status = status_not_done;
      break;
    }
    if (std::int16_t code = 0; !take_out(user, code)) {
      say_stopped_part_way(db, user, code);
      close_removed_log(log);
      // The files are not closed here, because take_out has already given the manager up or the
      // manager has stopped.
      return status_not_done;
    }
    std::printf("removed: %s\n", user_line_of(user).c_str());
    ++removed;
  }
  close_removed_log(log);
  if (isam::close_all_files() != 0) {
    std::fprintf(stderr, "zkdb: the database in %s could not be closed (error %d on file %d); run `zkdb repair`\n",
                 userdb::host_database_directory(db).c_str(), isam::isam_error, isam::isam_file);
    return status_not_done;
  }
  std::printf("%s removed%s, and written to %s\n", users_text(removed).c_str(),
              door_note(std::span(users).first(removed)).c_str(), log.shown_path.c_str());
  return status;
}

int remove_users(userdb::UserDatabase& db, const std::vector<std::string>& words, bool by_phone, bool dry_run) {
  int status = status_done;
  if (!open_for_removal(db, status)) return status;
  std::vector<FoundUser> users;
  for (const std::string& word : words) {
    bool any = false;
    for (int key : by_phone ? std::span<const int>(number_keys) : std::span<const int>(name_keys)) {
      FoundUser user;
      const Lookup found = look_up(key, word, user);
      if (found == Lookup::lost) return status_not_done;
      if (found == Lookup::absent) continue;
      bool lost = false;
      if (keys_lead_to_user(user, lost)) add_once(users, user);
      else status = status_not_done;
      if (lost) return status_not_done;
      any = true;
    }
    if (!any) {
      std::fprintf(stderr, by_phone ? "zkdb: no user has the number %s\n" : "zkdb: no user is named %s\n",
                   shown_word(word).c_str());
      status = status_not_done;
    }
  }
  return take_out_users(db, users, dry_run, status);
}

}  // namespace zkdb
