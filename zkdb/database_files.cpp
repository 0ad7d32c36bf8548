#include "zkdb/database_files.h"

#include "builder/user_database.h"

namespace zkdb {

DatabaseFiles read_database(const std::string& directory) {
  DatabaseFiles files;
  files.directory = directory;
  builder::set_database_directory(directory);
  files.users = read_file_image(builder::database_file_name(builder::user_file));
  files.index = read_file_image(builder::database_file_name(builder::name_key));
  files.dummylok = read_file_image(builder::database_file_name(builder::dummylok_file));
  return files;
}

}  // namespace zkdb
