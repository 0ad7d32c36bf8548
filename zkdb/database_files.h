// The three files of the door's database in one data directory, read whole
// as they lie on disk.
#pragma once

#include <string>

#include "zkdb/file_image.h"

namespace zkdb {

struct DatabaseFiles {
  std::string directory;  // the DOS directory text the files' names start with
  FileImage users;        // zkuser.dat
  FileImage index;        // zkuser.idx
  FileImage dummylok;     // dummylok.dat
};

// Reads the three files of the database in `directory`.
DatabaseFiles read_database(const std::string& directory);

}  // namespace zkdb
