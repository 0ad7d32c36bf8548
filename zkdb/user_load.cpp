/*
 * Adds the users of a CSV file in `list --csv` form to the database. load_users reads the whole
 * input, and read_users parses it with read_csv, demands the header row and turns each row into
 * record bytes with read_user. Only when every row passes does open_for_load lock and open the
 * database, so a bad file never touches it. store_user is then called per record in file order: a
 * refused user is counted and named with its line, and any other failure stops the loop. Files are
 * closed and a one-line summary is printed on standard output.
 */
#include "zkdb/user_load.h"

#include <cstdio>
#include <string>
#include <vector>

#include "isam/le_codec.h"
#include "userdb/store_user.h"
#include "userdb/user_keys.h"
#include "zkdb/csv_reader.h"
#include "zkdb/safe_text.h"

namespace zkdb {
namespace {

constexpr int status_loaded = 0;
constexpr int status_not_loaded = 1;

struct LoadedUser {
  // The CSV line the record came from, used to name it when the store refuses it.
  std::size_t line = 0;
  userdb::UserRecordBytes record{};
};

bool read_all(std::FILE* in, std::string& text) {
  // Reads in 64 KiB chunks until fread gives 0; success means the stream reports no error, so
  // reaching end of file counts as whole.
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  return std::ferror(in) == 0;
}

bool read_input(const std::string& file, std::string& text) {
  // Standard input is read but not closed.
  if (file == "-") return read_all(stdin, text);
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return false;
  const bool whole = read_all(in, text);
  std::fclose(in);
  return whole;
}

// A `reserved` column: a decimal number of 32 bits.
bool read_reserved(const std::string& text, std::uint32_t& value) {
  // Rejecting more than 10 digits first keeps the 64-bit sum from overflowing; 4294967296 still
  // passes this test and is refused below.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// The record one CSV record stands for, or the reason it stands for none.
const char* read_user(const CsvRecord& row, userdb::UserRecordBytes& record) {
  if (row.fields.size() != 4) return "not 4 fields (name,phone1,phone2,reserved)";
  std::uint8_t* r = record.data();
  if (!field_from_text(row.fields[0], r + userdb::user_name_offset, userdb::user_name_size))
    return "the name is not one zkdb list writes (at most 25 characters; \\xHH and \\\\ the only escapes)";
  if (!field_from_text(row.fields[1], r + userdb::user_phone1_offset, userdb::user_phone_size))
    return "the first number is not one zkdb list writes (at most 13 characters; \\xHH and \\\\ the only escapes)";
  if (!field_from_text(row.fields[2], r + userdb::user_phone2_offset, userdb::user_phone_size))
    return "the second number is not one zkdb list writes (at most 13 characters; \\xHH and \\\\ the only escapes)";
  std::uint32_t reserved = 0;
  if (!read_reserved(row.fields[3], reserved)) return "the reserved value is not a number from 0 to 4294967295";
  isam::store_u32(r + userdb::user_reserved_offset, reserved);
  // Every key field is checked only after all fields are written; a record whose key is all blanks
  // is refused here rather than stored where its index would omit it.
  for (int k = 0; k < userdb::key_count; ++k)
    if (userdb::null_key(r, k)) return "a field of nothing but blanks, which its index cannot hold";
  return nullptr;
}

// Every user of the file, or false after one line naming the first line
// that is not a user.
bool read_users(const std::string& shown, const std::string& text, std::vector<LoadedUser>& users) {
  // Stays true until the first CSV record is taken, so it is still true after input with no
  // records at all.
  bool header = true;
  auto take = [&](const CsvRecord& row) -> const char* {
    if (header) {
      header = false;
      return row.fields == std::vector<std::string>{"name", "phone1", "phone2", "reserved"}
                 ? nullptr
                 : "not the header row name,phone1,phone2,reserved";
    }
    LoadedUser user;
    user.line = row.line;
    // The first row without a record returns its reason to read_csv, which makes the whole read
    // fail with that error.
    if (const char* why = read_user(row, user.record)) return why;
    users.push_back(user);
    return nullptr;
  };
  std::string error;
  if (!read_csv(text, take, error)) {
    std::fprintf(stderr, "zkdb: %s %s; nothing was loaded\n", shown.c_str(), error.c_str());
    return false;
  }
  if (header) {
    std::fprintf(stderr, "zkdb: %s line 1: not the header row name,phone1,phone2,reserved; nothing was loaded\n",
                 shown.c_str());
    return false;
  }
  return true;
}

// Opens the database, making it when missing, under the lock; 0 or the exit status.
int open_for_load(userdb::UserDatabase& db, LockDatabase lock) {
  // An existing database is locked before the manager opens it; a new one is created by
  // open_user_database and locked only afterwards, closing the files if that lock is refused.
  const bool existed = userdb::database_exists(db);
  if (existed) {
    // The lock callback has already written its line, so its status is returned as it is.
    if (const int refused = lock(db, dos::LockMode::exclusive)) return refused;
  }
  if (userdb::start_user_manager() != 0) {
    std::fprintf(stderr, "zkdb: the keyed file manager cannot start (error %d)\n", isam::isam_error);
    return status_not_loaded;
  }
  if (!userdb::open_user_database(db)) {
    isam::close_all_files();
    return status_not_loaded;
  }
  if (!existed) {
    if (const int refused = lock(db, dos::LockMode::exclusive)) {
      isam::close_all_files();
      return refused;
    }
  }
  return 0;
}

// Example: 1 gives "1 user"; 0 and 2 give "0 users" and "2 users".
std::string users_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }

}  // namespace

int load_users(userdb::UserDatabase& db, const std::string& file, LockDatabase lock) {
  const std::string shown = file == "-" ? "standard input" : file;
  std::string text;
  if (!read_input(file, text)) {
    std::fprintf(stderr, "zkdb: %s cannot be read; nothing was loaded\n", shown.c_str());
    return status_not_loaded;
  }
  std::vector<LoadedUser> users;
  if (!read_users(shown, text, users)) return status_not_loaded;
  // Reached only after the whole file is accepted, so a bad line leaves the database unopened and,
  // when missing, uncreated.
  if (const int status = open_for_load(db, lock)) return status;

  std::size_t added = 0, refused = 0, tried = 0;
  bool failed = false;
  for (const LoadedUser& user : users) {
    ++tried;
    const userdb::StoreResult stored = userdb::store_user(user.record);
    if (stored.outcome == userdb::StoreOutcome::added) {
      ++added;
      continue;
    }
    // The store's log line may carry record bytes, so it is escaped before printing.
    const std::string said = escaped_text(reinterpret_cast<const std::uint8_t*>(stored.log_line.data()),
                                          stored.log_line.size());
    std::fprintf(stderr, "zkdb: %s line %zu: %s\n", shown.c_str(), user.line, said.c_str());
    if (stored.outcome == userdb::StoreOutcome::refused) {
      ++refused;
      continue;
    }
    // A full disk or a damaged file refuses every user after it too.
    failed = true;
    // tried includes the user that failed. Example: with 10 users and a failure on the 4th, tried
    // is 4 and the summary says 6 not tried.
    break;
  }
  // Closing is attempted even after a failure; a close error reports the manager's error and file
  // numbers and also makes the status 1.
  if (isam::close_all_files() != 0) {
    std::fprintf(stderr, "zkdb: the database in %s could not be closed (error %d on file %d); run `zkdb repair`\n",
                 userdb::host_database_directory(db).c_str(), isam::isam_error, isam::isam_file);
    failed = true;
  }
  std::printf("%s loaded from %s", users_text(added).c_str(), shown.c_str());
  if (refused > 0) std::printf(", %zu refused (named on standard error)", refused);
  if (tried < users.size()) std::printf(", %zu not tried", users.size() - tried);
  std::printf("\n");
  // 0 only when no user was refused, none failed, and the files closed.
  return refused == 0 && !failed ? status_loaded : status_not_loaded;
}

}  // namespace zkdb
