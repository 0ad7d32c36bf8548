/*
 * Reads the user data file, its name index and dummylok.dat whole into one DatabaseFiles, naming
 * each file through a UserDatabase made for the directory.
 */
#include "zkdb/database_files.h"

#include "userdb/user_database.h"

namespace zkdb {

DatabaseFiles read_database(const std::string& directory) {
  DatabaseFiles files;
  files.directory = directory;
  const userdb::UserDatabase db(directory);
  files.users = read_file_image(userdb::database_file_name(db, userdb::user_file));
  // The index is named by its key, the other two by their file numbers.
  files.index = read_file_image(userdb::database_file_name(db, userdb::name_key));
  files.dummylok = read_file_image(userdb::database_file_name(db, userdb::dummylok_file));
  return files;
}

}  // namespace zkdb
