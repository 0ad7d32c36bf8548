// The line shown in the progress window for every qualifying user.
#pragma once

#include <string>

namespace builder {

// "Added: %-25s %13s %13s\n": 60 characters and the line end. Control bytes
// of the BBS texts are shown as '?', so none reaches the terminal raw.
std::string format_progress_line(const std::string& name, const std::string& phone1, const std::string& phone2);

// `text` with every control byte (below 0x20, and 0x7F) replaced by '?'.
std::string printable_text(const std::string& text);

}  // namespace builder
