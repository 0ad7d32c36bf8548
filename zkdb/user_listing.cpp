#include "zkdb/user_listing.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "userdb/user_database.h"
#include "isam/le_codec.h"
#include "zkdb/safe_text.h"
#include "userdb/user_keys.h"

namespace zkdb {

using userdb::key_fields;
using userdb::KeyField;

namespace {
struct UserTexts {
  std::string name, phone1, phone2;
  unsigned long reserved;
};
UserTexts user_texts(const std::uint8_t* rec) {
  return {field_text(rec + userdb::user_name_offset, userdb::user_name_size),
          field_text(rec + userdb::user_phone1_offset, userdb::user_phone_size),
          field_text(rec + userdb::user_phone2_offset, userdb::user_phone_size),
          isam::load_u32(rec + userdb::user_reserved_offset)};
}
}  // namespace

std::string user_line(const std::uint8_t* record) {
  const UserTexts t = user_texts(record);
  char reserved[16];
  std::snprintf(reserved, sizeof reserved, "%10lu", t.reserved);
  auto column = [](std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  };
  return column(t.name, 25) + "  " + column(t.phone1, 13) + "  " + column(t.phone2, 13) + "  " + reserved;
}

std::string user_csv_record(const std::uint8_t* record) {
  const UserTexts t = user_texts(record);
  return csv_field(t.name) + ',' + csv_field(t.phone1) + ',' + csv_field(t.phone2) + ',' + std::to_string(t.reserved) +
         "\r\n";
}

void list_users(const DatabaseFiles& files, const CheckResult& check, const ListOptions& options, std::FILE* out,
                std::FILE* notes) {
  std::vector<std::uint32_t> order = check.live;
  const std::uint8_t* base = files.users.bytes.data();
  if (check.indexes_trusted) {
    const KeyField& k = key_fields[options.order];
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::memcmp(base + a + k.offset, base + b + k.offset, k.length) < 0;
    });
  } else {
    std::fprintf(notes, "zkdb: the index cannot be trusted (`zkdb check` says why): the users are listed in slot order\n");
  }
  if (options.csv) std::fputs(csv_header, out);
  for (std::uint32_t pos : order) {
    if (options.csv) std::fputs(user_csv_record(base + pos).c_str(), out);
    else std::fprintf(out, "%s\n", user_line(base + pos).c_str());
  }
}

}  // namespace zkdb
