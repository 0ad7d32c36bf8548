#include "builder/duplicate_log.h"

#include <cstdio>

#include "platform/dos_file.h"

namespace builder {
namespace {

dos::Stream log_stream;
std::string log_name;
bool duplicates_logged = false;
bool write_failed = false;

}  // namespace

bool open_duplicate_log(const std::string& log_path) {
  log_name = log_path;
  duplicates_logged = false;
  write_failed = false;
  log_stream = dos::open_stream(log_path, "wb");
  return static_cast<bool>(log_stream);
}

void log_line(const std::string& line) {
  if (std::fprintf(log_stream.get(), "%s\r\n", line.c_str()) < 0) write_failed = true;
  duplicates_logged = true;
}

bool close_duplicate_log() {
  bool stored = log_stream.close() && !write_failed;
  if (!duplicates_logged) {
    dos::delete_file(log_name);
    return true;
  }
  return stored;
}

}  // namespace builder
