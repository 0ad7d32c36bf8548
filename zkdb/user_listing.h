// `zkdb list`: the users of the database, one a line, with the door's
// `reserved` value, in the order of one of the three keys; as RFC 4180 CSV
// with a header row on request. Texts are shown escaped (safe_text.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zkdb/database_check.h"
#include "zkdb/database_files.h"

namespace zkdb {

struct ListOptions {
  bool csv = false;
  int order = 0;  // key_fields[order]: 0 name, 1 first number, 2 second number
};

// One user record of 58 bytes as `list` gives it: a line of columns, or a
// CSV record (CR LF ended) under csv_header.
std::string user_line(const std::uint8_t* record);
std::string user_csv_record(const std::uint8_t* record);
inline constexpr const char* csv_header = "name,phone1,phone2,reserved\r\n";

// Lists in key order when the check trusts the indexes (their order is then
// the order of the records' keys, as compared bytewise), otherwise every live
// record in slot order, saying so on `notes`.
void list_users(const DatabaseFiles& files, const CheckResult& check, const ListOptions& options, std::FILE* out,
                std::FILE* notes);

}  // namespace zkdb
