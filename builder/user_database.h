// The callback door's user database: zkuser.dat of 58-byte user records with
// zkuser.idx holding three unique indexes (name, first number, second
// number), and beside it dummylok.dat, a data file of 128-byte records that
// the builder creates and opens with the database but never writes.
//
// File numbers: 0 dummylok.dat, 1 zkuser.dat, 2 zkuser.idx and its first
// index (name), 3 and 4 the phone1 and phone2 indexes in the same file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "isam/isam.h"
#include "platform/dos/file_lock.h"

namespace builder {

// UserRecord, 58 bytes; each text blank-padded to its width, then a NUL:
//   offset 0   26  name     25 characters + NUL   (key of index 2)
//   offset 26  14  phone1   13 characters + NUL   (key of index 3)
//   offset 40  14  phone2   13 characters + NUL   (key of index 4)
//   offset 54   4  reserved 32-bit little-endian, written as 0
constexpr std::size_t user_name_offset = 0;
constexpr std::size_t user_name_size = 25 + 1;
constexpr std::size_t user_phone1_offset = user_name_offset + user_name_size;
constexpr std::size_t user_phone_size = 13 + 1;
constexpr std::size_t user_phone2_offset = user_phone1_offset + user_phone_size;
constexpr std::size_t user_reserved_offset = user_phone2_offset + user_phone_size;
constexpr std::size_t user_record_size = user_reserved_offset + 4;
static_assert(user_record_size == 58);

using UserRecordBytes = std::array<std::uint8_t, user_record_size>;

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

constexpr std::int16_t dummylok_file = 0;
constexpr std::int16_t user_file = 1;
constexpr std::int16_t name_key = 2;
constexpr std::int16_t phone1_key = 3;
constexpr std::int16_t phone2_key = 4;

// The record of a user as the database stores it.
UserRecordBytes make_user_record(const std::string& name, const std::string& phone1, const std::string& phone2);

// The name stored in a record, with its padding, up to its NUL.
std::string record_name(const UserRecordBytes& record);

// The base names of the two file sets, each `directory` followed by a fixed
// name: "zkuser" and "dummylok".
void set_database_directory(const std::string& directory);

// The definitions of the two file sets, base names as last set above.
isam::IsamFileDef& user_file_definition();
isam::IsamFileDef& dummylok_definition();

// The DOS name of the file that holds file number `file_number` (0
// dummylok.dat, 1 zkuser.dat, 2 to 4 zkuser.idx), in the directory last set.
std::string database_file_name(std::int16_t file_number);

// Whether zkuser.dat exists: the database is there to open, not to create.
bool database_exists();

// Opens the database when zkuser.dat exists, else creates it with dummylok.dat.
// On failure prints "Open error %d on file %d\n" or
// "Isam Error %d on file %d during CREATE\n" and returns false; after
// "Open error 14" a line on standard error names the file and its directory
// and says that `zkdb repair` mends it.
bool open_user_database();

// One writer at a time: a program that changes the database holds an
// exclusive lock on zkuser.dat for its whole run, one that only reads it a
// shared lock (file_lock.h). The lock is on a descriptor of its own, so it
// outlives the manager's reopening of the file as it grows.
dos::LockStatus lock_user_database(dos::LockMode mode);
void release_user_database_lock();
// "another program holds the database in DIR" for the refusal, with the
// directory as the host names it.
std::string database_held_message();
// The directory of the database as the host names it (absolute), or the
// text it was given when it does not resolve.
std::string host_database_directory();

enum class StoreOutcome {
  added,
  refused,  // a key is already in the database; the collision is logged when found
  failed,   // the database could not take the user; logged with its code
};

// Adds one qualifying user (name up to 25, numbers of 12 characters).
StoreOutcome store_user(const std::string& name, const std::string& phone1, const std::string& phone2);

}  // namespace builder
