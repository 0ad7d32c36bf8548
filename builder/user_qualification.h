// Which BBS users the callback door can serve: those whose first telephone
// number has exactly 12 characters and does not begin with a blank.
#pragma once

#include <string>
#include <string_view>

namespace builder {

// Exactly 12 characters, the first not a blank. Nothing else of the number
// is looked at.
bool phone_qualifies(std::string_view phone);

// False for a user to skip. For a user kept, a second number that does not
// qualify is replaced by the first.
bool qualify_user(const std::string& phone1, std::string& phone2);

}  // namespace builder
