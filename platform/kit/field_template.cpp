/*
 * Checks typed characters and whole field texts against a form template that has one template
 * character per position.
 */
#include "platform/kit/field_template.h"

namespace kit {

bool template_accepts(char templ, char ch) {
  if (ch < 0x20 || ch > 0x7E) return false;
  if (ch == ' ') return true;
  switch (templ) {
    case '*': return true;
    case '%': return ch >= '0' && ch <= '9';
    case 'Y': return ch == 'Y' || ch == 'N' || ch == 'y' || ch == 'n';
    default: return false;
  }
}

// Past the end of the text, positions count as blanks. With template "%%Y" and text "12", position
// 2 is a blank under 'Y', so first_bad becomes 2.
bool field_passes(std::string_view templ, std::string_view text, int* first_bad) {
  if (text.find_first_not_of(' ') == std::string_view::npos) return true;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    const char ch = i < text.size() ? text[i] : ' ';
    const bool ok = ch == ' ' ? templ[i] != 'Y' : template_accepts(templ[i], ch);
    if (!ok) {
      if (first_bad != nullptr) *first_bad = static_cast<int>(i);
      return false;
    }
  }
  return true;
}

}  // namespace kit
