// Writes Wildcat! 3.0 files as the builder reads them: MAKEWILD.DAT with its
// data directory text and ALLUSERS.DAT with a header and user records. Used by
// the demo generator and by the builder's tests to make fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bbs_writer {

struct User {
  std::string name;
  std::string phone1;
  std::string phone2;
};

// Stores a counted string in `slot_size` bytes at `offset`: a length byte and
// the text, cut to slot_size - 1 characters.
void put_counted(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t slot_size,
                 std::string_view text);

// MAKEWILD.DAT of the size Wildcat! writes, naming `board` and the data
// directory text `directory`.
std::vector<std::uint8_t> makewild_bytes(std::string_view board, std::string_view directory);

// The header record of ALLUSERS.DAT: zeros but record_size at offset 12.
std::vector<std::uint8_t> allusers_header(std::uint16_t record_size);

// One user record of `record_size` bytes (at least 108).
std::vector<std::uint8_t> user_record(std::uint16_t record_size, const User& user);

// Writes (or, with `append`, adds to) a host file. False on any failure.
bool write_bytes(const std::string& host_path, const std::vector<std::uint8_t>& bytes, bool append = false);

// ALLUSERS.DAT: the header, then one record per user.
bool write_allusers(const std::string& host_path, std::uint16_t record_size, const std::vector<User>& users);
// Adds user records to the end of an existing ALLUSERS.DAT.
bool append_users(const std::string& host_path, std::uint16_t record_size, const std::vector<User>& users);

}  // namespace bbs_writer
