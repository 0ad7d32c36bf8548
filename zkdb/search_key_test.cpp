// Text as `zkdb list` writes it read back into the keys the database stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "userdb/user_record.h"
#include "zkdb/safe_text.h"
#include "zkdb/search_key.h"

namespace zkdb {
namespace {

using userdb::key_fields;

// Copies the key's bytes into a string, its blank padding and closing NUL included, so a key
// compares directly with a slice of a record.
std::string as_text(const std::vector<std::uint8_t>& key) { return std::string(key.begin(), key.end()); }

TEST(SearchKeyTest, KeysArePaddedAsTheDatabaseStoresThem) {
  const userdb::UserRecordBytes record = userdb::make_user_record("SMITH, JOHN", "503-555-0001", "");
  std::vector<std::uint8_t> key;
  // The record's first 26 bytes are the name key and the next 14 the first number's, so each made
  // key must match its slice of the record byte for byte.
  ASSERT_EQ(search_key("SMITH, JOHN", key_fields[0], key), SearchKeyStatus::made);
  EXPECT_EQ(as_text(key), std::string(record.begin(), record.begin() + 26));
  ASSERT_EQ(search_key("503-555-0001", key_fields[1], key), SearchKeyStatus::made);
  EXPECT_EQ(as_text(key), std::string(record.begin() + 26, record.begin() + 40));
}

TEST(SearchKeyTest, EscapesReadBackToTheBytesListShows) {
  // The stored bytes hold a backslash, bytes outside printable ASCII and a control byte, so both
  // escape forms are exercised on the way out and back.
  const std::string stored = "BACK\\SLASH \xb0\x9b\x1b";
  const std::string shown = escaped_text(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size());
  EXPECT_EQ(shown, "BACK\\\\SLASH \\xB0\\x9B\\x1B");
  std::vector<std::uint8_t> key;
  ASSERT_EQ(search_key(shown, key_fields[0], key), SearchKeyStatus::made);
  // Only the stored prefix is compared; the rest of the key is blank padding and the closing NUL.
  EXPECT_EQ(as_text(key).substr(0, stored.size()), stored);
  ASSERT_EQ(search_key("\\xb0", key_fields[0], key), SearchKeyStatus::made);  // either case of hex digit
  EXPECT_EQ(key[0], 0xB0);
}

TEST(SearchKeyTest, TooLongOrMalformedMakesNoKey) {
  struct Case {
    const char* text;
    int field;
    SearchKeyStatus status;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", 0, SearchKeyStatus::made},       // 25: the whole name field
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, SearchKeyStatus::too_long},  // 26: never cut to fit
      {"\\x41BCDEFGHIJKLMNOPQRSTUVWXY", 0, SearchKeyStatus::made},   // an escape is one byte
      {"503-555-00012", 1, SearchKeyStatus::made},
      {"503-555-000123", 1, SearchKeyStatus::too_long},
      {"A\\x00B", 0, SearchKeyStatus::too_long},                     // past a stored text's NUL
      {"A\\B", 0, SearchKeyStatus::malformed},
      {"A\\x4", 0, SearchKeyStatus::malformed},
      {"A\\xZZ", 0, SearchKeyStatus::malformed},
      {"A\\", 0, SearchKeyStatus::malformed},
  };
  for (const Case& c : cases) {
    // A fresh key for each case; only the status is checked, not what a refused text leaves in the
    // key.
    std::vector<std::uint8_t> key;
    EXPECT_EQ(search_key(c.text, key_fields[c.field], key), c.status) << c.text;
  }
}

}  // namespace
}  // namespace zkdb
