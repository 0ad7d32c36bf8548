// A key to look a user up by, from text as `zkdb list` writes it (\xHH for
// a byte outside printable ASCII, \\ for a backslash): the bytes blank-padded
// to the field's width and closed by its NUL, as the database stores every
// key (userdb::make_user_record). A text longer than the field makes no key:
// cut to fit, it would find a user it does not name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "userdb/user_keys.h"

namespace zkdb {

enum class SearchKeyStatus { made, too_long, malformed };

// Fills `key` with the field's whole length of bytes when made.
SearchKeyStatus search_key(const std::string& text, const userdb::KeyField& field, std::vector<std::uint8_t>& key);

}  // namespace zkdb
