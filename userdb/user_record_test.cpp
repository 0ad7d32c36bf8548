#include "userdb/user_record.h"

#include <gtest/gtest.h>

#include <string>

namespace userdb {
namespace {

std::string bytes_of(const UserRecordBytes& r, std::size_t offset, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(r.data()) + offset, size);
}

// The door reads these 58 bytes; each text is blank-padded and NUL-ended.
TEST(UserRecord, LayoutToTheByte) {
  UserRecordBytes r = make_user_record("JOHN SMITH", "503-555-0101", "206-555-0199");
  EXPECT_EQ(bytes_of(r, 0, 26), std::string("JOHN SMITH") + std::string(15, ' ') + '\0');
  EXPECT_EQ(bytes_of(r, 26, 14), std::string("503-555-0101 ") + '\0');
  EXPECT_EQ(bytes_of(r, 40, 14), std::string("206-555-0199 ") + '\0');
  EXPECT_EQ(bytes_of(r, 54, 4), std::string(4, '\0'));
  EXPECT_EQ(record_name(r), "JOHN SMITH               ");
}

TEST(UserRecord, FullWidthAndEmptyTexts) {
  UserRecordBytes r = make_user_record(std::string(25, 'N'), "503-555-0101", "503-555-0101");
  EXPECT_EQ(bytes_of(r, 0, 26), std::string(25, 'N') + '\0');
  r = make_user_record("", "503-555-0101", "503-555-0101");
  EXPECT_EQ(bytes_of(r, 0, 26), std::string(25, ' ') + '\0');
  // Trailing blanks vanish in the padding: these two names are one key.
  EXPECT_EQ(make_user_record("ANN", "1", "2"), make_user_record("ANN  ", "1", "2"));
}

}  // namespace
}  // namespace userdb
