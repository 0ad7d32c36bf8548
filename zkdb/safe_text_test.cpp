#include "zkdb/safe_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zkdb {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Every field, in the form zkbuild writes or not, lists as a text that reads
// back to its bytes, and two fields that differ list differently.
TEST(FieldText, ReadsBackToTheBytesStored) {
  struct Case {
    std::string field;  // 8 bytes
    std::string shown;
  };
  const Case cases[] = {
      {std::string("ANN    ") + '\0', "ANN"},
      {std::string("       ") + '\0', ""},
      {std::string("1234567") + '\0', "1234567"},
      {std::string("AB\0ONE\0\0", 8), "AB\\x00ONE"},
      {std::string("AB\0TWO\0\0", 8), "AB\\x00TWO"},
      {std::string("ANN\0\0\0\0\0", 8), "ANN\\x00"},
      {std::string("ANN   \0\0", 8), "ANN   \\x00"},
      {std::string("ANNABELL"), "ANNABELL"},
      {std::string("ANN     "), "ANN     "},
      {std::string(8, '\0'), "\\x00"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> field = bytes_of(c.field);
    const std::string shown = field_text(field.data(), field.size());
    EXPECT_EQ(shown, c.shown);
    std::string raw;
    ASSERT_TRUE(unescaped_text(shown, raw)) << shown;
    std::vector<std::uint8_t> back(field.size(), 0xEE);
    ASSERT_TRUE(field_from_text(raw, back.data(), back.size())) << shown;
    EXPECT_EQ(back, field) << shown;
  }
  std::vector<std::uint8_t> out(8);
  EXPECT_FALSE(field_from_text("ANNABELLE", out.data(), out.size()));  // longer than the field: never cut
}

}  // namespace
}  // namespace zkdb
