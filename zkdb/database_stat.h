// `zkdb stat`: the figures of the database from its headers and one walk of
// each index: users and free slots, each file's size and logical end, each
// index's depth, nodes and fill, and the backups a repair left beside the
// files. Reads only.
#pragma once

#include <cstdio>
#include <string>

namespace zkdb {

// 0 when every figure was found; 1 when an index could not be walked whole
// (a line says so); 2 when zkuser.dat cannot be read.
int print_database_stat(const std::string& directory, std::FILE* out, std::FILE* notes);

}  // namespace zkdb
