/*
 * Describes the door's user database: zkuser.dat with its index file, plus dummylok.dat. It opens
 * the database through the isam layer, or creates it, and turns a failed start into one line of
 * advice for the sysop. A UserDatabase holds the base names that its two file definitions point
 * into. open_user_database leaves isam_error and isam_file naming any refusal.
 * start_failure_advice reads those codes and names the file as it is actually spelled on the host.
 */
#include "userdb/user_database.h"

#include <cstdio>
#include <filesystem>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "userdb/database_backups.h"

namespace userdb {
namespace {

// The data files' mode bits and the index file's growth, as the door's
// definitions give them.
constexpr std::uint16_t user_file_mode = 2;
constexpr std::uint16_t index_extension = 512;
constexpr std::uint16_t index_mode = 2;
constexpr std::uint16_t dummylok_mode = 3;

// The file's own name on the host, when it exists, else its DOS name.
std::string host_file_name(const std::string& dos_name) {
  const std::string name = dos::resolve_existing(dos_name).value_or(dos_name);
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// The name of the file `file_number` as a sysop finds it in the folder.
std::string shown_file(const UserDatabase& db, std::int16_t file_number) {
  return host_file_name(database_file_name(db, file_number));
}

}  // namespace

std::int16_t start_user_manager() {
  return isam::init_isam(manager_node_buffers, manager_file_numbers, manager_node_sectors);
}

// Member order matters here. directory is set before the base names, and the base names exist
// before the definitions take their c_str pointers. directory is joined with no separator, so it
// carries its own trailing one, as in DATA\, or is empty for the current folder.
UserDatabase::UserDatabase(std::string dir)
    : directory(std::move(dir)),
      user_base(directory + "zkuser"),
      dummylok_base(directory + "dummylok"),
      user_definition{user_base.c_str(), user_file, user_record_size, user_file_extension, user_file_mode,
                      key_count, index_extension, index_mode, user_indexes, "attachment", "fill", -1},
      dummylok_definition{dummylok_base.c_str(), dummylok_file, dummylok_record_size, dummylok_extension,
                          dummylok_mode, 0, 0, 0, nullptr, "delflag", "delflag", -1} {}

// Any number other than the two data files names the index, so each key number maps to zkuser.idx.
std::string database_file_name(const UserDatabase& db, std::int16_t file_number) {
  if (file_number == dummylok_file) return db.dummylok_base + ".dat";
  if (file_number == user_file) return db.user_base + ".dat";
  return db.user_base + ".idx";
}

bool database_exists(const UserDatabase& db) {
  // The database counts as existing when its data file opens for reading.
  dos::Stream probe = dos::open_stream(db.user_base + ".dat", "rb");
  return static_cast<bool>(probe);
}

std::string host_database_directory(const UserDatabase& db) {
  // An empty directory means the current folder. An unresolvable folder is returned as given.
  // Otherwise the result is the absolute, normalized path with no trailing slash, though "/" stays
  // as it is.
  auto path = dos::resolve_existing(db.directory.empty() ? "." : db.directory);
  if (!path) return db.directory;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*path, ec).lexically_normal();
  std::string text = ec ? *path : absolute.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

dos::LockStatus lock_user_database(UserDatabase& db, dos::LockMode mode) {
  return dos::lock_file(db.user_base + ".dat", mode, db.lock);
}

void release_user_database_lock(UserDatabase& db) { dos::release_lock(db.lock); }

std::string database_held_message(const UserDatabase& db) {
  return "another program holds the database in " + host_database_directory(db) + "; try again when it has finished";
}

// Each isam code picks its own advice. Codes without advice give an empty string, which
// explain_start_failure then leaves unprinted.
std::string start_failure_advice(const UserDatabase& db, std::int16_t code, std::int16_t file_number) {
  const std::string file = shown_file(db, file_number);
  const std::string folder = host_database_directory(db);
  const std::string users = shown_file(db, user_file);
  switch (code) {
    case isam::error::not_closed_cleanly:
      return file + " in " + folder + " was left changed by a run that did not finish; run `zkdb repair` here to mend it";
    case isam::error::cannot_open:
      // A missing file can be rebuilt by repair; a file that is present but will not open points
      // to access rights.
      if (!dos::resolve_existing(database_file_name(db, file_number)))
        return file + " is missing in " + folder + " beside " + users + "; run `zkdb repair` here to make it anew";
      return file + " in " + folder + " cannot be opened for reading and writing; give this user access to it";
    case isam::error::bad_header:
      // count_refusal is set by open_user_database when an index count disagrees with the data
      // file. It is used only for index numbers, which start at name_key.
      if (!db.count_refusal.empty() && file_number >= name_key)
        return file + " in " + folder + " " + db.count_refusal + "; run `zkdb repair` here: it keeps the old file beside the new";
      return file + " in " + folder +
             " is not a file of the door's database or is damaged (its header does not fit, or contradicts itself or "
             "the file: `zkdb check` here names how); run `zkdb repair` here: it keeps the old file beside the new";
    case isam::error::read_failed:
      return file + " in " + folder + " is empty or cut short; run `zkdb repair` here to mend it";
    case isam::error::write_failed:
      return file + " in " + folder + " could not be written (is the disk full?); make room there and run again";
    case isam::error::cannot_create_data:
    case isam::error::cannot_create_index:
      // This check separates a folder that does not exist from one this user cannot write.
      if (!dos::resolve_existing(db.directory.empty() ? "." : db.directory))
        return file + " cannot be created: there is no folder " + db.directory +
               "; make it, or name the board's data directory";
      return file + " cannot be created in " + folder + ": make sure this user may write there";
    case isam::error::data_file_exists:
    case isam::error::index_file_exists:
      // Index or dummylok files are present while zkuser.dat is not. A backup hint comes first,
      // and the generic line is used when no backup exists.
      if (std::string named = backup_hint(db); !named.empty()) return named;
      return users + " is missing in " + folder + ", but " + file + " is there; put " + users +
             " back (a repair keeps copies named " + users + ".bak-*), or move " + shown_file(db, dummylok_file) +
             " and " + shown_file(db, name_key) + " away to start a new database";
    default:
      return {};
  }
}

void explain_start_failure(const UserDatabase& db, std::int16_t code, std::int16_t file_number) {
  const std::string advice = start_failure_advice(db, code, file_number);
  if (!advice.empty()) std::fprintf(stderr, "%s\n", advice.c_str());
}

// Returns the first key whose entry count differs from the data file's count, or 0 when every
// index agrees.
std::int16_t disagreeing_index() {
  const std::int64_t users = isam::entry_count(user_file);
  for (const KeyField& k : key_fields)
    if (isam::entry_count(k.key_number) != users) return k.key_number;
  return 0;
}

void remove_database_files(const UserDatabase& db) {
  // name_key selects zkuser.idx through database_file_name, so these three calls remove the .dat,
  // the .idx and dummylok.dat.
  for (std::int16_t file : {user_file, name_key, dummylok_file}) dos::delete_file(database_file_name(db, file));
}

std::vector<std::string> case_twins(const UserDatabase& db, std::int16_t file_number) {
  return dos::matching_names(database_file_name(db, file_number));
}

// {"a","b","c"} gives "a, b and c". One name stands alone, and an empty list gives an empty
// string.
std::string named_together(const std::vector<std::string>& names) {
  std::string all = names.empty() ? std::string() : names.front();
  for (std::size_t i = 1; i < names.size(); ++i) all += (i + 1 < names.size() ? ", " : " and ") + names[i];
  return all;
}

// Files are checked in the order data, index, dummylok. The line reports the first file with two
// or more names that differ only in case, and is empty when there is none.
std::string case_twin_line(const UserDatabase& db) {
  for (std::int16_t file : {user_file, name_key, dummylok_file}) {
    const std::vector<std::string> names = case_twins(db, file);
    if (names.size() < 2) continue;
    return named_together(names) + " in " + host_database_directory(db) +
           " are files whose names differ only in case, and which one is the database cannot be told; move all but "
           "one of them away";
  }
  return {};
}

bool open_user_database(UserDatabase& db) {
  if (database_exists(db)) {
    for (isam::IsamFileDef* def : {&db.user_definition, &db.dummylok_definition}) {
      if (isam::open_file_set(*def) != 0) {
        std::printf("Open error %d on file %d\n", isam::isam_error, isam::isam_file);
        std::fflush(stdout);
        return false;
      }
      // Before anything else is opened (dummylok.dat's open may rewrite its
      // mode bits): counts that disagree refuse the files unwritten.
      if (const std::int16_t key = def == &db.user_definition ? disagreeing_index() : 0; key != 0) {
        // The counts are posed as a bad header of the disagreeing index, so start_failure_advice
        // shows them. For example: "counts 3 keys in its ... index, but zkuser.dat counts 4
        // users".
        const std::int64_t keys = isam::entry_count(key), users = isam::entry_count(user_file);
        db.count_refusal = "counts " + std::to_string(keys) + (keys == 1 ? " key" : " keys") + " in its " +
                           key_fields[key - name_key].name + " index, but " + shown_file(db, user_file) + " counts " +
                           std::to_string(users) + (users == 1 ? " user" : " users");
        isam::isam_error = isam::error::bad_header;
        isam::isam_file = key;
        std::printf("Open error %d on file %d\n", isam::isam_error, isam::isam_file);
        std::fflush(stdout);
        return false;
      }
    }
    return true;
  }
  // dummylok.dat is created before the user set.
  for (isam::IsamFileDef* def : {&db.dummylok_definition, &db.user_definition}) {
    if (isam::create_file_set(*def) != 0) {
      std::printf("Isam Error %d on file %d during CREATE\n", isam::isam_error, isam::isam_file);
      std::fflush(stdout);
      // A create that fails removes what it made of its own set; dummylok.dat,
      // made before, goes too, or it would refuse every later create (19).
      if (def == &db.user_definition) {
        // close_all_files may overwrite isam_error and isam_file, so the create failure is saved
        // and restored for the caller to report.
        const std::int16_t code = isam::isam_error, file = isam::isam_file;
        isam::close_all_files();
        dos::delete_file(database_file_name(db, dummylok_file));
        isam::isam_error = code;
        isam::isam_file = file;
      }
      return false;
    }
  }
  return true;
}

}  // namespace userdb
