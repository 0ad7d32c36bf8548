#include "userdb/user_record.h"

#include <algorithm>
#include <cstring>

namespace userdb {
namespace {

// A text blank-padded to `width` characters and NUL-terminated, as "%-*s"
// makes it; a longer text is cut so the NUL always ends the field.
void put_padded(std::uint8_t* field, std::size_t width, const std::string& text) {
  std::size_t n = std::min(std::strlen(text.c_str()), width);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
  field[width] = 0;
}

}  // namespace

UserRecordBytes make_user_record(const std::string& name, const std::string& phone1, const std::string& phone2) {
  UserRecordBytes record{};
  put_padded(record.data() + user_name_offset, user_name_size - 1, name.substr(0, user_name_size - 1));
  put_padded(record.data() + user_phone1_offset, user_phone_size - 1, phone1.substr(0, user_phone_size - 1));
  put_padded(record.data() + user_phone2_offset, user_phone_size - 1, phone2.substr(0, user_phone_size - 1));
  // reserved: 0, already.
  return record;
}

std::string record_name(const UserRecordBytes& record) {
  const char* name = reinterpret_cast<const char*>(record.data() + user_name_offset);
  return std::string(name, ::strnlen(name, user_name_size));
}

}  // namespace userdb
