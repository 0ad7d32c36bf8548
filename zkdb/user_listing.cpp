#include "zkdb/user_listing.h"

#include <string>

#include "isam/le_codec.h"
#include "userdb/user_database.h"
#include "userdb/user_record.h"
#include "zkdb/safe_text.h"

namespace zkdb {

void print_list_header(const ListOptions& options, std::FILE* out) {
  if (options.csv) std::fputs("name,phone1,phone2,reserved\r\n", out);
}

void print_user(const std::uint8_t* rec, const ListOptions& options, std::FILE* out) {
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

void list_users(const FileReader& users, const QuickCheck& check, const ListOptions& options, std::FILE* out,
                std::FILE* notes) {
  if (!check.key_order)
    std::fprintf(notes, "zkdb: the index cannot be trusted (`zkdb check` says why): the users are listed in slot order\n");
  else if (!check.advice.empty())
    std::fprintf(notes, "zkdb: %s: `zkdb check` would tell whether the database is sound\n", check.advice.c_str());
  print_list_header(options, out);
  std::uint8_t record[userdb::user_record_size];
  for (std::uint32_t pos : check.positions)
    if (users.read(pos, record, sizeof record)) print_user(record, options, out);
}

int list_database(const std::string& directory, const ListOptions& options, std::FILE* out, std::FILE* notes) {
  const userdb::UserDatabase db(directory);
  const FileReader users(userdb::database_file_name(db, userdb::user_file));
  const FileReader index(userdb::database_file_name(db, userdb::name_key));
  const FileReader dummylok(userdb::database_file_name(db, userdb::dummylok_file));
  const QuickCheck check = quick_check(users, index, dummylok, options.order);
  if (!check.readable) {
    std::fprintf(notes, "zkdb: %s\n", check.unreadable_line.c_str());
    return 2;
  }
  list_users(users, check, options, out, notes);
  return 0;
}

}  // namespace zkdb
