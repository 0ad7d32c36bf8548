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
  if (options.csv) std::fputs("name,phone1,phone2,reserved\r\n", out);
  for (std::uint32_t pos : order) {
    const std::uint8_t* rec = base + pos;
    const std::string name = field_text(rec + userdb::user_name_offset, userdb::user_name_size);
    const std::string phone1 = field_text(rec + userdb::user_phone1_offset, userdb::user_phone_size);
    const std::string phone2 = field_text(rec + userdb::user_phone2_offset, userdb::user_phone_size);
    const unsigned long reserved = isam::load_u32(rec + userdb::user_reserved_offset);
    if (options.csv) {
      std::fprintf(out, "%s,%s,%s,%lu\r\n", csv_field(name).c_str(), csv_field(phone1).c_str(), csv_field(phone2).c_str(),
                   reserved);
    } else {
      std::fprintf(out, "%-25s  %-13s  %-13s  %10lu\n", name.c_str(), phone1.c_str(), phone2.c_str(), reserved);
    }
  }
}

}  // namespace zkdb
