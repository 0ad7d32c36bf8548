// The form engine driven by key codes, on a curses screen that writes to
// /dev/null: no terminal is needed.
#include "platform/kit/form_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/terminal.h"

namespace kit {
namespace {

constexpr int esc = 27;
constexpr int enter = '\r';
constexpr int ctrl_j = '\n';

class FormEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = std::fopen("/dev/null", "w");
    in_ = std::fopen("/dev/null", "r");
    ASSERT_TRUE(term::start(out_, in_, "xterm"));
  }
  static void TearDownTestSuite() {
    term::stop();
    std::fclose(out_);
    std::fclose(in_);
  }
  void SetUp() override { window_ = newwin(17, 68, 0, 0); }
  void TearDown() override {
    engine_.reset();
    delwin(window_);
  }

  // A slot of storage holding `text`, then NUL bytes, then 0x5A filler past
  // its end so that writes beyond the slot show.
  std::span<char> slot(std::string_view text, std::size_t size) {
    auto& s = slots_.emplace_back(size + 4, '\0');
    std::memcpy(s.data(), text.data(), std::min(text.size(), size));
    std::fill(s.begin() + static_cast<long>(size), s.end(), 'Z');
    return std::span<char>(s.data(), size);
  }
  std::string stored(int i) const { return std::string(slots_[i].data()); }

  FormEngine& form() {
    if (!engine_) engine_ = std::make_unique<FormEngine>(window_, 0x1A, 0x70);
    return *engine_;
  }
  void keys(std::initializer_list<int> ks) {
    for (int k : ks) form().press(k);
  }
  void type(std::string_view text) {
    for (char c : text) form().press(static_cast<unsigned char>(c));
  }
  // Three fields on two rows: name (row 1, col 10, 8 wide), yes/no (row 1,
  // col 30), digits (row 3, col 12, 3 wide).
  void three_fields(std::string_view name = "", std::string_view yn = "", std::string_view digits = "") {
    form().add_field(1, 10, slot(name, 9), "********", Conversion::none);
    form().add_field(1, 30, slot(yn, 2), "Y", Conversion::upper);
    form().add_field(3, 12, slot(digits, 4), "%%%", Conversion::none);
    ASSERT_TRUE(form().start());
  }
  void at(int field, int column) {
    EXPECT_EQ(form().current_field(), field);
    EXPECT_EQ(form().cursor_column(), column);
  }

  static std::FILE* out_;
  static std::FILE* in_;
  WINDOW* window_ = nullptr;
  std::unique_ptr<FormEngine> engine_;
  std::vector<std::vector<char>> slots_;
};

std::FILE* FormEngineTest::out_ = nullptr;
std::FILE* FormEngineTest::in_ = nullptr;

TEST(FormTemplates, AcceptCharactersByPosition) {
  struct Case {
    char templ;
    char ch;
    bool ok;
  };
  const Case cases[] = {
      {'*', 'a', true}, {'*', '~', true}, {'*', ' ', true}, {'*', '\x1f', false}, {'*', '\x7f', false},
      {'%', '0', true}, {'%', '9', true}, {'%', 'a', false}, {'%', ' ', true},   {'Y', 'Y', true},
      {'Y', 'n', true}, {'Y', 'x', false}, {'Y', ' ', true}, {'Y', '1', false},  {'*', '\x80', false},
  };
  for (const Case& c : cases) EXPECT_EQ(template_accepts(c.templ, c.ch), c.ok) << c.templ << c.ch;
}

TEST(FormTemplates, LeavingCheck) {
  struct Case {
    std::string_view templ, text;
    bool ok;
    int bad;
  };
  const Case cases[] = {
      {"Y", " ", true, -1},     {"Y", "Y", true, -1},    {"Y", "x", false, 0},
      {"YY", "Y ", false, 1},   {"%%%", "1 2", true, -1}, {"%%%", "1a2", false, 1},
      {"***", "   ", true, -1}, {"%%%", "   ", true, -1},
  };
  for (const Case& c : cases) {
    int bad = -1;
    EXPECT_EQ(field_passes(c.templ, c.text, &bad), c.ok) << c.templ << "|" << c.text;
    EXPECT_EQ(bad, c.bad) << c.templ << "|" << c.text;
  }
}

