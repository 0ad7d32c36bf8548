// `zkdb list`: the users of the database, one a line, with the door's
// `reserved` value, in the order of one of the three keys; as RFC 4180 CSV
// with a header row on request. Texts are shown escaped (safe_text.h).
#pragma once

#include <cstdio>

#include "zkdb/database_check.h"
#include "zkdb/database_files.h"

namespace zkdb {

struct ListOptions {
  bool csv = false;
  int order = 0;  // key_fields[order]: 0 name, 1 first number, 2 second number
};

// Lists in key order when the check trusts the indexes (their order is then
// the order of the records' keys, as compared bytewise), otherwise every live
// record in slot order, saying so on `notes`.
void list_users(const DatabaseFiles& files, const CheckResult& check, const ListOptions& options, std::FILE* out,
                std::FILE* notes);

}  // namespace zkdb
