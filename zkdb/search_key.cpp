#include "zkdb/search_key.h"

#include "zkdb/safe_text.h"

namespace zkdb {

SearchKeyStatus search_key(const std::string& text, const userdb::KeyField& field, std::vector<std::uint8_t>& key) {
  std::string bytes;
  if (!unescaped_text(text, bytes)) return SearchKeyStatus::malformed;
  // A NUL ends a stored text: one inside the text is past the end of any field.
  if (bytes.size() > field.length - 1 || bytes.find('\0') != std::string::npos) return SearchKeyStatus::too_long;
  key.assign(field.length, ' ');
  key.back() = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) key[i] = static_cast<std::uint8_t>(bytes[i]);
  return SearchKeyStatus::made;
}

}  // namespace zkdb
