/*
 * Opens a database file read-only and reads byte ranges from it by position. The constructor
 * records whether the file exists, opens it, takes its size and decodes its header, and `read`
 * checks every request against that size before reading.
 */
#include "zkdb/file_reader.h"

#include "platform/dos/dos_path.h"

namespace zkdb {
namespace {
std::string last_component(const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}
}  // namespace

// Until the name resolves, the shown name is the asked name's last part; a file that exists but
// cannot be opened or sized stays present and unreadable.
FileReader::FileReader(const std::string& dos_name) : shown_name_(last_component(dos_name)) {
  auto path = dos::resolve_existing(dos_name);
  if (!path) return;
  present_ = true;
  host_path_ = *path;
  shown_name_ = last_component(*path);
  handle_ = dos::open_file_read_only(dos_name);
  if (handle_ < 0) return;
  const long long size = dos::file_size(handle_);
  if (size < 0) {
    dos::close_file(handle_);
    handle_ = dos::no_handle;
    return;
  }
  size_ = static_cast<std::uint64_t>(size);
  std::uint8_t bytes[isam::header_size];
  // A file shorter than a header fails this read and keeps has_header false.
  if (read(0, bytes, sizeof bytes)) {
    has_header_ = true;
    header_ = isam::decode_header(bytes);
  }
}

FileReader::~FileReader() {
  if (handle_ >= 0) dos::close_file(handle_);
}

bool FileReader::read(std::uint32_t pos, std::uint8_t* into, std::size_t count) const {
  // Summed in 64 bits so a position near the 32-bit top cannot wrap past the bound; a short read
  // also yields false.
  if (handle_ < 0 || std::uint64_t{pos} + count > size_) return false;
  return dos::read_file_at(handle_, pos, into, count) == static_cast<long>(count);
}

}  // namespace zkdb