TEST_F(FormEngineTest, DefinitionCutsOrPadsTheStorage) {
  std::span<char> short_text = slot("AB", 6);
  std::span<char> long_text = slot("ABCDEFGHIJ", 6);  // no NUL inside the slot
  std::span<char> irq = slot("7", 3);
  irq[2] = '\x42';
  form().add_field(0, 0, short_text, "*****", Conversion::none);
  form().add_field(1, 0, long_text, "*****", Conversion::none);
  form().add_field(2, 0, irq, "%", Conversion::none);
  EXPECT_EQ(std::string(short_text.data(), 6), std::string("AB   \0", 6));
  EXPECT_EQ(std::string(long_text.data(), 6), std::string("ABCDE\0", 6));
  EXPECT_EQ(std::string(irq.data(), 3), std::string("7\0\x42", 3));
  EXPECT_EQ(slots_[0][6], 'Z');
  ASSERT_TRUE(form().start());
  EXPECT_EQ(form().field_text(1), "ABCDE");
}

TEST_F(FormEngineTest, TypingWithConversionAndTemplates) {
  three_fields();
  type("ab c~");
  EXPECT_EQ(form().field_text(0), "ab c~   ");
  keys({'\t'});
  type("x");  // refused by Y
  at(1, 0);
  type("y");  // converted, stays: the field is full and the cursor moves on
  EXPECT_EQ(form().field_text(1), "Y");
  at(2, 0);
  type("1a\x01" "2");
  EXPECT_EQ(form().field_text(2), "12 ");
  type("3");  // last position of the last field: the cursor stays
  at(2, 2);
  type("4");
  EXPECT_EQ(form().field_text(2), "124");
  at(2, 2);
}

TEST_F(FormEngineTest, FullFieldMovesOnToTheNextField) {
  three_fields();
  type("12345678");
  at(1, 0);
  type(" ");  // a blank is accepted, and a field of only blanks passes
  at(2, 0);
  EXPECT_EQ(form().field_text(1), " ");
}

TEST_F(FormEngineTest, EnterThroughEveryFieldCompletes) {
  three_fields("Name", "n", "12");
  EXPECT_EQ(form().press(enter), FormEngine::State::editing);
  at(1, 0);
  EXPECT_EQ(form().press(enter), FormEngine::State::editing);
  EXPECT_EQ(form().press(enter), FormEngine::State::completed);
  EXPECT_EQ(stored(0), "Name    ");
  EXPECT_EQ(stored(1), "n");  // loaded text is not converted
  EXPECT_EQ(stored(2), "12 ");
}

TEST_F(FormEngineTest, CompletionKeepsAndEscDropsWorkingCopies) {
  three_fields("Name", "Y", "1");
  type("Bert");
  keys({'\t', 'n', '9', '9'});
  EXPECT_EQ(form().press(ctrl_j), FormEngine::State::completed);
  EXPECT_EQ(stored(0), "Bert    ");
  EXPECT_EQ(stored(1), "N");
  EXPECT_EQ(stored(2), "99 ");
  engine_.reset();

  three_fields("Name", "Y", "1");
  type("Bert");
  keys({'\t', 'n'});
  EXPECT_EQ(form().press(esc), FormEngine::State::abandoned);
  EXPECT_EQ(stored(3), "Name    ");
  EXPECT_EQ(stored(4), "Y");
  EXPECT_EQ(stored(5), "1  ");
  EXPECT_EQ(form().field_text(0), "Name    ");
  EXPECT_EQ(form().field_text(1), "Y");
}

