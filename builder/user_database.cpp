#include "builder/user_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "builder/duplicate_log.h"
#include "isam/isam.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"

namespace builder {
namespace {

constexpr std::uint8_t delete_mark = 0xFF;  // first byte of a free record slot

std::string database_directory;
std::string user_db_base;
std::string dummylok_base;
dos::FileLock database_lock;

constexpr isam::KeySegmentDef name_segment{user_name_offset, user_name_size, 0};
constexpr isam::KeySegmentDef phone1_segment{user_phone1_offset, user_phone_size, 0};
constexpr isam::KeySegmentDef phone2_segment{user_phone2_offset, user_phone_size, 0};

// Every key is a whole text field with its NUL, so no key is ever all blanks.
constexpr isam::IsamIndexDef user_indexes[] = {
    {user_name_size, 0, 0, 1, ' ', 1, &name_segment, "name"},
    {user_phone_size, 0, 0, 1, ' ', 1, &phone1_segment, "phone1"},
    {user_phone_size, 0, 0, 1, ' ', 1, &phone2_segment, "phone2"},
};

isam::IsamFileDef dummylok_def{nullptr, dummylok_file, dummylok_record_size, dummylok_extension, 3, 0, 0, 0,
                                nullptr, "delflag", "delflag", -1};
isam::IsamFileDef user_file_def{nullptr, user_file, user_record_size, user_file_extension, 2, 3, 512, 2, user_indexes,
                                "attachment", "fill", -1};

// A text blank-padded to `width` characters and NUL-terminated, as "%-*s"
// makes it; a longer text is cut so the NUL always ends the field.
void put_padded(std::uint8_t* field, std::size_t width, const std::string& text) {
  std::size_t n = std::min(std::strlen(text.c_str()), width);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
  field[width] = 0;
}

// The file's own name on the host, when it exists, else its DOS name.
std::string host_file_name(const std::string& dos_name) {
  if (auto path = dos::resolve_existing(dos_name)) return std::filesystem::path(*path).filename().string();
  return std::filesystem::path(dos_name).filename().string();
}

void explain_open_error() {
  if (isam::isam_error != isam::error::not_closed_cleanly) return;
  std::fprintf(stderr, "%s in %s was left changed by a run that did not finish; run `zkdb repair` here to mend it\n",
               host_file_name(database_file_name(isam::isam_file)).c_str(), host_database_directory().c_str());
}

// Looks a key up for log_collision: true when found; false when not, or
// with `failed` set when the lookup itself failed (a read the disk refused).
bool look_up(std::int16_t key, const std::uint8_t* text, UserRecordBytes& found, bool& failed) {
  if (isam::fetch_equal(key, text, found.data()) == 0) return true;
  if (isam::isam_error != isam::error::key_not_found) failed = true;
  return false;
}

// Names the user already in the database that made the add fail: by name
// first, then by each number, stopping at the first found. False when a
// lookup failed before the collision was found, with its code in isam_error.
bool log_collision(const UserRecordBytes& record) {
  UserRecordBytes found{};
  bool failed = false;
  if (look_up(name_key, record.data() + user_name_offset, found, failed)) {
    log_line("User " + record_name(record) + " Already in Data Base");
  } else if (!failed && (look_up(phone1_key, record.data() + user_phone1_offset, found, failed) ||
                         (!failed && look_up(phone2_key, record.data() + user_phone2_offset, found, failed)))) {
    log_line("User: " + record_name(record) + " Dup Numbers with  " + record_name(found));
  }
  return !failed;
}

void log_not_added(const UserRecordBytes& record) {
  char line[96];
  std::snprintf(line, sizeof line, "User %s not added: error %d on file %d", record_name(record).c_str(),
                isam::isam_error, isam::isam_file);
  log_line(line);
}

}  // namespace

UserRecordBytes make_user_record(const std::string& name, const std::string& phone1, const std::string& phone2) {
  UserRecordBytes record{};
  put_padded(record.data() + user_name_offset, user_name_size - 1, name.substr(0, user_name_size - 1));
  put_padded(record.data() + user_phone1_offset, user_phone_size - 1, phone1.substr(0, user_phone_size - 1));
  put_padded(record.data() + user_phone2_offset, user_phone_size - 1, phone2.substr(0, user_phone_size - 1));
  // reserved: 0, already.
  return record;
}

std::string record_name(const UserRecordBytes& record) {
  const char* name = reinterpret_cast<const char*>(record.data() + user_name_offset);
  return std::string(name, ::strnlen(name, user_name_size));
}

void set_database_directory(const std::string& directory) {
  database_directory = directory;
  user_db_base = directory + "zkuser";
  dummylok_base = directory + "dummylok";
  user_file_def.base_name = user_db_base.c_str();
  dummylok_def.base_name = dummylok_base.c_str();
}

isam::IsamFileDef& user_file_definition() { return user_file_def; }
isam::IsamFileDef& dummylok_definition() { return dummylok_def; }

std::string database_file_name(std::int16_t file_number) {
  if (file_number == dummylok_file) return dummylok_base + ".dat";
  if (file_number == user_file) return user_db_base + ".dat";
  return user_db_base + ".idx";
}

bool database_exists() {
  dos::Stream probe = dos::open_stream(user_db_base + ".dat", "rb");
  return static_cast<bool>(probe);
}

std::string host_database_directory() {
  auto path = dos::resolve_existing(database_directory.empty() ? "." : database_directory);
  if (!path) return database_directory;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*path, ec).lexically_normal();
  std::string text = ec ? *path : absolute.string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

dos::LockStatus lock_user_database(dos::LockMode mode) {
  return dos::lock_file(user_db_base + ".dat", mode, database_lock);
}

void release_user_database_lock() { dos::release_lock(database_lock); }

std::string database_held_message() {
  return "another program holds the database in " + host_database_directory() + "; try again when it has finished";
}

bool open_user_database() {
  if (database_exists()) {
    for (isam::IsamFileDef* def : {&user_file_def, &dummylok_def}) {
      if (isam::open_file_set(*def) != 0) {
        std::printf("Open error %d on file %d\n", isam::isam_error, isam::isam_file);
        std::fflush(stdout);
        explain_open_error();
        return false;
      }
    }
    return true;
  }
  for (isam::IsamFileDef* def : {&dummylok_def, &user_file_def}) {
    if (isam::create_file_set(*def) != 0) {
      std::printf("Isam Error %d on file %d during CREATE\n", isam::isam_error, isam::isam_file);
      return false;
    }
  }
  return true;
}

StoreOutcome store_user(const std::string& name, const std::string& phone1, const std::string& phone2) {
  UserRecordBytes record = make_user_record(name, phone1, phone2);
  // A record whose first byte is the keyed file manager's delete mark reads
  // as a free slot: stored, it could never be found again, and the indexes
  // would point at what looks like nothing.
  if (record[0] == delete_mark) {
    log_line("User " + record_name(record) + " not added: a name that begins with character 255 cannot be stored");
    return StoreOutcome::refused;
  }
  if (isam::add_record(user_file, record.data()) == 0) return StoreOutcome::added;
  // A refusal for any other reason (a full disk, a damaged file) is no
  // duplicate, and neither is a duplicate whose collision could not be looked
  // up: either is logged with its code so the run cannot pass for complete.
  if (isam::isam_error == isam::error::key_exists && log_collision(record)) return StoreOutcome::refused;
  log_not_added(record);
  return StoreOutcome::failed;
}

}  // namespace builder
