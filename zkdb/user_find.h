// `zkdb find TEXT...`: each text looked up as a name, a first number and a
// second number through the indexes, by the keyed file manager over the
// files opened read-only (no scan, no full check). The users found are
// printed as `zkdb list` prints them, each once, in the order of the texts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "zkdb/user_listing.h"

namespace zkdb {

// 0 when every text was found; 1 when one was not (one line each on
// `notes`); 2 when the files cannot be read or the manager refuses them.
int find_users(const std::string& directory, const std::vector<std::string>& texts, const ListOptions& options,
               std::FILE* out, std::FILE* notes);

}  // namespace zkdb
