// A file of the database opened read-only and read piece by piece where it
// is needed, as it lies on disk: the pages come from the system's cache
// through the file services' mapping, so a look at a large database costs
// the program no copy of it. What list, find and stat read from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "isam/disk_format.h"
#include "platform/dos/dos_file.h"

namespace zkdb {

class FileReader {
 public:
  explicit FileReader(const std::string& dos_name);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  const std::string& shown_name() const { return shown_name_; }  // its own name on the host
  const std::string& host_path() const { return host_path_; }    // empty when it does not exist
  bool present() const { return present_; }
  bool readable() const { return handle_ >= 0; }
  std::uint64_t size() const { return size_; }
  bool has_header() const { return has_header_; }
  const isam::FileHeader& header() const { return header_; }
  // The `count` bytes at `pos`, all of them inside the file: false otherwise.
  bool read(std::uint32_t pos, std::uint8_t* into, std::size_t count) const;

 private:
  std::string shown_name_;
  std::string host_path_;
  bool present_ = false;
  dos::Handle handle_ = dos::no_handle;
  std::uint64_t size_ = 0;
  bool has_header_ = false;
  isam::FileHeader header_{};
};

}  // namespace zkdb
