// RFC 4180 text as `zkdb list --csv` writes it, read back into records:
// fields separated by commas, a field that holds a comma, a double quote or
// a line break quoted with its quotes doubled, records ended by CR LF (a
// bare LF is taken too, as an editor may save the file; the last record may
// lack its line end).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zkdb {

struct CsvRecord {
  std::size_t line = 0;  // the line the record begins on, from 1
  std::vector<std::string> fields;
};

// Hands every record of `text` to `take` in turn, which returns nullptr to
// go on or why the record is refused; false with `error` ("line N: ...") at
// the first text that is not RFC 4180 or the first record refused.
bool read_csv(const std::string& text, const std::function<const char*(const CsvRecord&)>& take, std::string& error);

}  // namespace zkdb
