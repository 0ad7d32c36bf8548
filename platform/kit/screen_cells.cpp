// DOS attributes as curses attributes and colour pairs, and code page 437
// characters in them as curses cells.
#include <langinfo.h>

#include <array>
#include <cstring>

#include "platform/kit/cp437.h"
#include "platform/kit/terminal.h"
#include "platform/kit/terminal_parts.h"

namespace kit::term {
namespace {

ColourDepth depth = ColourDepth::none;
bool utf8_locale = false;

// Allocated colour pairs, looked up by the curses colours they join.
struct PairSlot {
  std::int16_t fg;
  std::int16_t bg;
};
std::array<PairSlot, 256> pairs{};
int pairs_used = 0;  // pair numbers 1..pairs_used are taken

// Kept only while a screen is started: the pairs they name are that screen's.
std::array<CursesAttr, 256> attr_cache{};
std::array<bool, 256> attr_cached{};

// Searches the pairs already made, then makes the next one; entry i holds pair i+1. Returns 0 (the
// terminal's default colours) once either COLOR_PAIRS or the 256-entry table is used up: with
// COLOR_PAIRS 64, pairs 1..63 are made and the 64th request gets 0.
short pair_for(std::int16_t fg, std::int16_t bg) {
  for (int i = 0; i < pairs_used; ++i) {
    if (pairs[i].fg == fg && pairs[i].bg == bg) return static_cast<short>(i + 1);
  }
  if (pairs_used + 1 >= COLOR_PAIRS || pairs_used + 1 >= static_cast<int>(pairs.size())) return 0;
  pairs[pairs_used] = {fg, bg};
  ++pairs_used;
  init_pair(static_cast<short>(pairs_used), fg, bg);
  return static_cast<short>(pairs_used);
}

// Non-ASCII cells outside a UTF-8 locale: the terminal's line-drawing set
// (which has no double lines: they are drawn single).
const cchar_t* line_drawing_of(std::uint8_t ch) {
  // Each double line maps to the same single-line character as its single counterpart.
  switch (ch) {
    case cp437::light_shade: return WACS_CKBOARD;
    case cp437::single_vertical: return WACS_VLINE;
    case cp437::single_horizontal: return WACS_HLINE;
    case cp437::single_top_left: return WACS_ULCORNER;
    case cp437::single_top_right: return WACS_URCORNER;
    case cp437::single_bottom_left: return WACS_LLCORNER;
    case cp437::single_bottom_right: return WACS_LRCORNER;
    case cp437::double_vertical: return WACS_VLINE;
    case cp437::double_horizontal: return WACS_HLINE;
    case cp437::double_top_left: return WACS_ULCORNER;
    case cp437::double_top_right: return WACS_URCORNER;
    case cp437::double_bottom_left: return WACS_LLCORNER;
    case cp437::double_bottom_right: return WACS_LRCORNER;
    default: return nullptr;
  }
}

}  // namespace

namespace detail {

// Only the exact codeset name "UTF-8" counts; any other spelling is taken as a non-UTF-8 locale.
void take_locale_encoding() { utf8_locale = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0; }

// Forgets every pair and cached attribute, so a new screen allocates its pairs afresh. Sixteen
// colours needs COLORS of at least 16; fewer, with colour started, counts as eight.
void start_colours() {
  depth = ColourDepth::none;
  if (has_colors() && start_color() == OK) {
    depth = COLORS >= 16 ? ColourDepth::sixteen : ColourDepth::eight;
  }
  pairs_used = 0;
  attr_cached.fill(false);
}

}  // namespace detail

ColourDepth colour_depth() { return depth; }
bool utf8() { return utf8_locale; }

// Worked example at sixteen colours: 0x1E has foreground 6 (curses 3, plus 8 for bright = 11) on
// background 1 (curses 4), so it gets the pair joining 11 and 4, with no extra attributes.
CursesAttr curses_attr(std::uint8_t dos_attr) {
  if (attr_cached[dos_attr]) return attr_cache[dos_attr];
  const TerminalLook look = look_of(dos_attr, depth);
  CursesAttr a;
  if (look.foreground >= 0) a.pair = pair_for(look.foreground, look.background);
  if (look.bold) a.attr |= A_BOLD;
  if (look.reverse) a.attr |= A_REVERSE;
  if (look.dim) a.attr |= A_DIM;
  if (look.underline) a.attr |= A_UNDERLINE;
  if (started()) {
    attr_cache[dos_attr] = a;
    attr_cached[dos_attr] = true;
  }
  return a;
}

cchar_t cell(std::uint8_t ch, std::uint8_t dos_attr) {
  const CursesAttr a = curses_attr(dos_attr);
  cchar_t c{};
  // Outside a UTF-8 locale, bytes from 0x80 up become a line-drawing character or '?'.
  if (!utf8_locale && ch >= 0x80) {
    if (const cchar_t* acs = line_drawing_of(ch)) {
      wchar_t w[CCHARW_MAX + 1]{};
      attr_t acs_attr = 0;
      short acs_pair = 0;
      getcchar(acs, w, &acs_attr, &acs_pair, nullptr);
      // The line-drawing character's own attributes are kept, so its alternate-charset bit
      // survives alongside the DOS attribute's.
      setcchar(&c, w, acs_attr | a.attr, a.pair, nullptr);
      return c;
    }
    const wchar_t unknown[2] = {L'?', 0};
    setcchar(&c, unknown, a.attr, a.pair, nullptr);
    return c;
  }
  // Below 0x80, or in a UTF-8 locale, the byte goes through the code page 437 table to its Unicode
  // character.
  const wchar_t w[2] = {static_cast<wchar_t>(unicode_of_cp437(ch)), 0};
  setcchar(&c, w, a.attr, a.pair, nullptr);
  return c;
}

cchar_t recoloured(const cchar_t& c, std::uint8_t dos_attr) {
  const CursesAttr a = curses_attr(dos_attr);
  wchar_t w[CCHARW_MAX + 1]{};
  attr_t old_attr = 0;
  short old_pair = 0;
  getcchar(&c, w, &old_attr, &old_pair, nullptr);
  cchar_t out{};
  // Only A_ALTCHARSET is kept from the old attributes, so line drawing still shows; the old pair
  // and other attributes are replaced.
  setcchar(&out, w, (old_attr & A_ALTCHARSET) | a.attr, a.pair, nullptr);
  return out;
}

void put_cell(WINDOW* w, int row, int col, std::uint8_t ch, std::uint8_t dos_attr) {
  const cchar_t c = cell(ch, dos_attr);
  mvwadd_wch(w, row, col, &c);
}

}  // namespace kit::term