TEST_F(FormEngineTest, CheckOnLeavingHoldsTheCursor) {
  three_fields("", "X", "");
  keys({'\t'});
  at(1, 0);
  keys({'\t', KEY_BTAB, enter, KEY_DOWN, KEY_RIGHT});
  at(1, 0);  // every way out refused
  EXPECT_EQ(form().press(ctrl_j), FormEngine::State::editing);
  EXPECT_EQ(form().press(esc), FormEngine::State::abandoned);  // Esc is not checked
}

TEST_F(FormEngineTest, FirstFailingCharacterGetsTheCursor) {
  form().add_field(0, 0, slot("YxY", 4), "YYY", Conversion::upper);
  form().add_field(1, 0, slot("", 4), "***", Conversion::none);
  ASSERT_TRUE(form().start());
  keys({KEY_END, '\t'});
  at(0, 1);
  keys({'y', '\t'});
  at(1, 0);
}

TEST_F(FormEngineTest, CtrlEnterChecksOnlyTheCurrentField) {
  three_fields("", "X", "");
  keys({KEY_BTAB});  // back from the first field wraps to the last
  at(2, 0);
  EXPECT_EQ(form().press(term::key::ctrl_enter), FormEngine::State::completed);
  EXPECT_EQ(stored(1), "X");
}

TEST_F(FormEngineTest, TabAndShiftTabWrap) {
  three_fields();
  keys({'\t', '\t'});
  at(2, 0);
  keys({'\t'});
  at(0, 0);
  keys({KEY_BTAB});
  at(2, 0);
  keys({KEY_BTAB});
  at(1, 0);
}

TEST_F(FormEngineTest, UpAndDownPickTheNearestFieldToTheCursor) {
  form().add_field(0, 10, slot("", 11), "**********", Conversion::none);
  form().add_field(2, 0, slot("", 6), "*****", Conversion::none);
  form().add_field(2, 14, slot("", 6), "*****", Conversion::none);
  form().add_field(2, 30, slot("", 4), "%%%", Conversion::none);
  form().add_field(5, 2, slot("", 3), "**", Conversion::none);
  ASSERT_TRUE(form().start());
  keys({KEY_DOWN});  // cursor column 10: the field at 14 is 4 away, the one at 0 is 6
  at(2, 0);
  keys({KEY_UP, KEY_END});
  at(0, 9);          // blank field: its last position, screen column 19
  keys({KEY_DOWN});  // 19 is 1 past the field at 14, 11 before the one at 30
  at(2, 4);
  keys({KEY_DOWN});  // the row 3 below; column 18 clamped into 2..3
  at(4, 1);
  keys({KEY_DOWN});  // nothing below
  at(4, 1);
  keys({KEY_UP});  // column 3 lies inside the field at 0
  at(1, 3);
  keys({KEY_UP});
  at(0, 0);
  keys({KEY_UP});  // nothing above
  at(0, 0);
}

TEST_F(FormEngineTest, LeftAndRightCrossFieldsAndWrap) {
  three_fields();
  keys({KEY_LEFT});
  at(2, 2);  // before the first field: last position of the last
  keys({KEY_RIGHT});
  at(0, 0);
  for (int i = 0; i < 7; ++i) keys({KEY_RIGHT});
  at(0, 7);
  keys({KEY_RIGHT});
  at(1, 0);
  keys({KEY_LEFT});
  at(0, 7);
  keys({KEY_LEFT});
  at(0, 6);
}

TEST_F(FormEngineTest, HomeEndAndFormEnds) {
  three_fields("AB", "", "123");
  keys({KEY_END});
  at(0, 2);
  keys({KEY_HOME});
  at(0, 0);
  keys({'\t', KEY_END});
  at(1, 0);  // blank one-position field
  keys({'\t', KEY_END});
  at(2, 2);  // full field: its last position
  keys({term::key::ctrl_home});
  at(0, 0);
  keys({term::key::ctrl_end});
  at(2, 2);
  engine_.reset();
  form().add_field(0, 0, slot("", 6), "*****", Conversion::none);
  ASSERT_TRUE(form().start());
  keys({KEY_END});
  at(0, 4);  // blank field: its last position
}

