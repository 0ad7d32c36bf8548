// The user record of the callback door's database, as zkuser.dat stores it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace userdb {

// UserRecord, 58 bytes; each text blank-padded to its width, then a NUL:
//   offset 0   26  name     25 characters + NUL   (key of the name index)
//   offset 26  14  phone1   13 characters + NUL   (key of the first-number index)
//   offset 40  14  phone2   13 characters + NUL   (key of the second-number index)
//   offset 54   4  reserved 32-bit little-endian; written as 0, the door's own after that
constexpr std::size_t user_name_offset = 0;
constexpr std::size_t user_name_size = 25 + 1;
constexpr std::size_t user_phone1_offset = user_name_offset + user_name_size;
constexpr std::size_t user_phone_size = 13 + 1;
constexpr std::size_t user_phone2_offset = user_phone1_offset + user_phone_size;
constexpr std::size_t user_reserved_offset = user_phone2_offset + user_phone_size;
constexpr std::size_t user_record_size = user_reserved_offset + 4;
static_assert(user_record_size == 58);

using UserRecordBytes = std::array<std::uint8_t, user_record_size>;

// The record of a user as the database stores it; longer texts are cut to
// their fields.
UserRecordBytes make_user_record(const std::string& name, const std::string& phone1, const std::string& phone2);

// The name stored in a record, with its padding, up to its NUL.
std::string record_name(const UserRecordBytes& record);

}  // namespace userdb
