/*
 * Tests which first numbers keep a user, which second number is stored, the progress line's fixed
 * width, and the masking of control bytes.
 */
#include "builder/user_qualification.h"

#include <gtest/gtest.h>

#include "builder/progress_line.h"

namespace builder {
namespace {

TEST(QualifyUser, FirstNumberDecides) {
  struct Case {
    const char* phone1;
    bool kept;
  };
  // Only the length of 12 and a non-blank first character count, so "x" and eleven blanks passes
  // while twelve blanks fails.
  constexpr Case cases[] = {
      {"503-555-0101", true},  {"(503)5550101", true},   {"x           ", true},
      {" 03-555-0101", false}, {"503-555-010", false},   {"503-555-01011", false},
      {"", false},             {"            ", false},
  };
  for (const Case& c : cases) {
    std::string phone2 = "206-555-0199";
    EXPECT_EQ(qualify_user(c.phone1, phone2), c.kept) << '"' << c.phone1 << '"';
  }
}

TEST(QualifyUser, UnusableSecondNumberBecomesTheFirst) {
  struct Case {
    const char* phone2;
    const char* stored;
  };
  // An empty, blank-led or wrong-length second number is replaced, and a second equal to the first
  // is kept as it is.
  constexpr Case cases[] = {
      {"206-555-0199", "206-555-0199"}, {"", "503-555-0101"},           {"            ", "503-555-0101"},
      {" 06-555-0199", "503-555-0101"}, {"206-555-019", "503-555-0101"}, {"206-555-01999", "503-555-0101"},
      {"503-555-0101", "503-555-0101"},
  };
  for (const Case& c : cases) {
    std::string phone2 = c.phone2;
    ASSERT_TRUE(qualify_user("503-555-0101", phone2));
    EXPECT_EQ(phone2, c.stored) << '"' << c.phone2 << '"';
  }
}

TEST(ProgressLine, IsSixtyColumnsAndALineEnd) {
  EXPECT_EQ(format_progress_line("JOHN SMITH", "503-555-0101", "206-555-0199"),
            "Added: JOHN SMITH                 503-555-0101  206-555-0199\n");
  // A name of exactly 25 characters fills its field, so the line is 60 columns plus the newline.
  EXPECT_EQ(format_progress_line(std::string(25, 'N'), "503-555-0101", "503-555-0101").size(), 61u);
  EXPECT_EQ(format_progress_line("", "503-555-0101", "503-555-0101"),
            "Added:                            503-555-0101  503-555-0101\n");
}

TEST(ProgressLine, ControlBytesNeverReachTheScreen) {
  // ESC, BEL, DEL, CR and LF each become '?', while the printable "[2J" after ESC stays as it is;
  // the tab in the second number is masked too.
  std::string name = "EVIL\x1b[2J\a\x7f\r\nX";
  std::string line = format_progress_line(name, "503-555-0101", "503-\t55-0101");
  EXPECT_EQ(line, "Added: EVIL?[2J????X              503-555-0101  503-?55-0101\n");
  // High bytes are code page 437 characters, shown as such.
  EXPECT_EQ(printable_text("M\x81LLER"), "M\x81LLER");
}

}  // namespace
}  // namespace builder