TEST_F(FormEngineTest, BackspaceInBothModes) {
  three_fields("ABCD", "", "12");
  keys({KEY_BACKSPACE});
  at(0, 0);  // nothing at the start of the first field
  keys({KEY_END, 127});
  at(0, 3);
  EXPECT_EQ(form().field_text(0), "ABC     ");
  keys({KEY_LEFT, KEY_BACKSPACE});
  EXPECT_EQ(form().field_text(0), "A C     ");  // overwrite: blanked in place
  at(0, 1);
  keys({KEY_IC, KEY_RIGHT, KEY_BACKSPACE});
  EXPECT_EQ(form().field_text(0), "AC      ");  // insert: deleted
  at(0, 1);
  keys({KEY_IC});
  keys({'\t', '\t', KEY_BACKSPACE});
  at(1, 0);  // start of a field: previous field, placed as End places
}

TEST_F(FormEngineTest, DeleteAndInsertMode) {
  three_fields("ABCDEFGH", "", "12");
  keys({KEY_RIGHT, KEY_DC});
  EXPECT_EQ(form().field_text(0), "ACDEFGH ");
  EXPECT_FALSE(form().insert_mode());
  keys({KEY_IC});
  EXPECT_TRUE(form().insert_mode());
  type("xy");
  EXPECT_EQ(form().field_text(0), "AxyCDEFG");  // the last character dropped off
  at(0, 3);
  keys({'\t', '\t'});
  type("9");
  EXPECT_EQ(form().field_text(2), "912");
  keys({KEY_IC});
  type("8");
  EXPECT_EQ(form().field_text(2), "982");
}

TEST_F(FormEngineTest, ClearAndRestoreKeys) {
  three_fields("ABCDEF", "Y", "123");
  keys({KEY_RIGHT, KEY_RIGHT, 0x15});  // Ctrl-U
  EXPECT_EQ(form().field_text(0), "AB      ");
  keys({0x12});  // Ctrl-R
  EXPECT_EQ(form().field_text(0), "ABCDEF  ");
  at(0, 0);
  keys({KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, 0x19});  // Ctrl-Y
  EXPECT_EQ(form().field_text(0), "ABC     ");
  EXPECT_EQ(form().field_text(1), " ");
  EXPECT_EQ(form().field_text(2), "   ");
  EXPECT_EQ(form().press(esc), FormEngine::State::abandoned);
  EXPECT_EQ(stored(2), "123");
}

TEST_F(FormEngineTest, WordKeys) {
  form().add_field(0, 0, slot("one two three", 21), "********************", Conversion::none);
  ASSERT_TRUE(form().start());
  keys({term::key::ctrl_right});
  at(0, 4);
  keys({term::key::ctrl_right, term::key::ctrl_left});
  at(0, 4);
  keys({0x14});  // Ctrl-T: the word at the cursor and the blanks after it
  EXPECT_EQ(form().field_text(0).substr(0, 10), "one three ");
  at(0, 4);
  keys({KEY_END, term::key::ctrl_backspace});  // the word left of the cursor
  EXPECT_EQ(form().field_text(0).substr(0, 10), "one       ");
  at(0, 4);
  keys({KEY_HOME, 0x14});
  EXPECT_EQ(form().field_text(0).substr(0, 10), "          ");
  keys({0x14});  // nothing left to delete
  EXPECT_EQ(form().field_text(0).substr(0, 10), "          ");
}

TEST_F(FormEngineTest, OtherKeysAreIgnored) {
  three_fields("AB");
  keys({KEY_F(1), 0x01, KEY_NPAGE, 0x200, 0xE9});
  EXPECT_EQ(form().field_text(0), "AB      ");
  at(0, 0);
}

}  // namespace
}  // namespace kit
