/*
 * Turns user records into list's output and runs `zkdb list`. user_texts decodes the name, the two
 * numbers and the 32-bit reserved value of one record, and user_line and user_csv_record lay those
 * out as padded columns or as a CSV record. list_database runs quick_check over the user file, the
 * name index and the dummylok file, then lists the positions it returns. print_list_header and
 * print_user are shared with find.
 */
#include "zkdb/user_listing.h"

#include <string>

#include "isam/le_codec.h"
#include "userdb/user_database.h"
#include "userdb/user_record.h"
#include "zkdb/safe_text.h"

namespace zkdb {

using userdb::key_fields;
using userdb::KeyField;

namespace {
struct UserTexts {
  std::string name, phone1, phone2;
  // unsigned long so the value can be printed with %lu.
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
  // The largest value, 4294967295, has 10 digits, so the field never exceeds 10 characters plus
  // the NUL in 16 bytes.
  std::snprintf(reserved, sizeof reserved, "%10lu", t.reserved);
  // Pads only: escaped text longer than the width is kept whole and pushes the later columns
  // right.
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

void print_list_header(const ListOptions& options, std::FILE* out) {
  if (options.csv) std::fputs(csv_header, out);
}

void print_user(const std::uint8_t* rec, const ListOptions& options, std::FILE* out) {
  if (options.csv) {
    std::fputs(user_csv_record(rec).c_str(), out);
  } else {
    std::fprintf(out, "%s\n", user_line(rec).c_str());
  }
}

void list_users(const FileReader& users, const QuickCheck& check, const ListOptions& options, std::FILE* out,
                std::FILE* notes) {
  // Any caution goes to notes before the header or first user is written.
  if (!check.key_order)
    std::fprintf(notes, "zkdb: the index cannot be trusted (`zkdb check` says why): the users are listed in slot order\n");
  else if (!check.advice.empty())
    std::fprintf(notes, "zkdb: %s: `zkdb check` would tell whether the database is sound\n", check.advice.c_str());
  print_list_header(options, out);
  std::uint8_t record[userdb::user_record_size];
  // A position whose read fails is skipped without a note.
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
