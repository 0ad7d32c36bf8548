// The two Wildcat! 3.0 files the builder reads: MAKEWILD.DAT, which names
// the BBS data directory, and ALLUSERS.DAT, the BBS's user file. Both belong
// to the BBS and are only read, in binary.
//
// Text in both files is a counted string: a length byte, then that many
// characters, in a slot of fixed size. A length byte larger than its slot
// allows is cut to the slot, so no text is read from outside its field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"

namespace bbs {

// MAKEWILD.DAT, as far as the builder reads it:
//   offset 0    367 bytes   the part read; a shorter file reads as zeros
//   offset 163  1 + L       counted string: the BBS data directory
constexpr std::size_t makewild_read_size = 367;
constexpr std::size_t directory_offset = 163;
// Paths are formed by appending fixed names of up to 12 characters to the
// directory text; the door's own buffers hold 51 characters of it.
constexpr std::size_t max_directory_length = 51;

// ALLUSERS.DAT: records of one size, the first a header that holds that size.
//   header offset 12   2 bytes   record_size, little-endian
//   user record n starts at record_size * (n + 1); in each:
//     offset 4    26 bytes   counted string: name, at most 25 characters
//     offset 76   16 bytes   counted string: first telephone number, at most 15
//     offset 92   16 bytes   counted string: second telephone number, at most 15
constexpr std::size_t record_size_offset = 12;
constexpr std::size_t name_offset = 4;
constexpr std::size_t name_slot = 1 + 25;
constexpr std::size_t phone1_offset = 76;
constexpr std::size_t phone1_slot = 1 + 15;
constexpr std::size_t phone2_offset = 92;
constexpr std::size_t phone2_slot = 1 + 15;
// The smallest record that holds all three fields: 92 + 16.
constexpr std::size_t min_record_size = phone2_offset + phone2_slot;

// The text of a counted string in a slot of `slot` bytes: at most slot - 1
// characters, ending early at a NUL as the text would when used as a C string.
std::string counted_to_text(const std::uint8_t* slot, std::size_t slot_size);
// The same into `text`, reusing its storage.
void counted_to_text(const std::uint8_t* slot, std::size_t slot_size, std::string& text);

// unreadable: a MAKEWILD.DAT is there but cannot be opened or read (no
// access, or a directory of that name).
enum class DirectoryStatus { ok, no_makewild, unreadable, too_long };

// Reads the data directory text from makewild.dat in the current directory.
DirectoryStatus read_bbs_directory(std::string& directory);

// The three texts of one user record.
struct BbsUser {
  std::string name;
  std::string phone1;
  std::string phone2;
};

// ALLUSERS.DAT open for the scan.
struct BbsUserFile {
  dos::Stream stream;
  std::uint16_t record_size = 0;
  std::vector<std::uint8_t> record;  // record_size bytes, reused for every record
  bool read_failed = false;          // the scan ended at a read the disk refused, not at the end
};

enum class UsersStatus { ok, cannot_open, record_too_small };

// Opens the user file, learns record_size (a file too short to hold it reads
// as 0) and positions the file at the first user record.
UsersStatus open_bbs_users(const std::string& path, BbsUserFile& file);

// Reads the next whole user record; false when no whole record is left, or
// with read_failed set when the disk refused the read.
bool next_bbs_user(BbsUserFile& file, BbsUser& user);

void close_bbs_users(BbsUserFile& file);

}  // namespace bbs
