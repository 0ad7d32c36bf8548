/*
 * Checks the kit's pure helpers against tables of inputs and expected outputs: the palette
 * override argument, a title's place on a border, the fixed palettes, the DOS-to-curses colour
 * order, an attribute's terminal look at each depth, and code page 437 to Unicode. Each loop
 * streams the failing input so a mismatch names its case.
 */
#include "platform/kit/window_kit.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/kit/cp437.h"
#include "platform/kit/screen_attribute.h"

namespace kit {
namespace {

// Expected: spaces and tabs are skipped but a newline is not ("\n1" gives 0), a sign is taken,
// reading stops at the first non-digit ("1x" and "1 2" give 1), no digits give 0, an absent
// argument gives -1, and values past 16 bits clamp to 32767 or -32768.
TEST(PaletteOverride, ParsesLeadingDecimalNumber) {
  struct Case {
    const char* arg;
    std::int16_t expected;
  };
  const Case cases[] = {
      {nullptr, -1}, {"0", 0},        {"1", 1},        {"2", 2},         {"-1", -1},
      {"+1", 1},     {" \t1", 1},     {"1x", 1},       {"01", 1},        {"x", 0},
      {"", 0},       {"-", 0},        {" ", 0},        {"\n1", 0},       {"99999999", 32767},
      {"-99999999", -32768}, {"32767", 32767}, {"1 2", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_palette_override(c.arg), c.expected) << (c.arg ? c.arg : "(none)");
  }
}

// The interior runs from left+1 to right-1 and the title starts after half the spare width,
// rounded up: 68 interior columns less 25 characters leave 43, so 22 come first and the title
// starts at 6 + 22 = 28; an empty title gives 6 + 34 = 40.
TEST(TitleColumn, CentresOnTheTopBorder) {
  struct Case {
    std::string_view title;
    int column;
  };
  // The panel window has its borders at columns 5 and 74.
  const Case cases[] = {
      {"[ General Configuration ]", 28},
      {"[ Long Distance Parameters ]", 26},
      {"[ Metro Number Dialing Parameters ]", 23},
      {"[ Zone Number Dialing Parameters ]", 23},
      {"[ Regional Number Dialing Parameters ]", 21},
      {"[ Global Parameters ]", 30},
      {"[ Zendak User File Creation ]", 26},
      {"", 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title_column(5, 74, static_cast<int>(c.title.size())), c.column) << c.title;
  }
  // Interior columns 1 to 8: two characters take the middle pair, 4 and 5.
  EXPECT_EQ(title_column(0, 9, 2), 4);
  // Interior columns 1 to 9: three characters around the middle one, 5.
  EXPECT_EQ(title_column(0, 10, 3), 4);
}

// Pins a few fixed attribute bytes of the colour and monochrome palettes so that a change to them
// shows here.
TEST(PaletteSets, HoldTheFixedAttributes) {
  EXPECT_EQ(colour_palette.banner, 0x31);
  EXPECT_EQ(colour_palette.accent, 0x1A);
  EXPECT_EQ(mono_palette.prompt, 0x0F);
  EXPECT_EQ(mono_palette.shadow, 0x08);
}

// A DOS index keeps red, green and blue in bits 2, 1 and 0, and curses keeps them in bits 0, 1 and
// 2, so the outer bits swap: indices 0, 2, 5 and 7 map to themselves.
TEST(ColourTable, SwapsBlueAndRedAndCyanAndBrown) {
  EXPECT_EQ(curses_colour_of_dos[0], 0);  // black
  EXPECT_EQ(curses_colour_of_dos[1], 4);  // DOS blue is curses blue (4)
  EXPECT_EQ(curses_colour_of_dos[2], 2);  // green
  EXPECT_EQ(curses_colour_of_dos[3], 6);  // cyan
  EXPECT_EQ(curses_colour_of_dos[4], 1);  // DOS red is curses red (1)
  EXPECT_EQ(curses_colour_of_dos[5], 5);  // magenta
  EXPECT_EQ(curses_colour_of_dos[6], 3);  // brown
  EXPECT_EQ(curses_colour_of_dos[7], 7);  // light grey
}

// The low nibble is the foreground and the high nibble the background, each taken through the
// colour table: in 0x31, foreground 1 becomes 4 and background 3 becomes 6. With sixteen colours
// bit 3 adds 8 to the foreground and bit 7 adds 8 to the background, so 0x9C gives 1 + 8 = 9 on 4
// + 8 = 12.
TEST(AttributeLook, MapsEveryPaletteValue) {
  struct Case {
    std::uint8_t attr;
    ColourDepth depth;
    TerminalLook look;
  };
  const Case cases[] = {
      // Sixteen colours: bright foregrounds are colours 8 to 15.
      {0x31, ColourDepth::sixteen, {4, 6, false, false, false, false}},
      {0x07, ColourDepth::sixteen, {7, 0, false, false, false, false}},
      {0x1F, ColourDepth::sixteen, {15, 4, false, false, false, false}},
      {0x1A, ColourDepth::sixteen, {10, 4, false, false, false, false}},
      {0x70, ColourDepth::sixteen, {0, 7, false, false, false, false}},
      {0x08, ColourDepth::sixteen, {8, 0, false, false, false, false}},
      {0x0F, ColourDepth::sixteen, {15, 0, false, false, false, false}},
      {0x4E, ColourDepth::sixteen, {11, 1, false, false, false, false}},
      {0x9C, ColourDepth::sixteen, {9, 12, false, false, false, false}},  // bit 7: bright background
      // Eight colours: bright becomes bold; bit 7 is dropped.
      {0x1F, ColourDepth::eight, {7, 4, true, false, false, false}},
      {0x1A, ColourDepth::eight, {2, 4, true, false, false, false}},
      {0x08, ColourDepth::eight, {0, 0, true, false, false, false}},
      {0x9C, ColourDepth::eight, {1, 4, true, false, false, false}},
      // No colours: the monochrome adapter's rules.
      {0x70, ColourDepth::none, {-1, -1, false, true, false, false}},
      {0x07, ColourDepth::none, {-1, -1, false, false, false, false}},
      {0x0F, ColourDepth::none, {-1, -1, true, false, false, false}},
      {0x08, ColourDepth::none, {-1, -1, false, false, true, false}},
      {0x01, ColourDepth::none, {-1, -1, false, false, false, true}},
      {0x1A, ColourDepth::none, {-1, -1, true, true, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(look_of(c.attr, c.depth), c.look)
        << "attr " << int(c.attr) << " depth " << int(c.depth);
  }
}

// Printable ASCII maps to itself, a control byte such as 0x07 comes out as '?', and both ends of
// the upper half are checked.
TEST(CodePage437, DrawsBoxesAndShadeAsUnicode) {
  EXPECT_EQ(unicode_of_cp437(cp437::light_shade), U'\u2591');
  EXPECT_EQ(unicode_of_cp437(cp437::single_top_left), U'\u250C');
  EXPECT_EQ(unicode_of_cp437(cp437::single_top_right), U'\u2510');
  EXPECT_EQ(unicode_of_cp437(cp437::single_bottom_left), U'\u2514');
  EXPECT_EQ(unicode_of_cp437(cp437::single_bottom_right), U'\u2518');
  EXPECT_EQ(unicode_of_cp437(cp437::single_horizontal), U'\u2500');
  EXPECT_EQ(unicode_of_cp437(cp437::single_vertical), U'\u2502');
  EXPECT_EQ(unicode_of_cp437(cp437::double_top_left), U'\u2554');
  EXPECT_EQ(unicode_of_cp437(cp437::double_top_right), U'\u2557');
  EXPECT_EQ(unicode_of_cp437(cp437::double_bottom_left), U'\u255A');
  EXPECT_EQ(unicode_of_cp437(cp437::double_bottom_right), U'\u255D');
  EXPECT_EQ(unicode_of_cp437(cp437::double_horizontal), U'\u2550');
  EXPECT_EQ(unicode_of_cp437(cp437::double_vertical), U'\u2551');
  EXPECT_EQ(unicode_of_cp437('A'), U'A');
  EXPECT_EQ(unicode_of_cp437(0x07), U'?');
  EXPECT_EQ(unicode_of_cp437(0x80), U'\u00C7');
  EXPECT_EQ(unicode_of_cp437(0xFF), U'\u00A0');
  EXPECT_EQ(unicode_of_cp437(light_shade), U'\u2591');
}

}  // namespace
}  // namespace kit
