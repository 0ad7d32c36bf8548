// A file of the database whole, as it lies on disk, through a read-only
// handle: the raw bytes the checks and the repair work from, whatever the
// headers claim. The bytes are read in place from the file's mapping, the
// pages the system's cache holds anyway (the keyed file manager's handles
// on the file share them), so a look at a large database costs the program
// no copy of it; a file the file services do not map is read into memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "isam/disk_format.h"
#include "platform/dos/dos_file.h"

namespace zkdb {

// A read-only handle, closed when its owner goes.
class ReadHandle {
 public:
  ReadHandle() = default;
  explicit ReadHandle(dos::Handle h) : handle_(h) {}
  ReadHandle(ReadHandle&& o) noexcept : handle_(o.handle_) { o.handle_ = dos::no_handle; }
  ReadHandle& operator=(ReadHandle&& o) noexcept;
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;
  ~ReadHandle();
  dos::Handle get() const { return handle_; }

 private:
  dos::Handle handle_ = dos::no_handle;
};

struct FileImage {
  std::string dos_name;   // the name the file was asked for
  std::string shown_name; // its own name on the host, as the reports give it
  bool present = false;   // a file of that name exists
  bool readable = false;  // and was read to its end
  std::span<const std::uint8_t> bytes;  // valid while the image is kept
  bool has_header = false;  // at least the first 64 bytes
  isam::FileHeader header{};

  ReadHandle handle;                 // open while `bytes` are its mapping's
  std::vector<std::uint8_t> copy;    // what `bytes` are otherwise
};

FileImage read_file_image(const std::string& dos_name);

// The whole record slots of a data file of `record_length` bytes: where the
// first lies, how many whole ones the file holds, and how many of them lie
// within the header's logical end when that end is the end of a slot.
struct SlotGrid {
  std::uint16_t record_length = 0;
  std::uint32_t first = 0;         // the header area
  std::uint32_t whole_slots = 0;   // slots wholly inside the file
  bool end_on_grid = false;        // the header's logical end closes a slot
  std::uint32_t header_slots = 0;  // slots up to the logical end (when on the grid)
  std::uint32_t position(std::uint32_t slot) const { return first + slot * record_length; }
  bool is_slot(std::uint32_t pos) const {
    return pos >= first && (pos - first) % record_length == 0;
  }
  std::uint32_t slot_of(std::uint32_t pos) const { return (pos - first) / record_length; }
};

SlotGrid slot_grid(const FileImage& image, std::uint16_t record_length);
// A slot in use: its first byte is not the delete mark, and it is not all
// zeros. Space a file was given ahead of need (a run killed before it could
// cut its reserve away leaves it) reads as zeros and was never a record: the
// manager writes its filler as the delete mark, and no user has an empty name.
bool slot_in_use(const FileImage& image, const SlotGrid& grid, std::uint32_t slot);

}  // namespace zkdb
