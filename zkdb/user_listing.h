// `zkdb list`: the users of the database, one a line, with the door's
// `reserved` value, in the order of one of the three keys; as RFC 4180 CSV
// with a header row on request. Texts are shown escaped (safe_text.h).
// `zkdb find` prints the users it finds the same way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zkdb/quick_check.h"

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

// The header row of CSV (nothing for the plain listing).
void print_list_header(const ListOptions& options, std::FILE* out);
// One user, from the 58 bytes of its record.
void print_user(const std::uint8_t* record, const ListOptions& options, std::FILE* out);

// `zkdb list` over the database in `directory` (its DOS text): 0 listed, 2
// when zkuser.dat cannot be read (one line on `notes`).
int list_database(const std::string& directory, const ListOptions& options, std::FILE* out, std::FILE* notes);

// Lists the records the quick check gives, in its order; says so on `notes`
// when that is slot order, and when the full check would be wise.
void list_users(const FileReader& users, const QuickCheck& check, const ListOptions& options, std::FILE* out,
                std::FILE* notes);

}  // namespace zkdb
