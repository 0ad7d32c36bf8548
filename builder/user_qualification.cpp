/*
 * Keeps a user only when the first number is callable, and then replaces an uncallable second
 * number with the first.
 */
#include "builder/user_qualification.h"

namespace builder {

constexpr std::size_t callable_phone_length = 12;

bool phone_qualifies(std::string_view phone) {
  return phone.size() == callable_phone_length && phone.front() != ' ';
}

bool qualify_user(const std::string& phone1, std::string& phone2) {
  if (!phone_qualifies(phone1)) return false;
  if (!phone_qualifies(phone2)) phone2 = phone1;
  return true;
}

}  // namespace builder
