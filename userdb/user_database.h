// The callback door's user database in one data directory: zkuser.dat of
// user records with zkuser.idx holding its three unique indexes, and beside
// them dummylok.dat, a data file of 128-byte records that is created and
// opened with the database but never written.
//
// A UserDatabase is the value every program that opens the database makes
// from the directory: the two file sets' definitions (which the keyed file
// manager keeps pointers into while they are open, so the value stays where
// it was made) and the lock that keeps writers apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/dos/file_lock.h"
#include "userdb/user_keys.h"

namespace userdb {

// How the two data files grow, and dummylok.dat's records, as their
// definitions give them.
constexpr std::uint16_t user_file_extension = 512;
constexpr std::uint16_t dummylok_record_size = 128;
constexpr std::uint16_t dummylok_extension = 0;

// The keyed file manager as the door's files need it: 6 node buffers,
// 7 file numbers (the manager adds 3 of its own), nodes of 4 x 128 bytes.
constexpr std::int16_t manager_node_buffers = 6;
constexpr std::int16_t manager_file_numbers = 7;
constexpr std::int16_t manager_node_sectors = 4;

// init_isam with that configuration: 0 or its code.
std::int16_t start_user_manager();

struct UserDatabase {
  // `directory` is the DOS directory text the files' names start with ("",
  // or ending in a separator).
  explicit UserDatabase(std::string directory);
  UserDatabase(const UserDatabase&) = delete;
  UserDatabase& operator=(const UserDatabase&) = delete;

  std::string directory;
  std::string user_base;      // directory + "zkuser"
  std::string dummylok_base;  // directory + "dummylok"
  isam::IsamFileDef user_definition;
  isam::IsamFileDef dummylok_definition;
  dos::FileLock lock;
  // Set by open_user_database when it refuses an index whose count of keys
  // disagrees with zkuser.dat's count of users: the counts, in words, for
  // the advice line.
  std::string count_refusal;
};

// The DOS name of the file that holds file number `file_number` (0
// dummylok.dat, 1 zkuser.dat, 2 to 4 zkuser.idx).
std::string database_file_name(const UserDatabase& db, std::int16_t file_number);

// Whether zkuser.dat exists: the database is there to open, not to create.
bool database_exists(const UserDatabase& db);

// Opens the database when zkuser.dat exists, else creates it with dummylok.dat.
// On failure prints "Open error %d on file %d\n" or
// "Isam Error %d on file %d during CREATE\n" and returns false, leaving the
// code and the file number in isam_error and isam_file for
// explain_start_failure. Beside the keyed file manager's own refusals, an
// open refuses with 13 on the index's key number an index whose header
// counts other keys than zkuser.dat's header counts users (the manager
// cannot: an index may leave out null keys, but no key of this database is
// ever one), and nothing is written. A create that fails leaves none of the
// files it made: dummylok.dat, made first, is removed again.
bool open_user_database(UserDatabase& db);

// The key number of the first index of the open user files whose header
// counts other keys than zkuser.dat's header counts records in use, or 0
// when every count agrees.
std::int16_t disagreeing_index();

// Deletes the three files of the database, which must be closed: for a
// first run that made them and failed before it stored a user, so that the
// folder is left as the run found it and the next run makes them anew.
void remove_database_files(const UserDatabase& db);

// The host names of the files in the database's folder that answer to the
// name of file `file_number` (0 dummylok.dat, 1 zkuser.dat, 2 to 4
// zkuser.idx) in any case: two or more when names that differ only in case
// stand for two files, and which one is the database cannot be told.
std::vector<std::string> case_twins(const UserDatabase& db, std::int16_t file_number);
// One line naming the first such files ("zkuser.dat and ZKUSER.DAT in DIR
// ..."), saying to move one away; empty when every name stands for one file.
std::string case_twin_line(const UserDatabase& db);
// "A, B and C": names as one line of a message gives them.
std::string named_together(const std::vector<std::string>& names);

// For a failure `code` of the keyed file manager on file `file_number` while
// the database was opened or created: one line that names the file and its
// folder (as the host names them) and says what to do; empty for a code
// that has none.
std::string start_failure_advice(const UserDatabase& db, std::int16_t code, std::int16_t file_number);
// That line on standard error, when there is one.
void explain_start_failure(const UserDatabase& db, std::int16_t code, std::int16_t file_number);

// One writer at a time: a program that changes the database holds an
// exclusive lock on zkuser.dat for its whole run, one that only reads it a
// shared lock (file_lock.h). The lock is on a descriptor of its own, so it
// outlives the manager's reopening of the file as it grows.
dos::LockStatus lock_user_database(UserDatabase& db, dos::LockMode mode);
void release_user_database_lock(UserDatabase& db);
// The exit status of every program refused the lock: a temporary failure, as
// sysexits.h names it (EX_TEMPFAIL), so a script can tell "try again later"
// from a database that needs mending.
constexpr int held_exit_status = 75;
// "another program holds the database in DIR" for the refusal, with the
// directory as the host names it.
std::string database_held_message(const UserDatabase& db);
// The directory of the database as the host names it (absolute), or the
// text it was given when it does not resolve.
std::string host_database_directory(const UserDatabase& db);

}  // namespace userdb
