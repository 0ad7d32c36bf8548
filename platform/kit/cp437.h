// Code page 437, the PC's character set, as Unicode.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// Characters 0x80 to 0xFF; 0x20 to 0x7E are ASCII.
inline constexpr std::u32string_view cp437_upper_half =
    U"ÇüéâäàåçêëèïîìÄÅ"
    U"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    U"áíóúñÑªº¿⌐¬½¼¡«»"
    U"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    U"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    U"αßΓπΣσµτΦΘΩδ∞φε∩"
    U"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
static_assert(cp437_upper_half.size() == 128);

// The Unicode character of a code page 437 byte; control bytes show as '?'.
constexpr char32_t unicode_of_cp437(std::uint8_t ch) {
  if (ch >= 0x80) return cp437_upper_half[ch - 0x80u];
  if (ch < 0x20 || ch == 0x7F) return U'?';
  return ch;
}

// Box-drawing and shade bytes the kit draws.
namespace cp437 {
inline constexpr std::uint8_t light_shade = 0xB0;
inline constexpr std::uint8_t single_vertical = 0xB3;
inline constexpr std::uint8_t single_top_right = 0xBF;
inline constexpr std::uint8_t single_bottom_left = 0xC0;
inline constexpr std::uint8_t single_horizontal = 0xC4;
inline constexpr std::uint8_t single_bottom_right = 0xD9;
inline constexpr std::uint8_t single_top_left = 0xDA;
inline constexpr std::uint8_t double_vertical = 0xBA;
inline constexpr std::uint8_t double_top_right = 0xBB;
inline constexpr std::uint8_t double_bottom_right = 0xBC;
inline constexpr std::uint8_t double_bottom_left = 0xC8;
inline constexpr std::uint8_t double_top_left = 0xC9;
inline constexpr std::uint8_t double_horizontal = 0xCD;
}  // namespace cp437

}  // namespace kit
