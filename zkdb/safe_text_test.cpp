// The text zkdb shows for a fixed field, and the bytes that text reads back
// to: every field, the door's included, survives the round trip.
#include "zkdb/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zkdb {
namespace {

std::string text_of(const std::string& f) {
  return field_text(reinterpret_cast<const std::uint8_t*>(f.data()), f.size());
}

TEST(FieldText, ReadsBackToTheBytesOfEveryField) {
  struct Case {
    std::string bytes;  // a field of 8 bytes, NUL included
    const char* text;
  };
  const Case cases[] = {
      {std::string("ANN    ") + '\0', "ANN"},
      {std::string("       ") + '\0', ""},
      {std::string("A\\B\x1b\xb0  ") + '\0', "A\\\\B\\x1B\\xB0"},
      {std::string("FULLWID") + '\0', "FULLWID"},
      // The door's: a shorter name written over a longer one.
      {std::string("ANN") + '\0' + "ETT" + '\0', "ANN\\x00ETT\\x00"},
      {std::string("ANN") + '\0' + "   " + '\0', "ANN\\x00   \\x00"},
      {std::string("AB") + '\0' + "     ", "AB\\x00     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(c.bytes.size(), 8u);
    EXPECT_EQ(text_of(c.bytes), c.text);
    std::string back(8, 'x');
    ASSERT_TRUE(field_from_text(c.text, reinterpret_cast<std::uint8_t*>(back.data()), back.size()));
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(FieldText, TextsThatNameNoFieldAreRefused) {
  // A field without a NUL is shown whole, and its text is refused.
  EXPECT_EQ(text_of("ABCDEFGH"), "ABCDEFGH");
  for (const char* text : {"ABCDEFGHI",         // longer than the field
                           "ABCDEFGH",          // the full width without a NUL
                           "AB\\x00CD",         // a NUL in a text that does not fill it
                           "AB\\x4",            // a cut escape
                           "AB\\q",             // an escape that is none
                           "AB\\",              // a lone backslash
                           "\\x41\\x41\\x41\\x41\\x41\\x41\\x41\\x41\\x41"}) {
    std::string f(8, 'x');
    EXPECT_FALSE(field_from_text(text, reinterpret_cast<std::uint8_t*>(f.data()), f.size())) << text;
    EXPECT_EQ(f, std::string(8, 'x')) << text;
  }
  // Lower-case digits and trailing blanks read as the padding would.
  std::string f(8, 'x');
  ASSERT_TRUE(field_from_text("\\xb0A  ", reinterpret_cast<std::uint8_t*>(f.data()), f.size()));
  EXPECT_EQ(f, std::string("\xb0" "A     ") + '\0');
}

}  // namespace
}  // namespace zkdb
