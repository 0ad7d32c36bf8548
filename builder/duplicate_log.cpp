#include "builder/duplicate_log.h"

#include <cstdio>
#include <string>

#include "platform/dos/dos_file.h"

namespace builder {
namespace {

// Lines are gathered and written a chunk of whole lines at a time, each chunk
// in one write of an unbuffered stream. After the first write the disk
// refuses nothing more is written, so the log holds a run of whole lines from
// its start, never a line cut off with more lines behind it.
constexpr std::size_t chunk_bytes = 16 * 1024;

dos::Stream log_stream;
std::string log_name;
std::string pending;
bool duplicates_logged = false;
bool write_failed = false;

void write_pending() {
  if (!write_failed && !pending.empty() &&
      std::fwrite(pending.data(), 1, pending.size(), log_stream.get()) != pending.size())
    write_failed = true;
  pending.clear();
}

}  // namespace

bool open_duplicate_log(const std::string& log_path) {
  log_name = log_path;
  duplicates_logged = false;
  write_failed = false;
  pending.clear();
  log_stream = dos::open_stream(log_path, "wb");
  if (!log_stream) return false;
  std::setvbuf(log_stream.get(), nullptr, _IONBF, 0);
  return true;
}

void log_line(const std::string& line) {
  pending += line;
  pending += "\r\n";
  if (pending.size() >= chunk_bytes) write_pending();
  duplicates_logged = true;
}

bool close_duplicate_log() {
  write_pending();
  bool stored = log_stream.close() && !write_failed;
  if (!duplicates_logged) {
    dos::delete_file(log_name);
    return true;
  }
  return stored;
}

}  // namespace builder
