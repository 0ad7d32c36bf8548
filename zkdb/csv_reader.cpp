/*
 * Reads CSV in one pass, moving the index `i` and the line counter together. Each record is built
 * field by field, then handed to `take`. The first fault or refusal stops the read with "line N:
 * ..." in `error`. Empty text yields no records and true.
 */
#include "zkdb/csv_reader.h"

namespace zkdb {
namespace {

bool fail(std::size_t line, const char* why, std::string& error) {
  error = "line " + std::to_string(line) + ": " + why;
  return false;
}

}  // namespace

bool read_csv(const std::string& text, const std::function<const char*(const CsvRecord&)>& take, std::string& error) {
  std::size_t line = 1;
  std::size_t i = 0;
  CsvRecord record;
  while (i < text.size()) {
    record.line = line;
    record.fields.clear();
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        // A field left open is reported at the line where it opened, because its line breaks
        // advance `line`.
        const std::size_t opened = line;
        for (++i;; ++i) {
          if (i >= text.size()) return fail(opened, "a quoted field is not closed", error);
          // A doubled quote inside quotes gives one quote: "a""b" reads as a"b.
          if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else if (text[i] == '"') {
            ++i;
            break;
          } else {
            if (text[i] == '\n') ++line;
            field += text[i];
          }
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          if (text[i] == '"') return fail(line, "a double quote inside a field that is not quoted", error);
          field += text[i++];
        }
      }
      record.fields.push_back(std::move(field));
      // Text ending right after a field ends the record, so the last line may lack its line end.
      if (i >= text.size()) break;
      if (text[i] == ',') {
        ++i;
        continue;
      }
      // A CR counts only before an LF, so a lone CR is refused.
      if (text[i] == '\r') ++i;
      if (i >= text.size() || text[i] != '\n')
        return fail(line, "a field ends in something other than a comma or the line's end", error);
      ++i;
      ++line;
      break;
    }
    if (const char* why = take(record)) return fail(record.line, why, error);
  }
  return true;
}

}  // namespace zkdb
