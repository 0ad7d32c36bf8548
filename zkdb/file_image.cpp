/*
 * Brings a database file into memory as one byte range. read_file_image resolves the name, opens
 * the file read-only, and either takes a mapped view, moving the handle into the image along with
 * it, or reads the file whole into the image's own copy. The present, readable and has_header
 * flags are set one after another, so a caller can tell how far it got. slot_grid and slot_in_use
 * then see the bytes as fixed-length records after the header area.
 */
#include "zkdb/file_image.h"

#include <algorithm>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"

namespace zkdb {
namespace {
constexpr std::size_t read_chunk = std::size_t{1} << 20;

// The last component of a DOS or host name: either separator ends a directory.
std::string last_component(const std::string& name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Reads the file whole into `into`: false on a read error.
bool read_whole(dos::Handle h, std::vector<std::uint8_t>& into) {
  std::uint64_t at = 0;
  for (;;) {
    // The buffer grows a chunk ahead of each read. Example: a 2.5 MiB file takes reads of 1, 1 and
    // 0.5 MiB, the short last read ends the loop, and the buffer is cut back to 2.5 MiB.
    into.resize(at + read_chunk);
    long n = dos::read_file_at(h, static_cast<std::uint32_t>(at), into.data() + at, read_chunk);
    if (n < 0) {
      // A failed read leaves no partial bytes behind.
      into.clear();
      return false;
    }
    at += static_cast<std::uint64_t>(n);
    // Positions in these files are 32-bit: nothing past 4 GiB is read.
    if (static_cast<std::size_t>(n) < read_chunk || at + read_chunk > 0xFFFFFFFFull) break;
  }
  into.resize(at);
  into.shrink_to_fit();
  return true;
}
}  // namespace

ReadHandle& ReadHandle::operator=(ReadHandle&& o) noexcept {
  if (this != &o) {
    // The handle already held is closed before the other's is taken; the self-check keeps `a =
    // std::move(a)` from closing the only copy.
    if (handle_ >= 0) dos::close_file(handle_);
    handle_ = o.handle_;
    o.handle_ = dos::no_handle;
  }
  return *this;
}

ReadHandle::~ReadHandle() {
  if (handle_ >= 0) dos::close_file(handle_);
}

FileImage read_file_image(const std::string& dos_name) {
  FileImage image;
  image.dos_name = dos_name;
  // shown_name is first the last component of the DOS name, then that of the resolved host path
  // once the file is found.
  image.shown_name = last_component(dos_name);
  auto path = dos::resolve_existing(dos_name);
  if (!path) return image;
  image.present = true;
  image.shown_name = last_component(*path);
  ReadHandle h(dos::open_file_read_only(dos_name));
  if (h.get() < 0) return image;
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  if (dos::mapped_bytes(h.get(), data, size)) {
    if (data == nullptr) return image;
    // Positions in these files are 32-bit: nothing past 4 GiB is looked at.
    image.bytes = {data, static_cast<std::size_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFull))};
    // The handle moves into the image, which keeps it open for as long as the image holds the
    // mapped bytes.
    image.handle = std::move(h);
  } else {
    if (!read_whole(h.get(), image.copy)) return image;
    image.bytes = image.copy;
  }
  image.readable = true;
  if (image.bytes.size() >= isam::header_size) {
    image.has_header = true;
    image.header = isam::decode_header(image.bytes.data());
  }
  return image;
}

SlotGrid slot_grid(const FileImage& image, std::uint16_t record_length) {
  // Without a header the end is taken as 0, so only whole_slots, counted from the bytes present,
  // says anything.
  const std::uint32_t end = image.has_header ? image.header.logical_end : 0;
  const isam::Grid grid = isam::slot_grid(record_length, end);
  SlotGrid g;
  g.record_length = record_length;
  g.first = grid.header_area;
  g.whole_slots = grid.units_in(image.bytes.size());
  // header_slots is set only when the logical end lies within its limit and closes a slot;
  // otherwise end_on_grid stays false.
  if (image.has_header && end <= isam::max_logical_end && grid.end_on_grid()) {
    g.end_on_grid = true;
    g.header_slots = grid.count();
  }
  return g;
}

bool slot_in_use(const FileImage& image, const SlotGrid& grid, std::uint32_t slot) {
  const auto first = image.bytes.begin() + grid.position(slot);
  // A slot counts as free when it starts with the delete mark or holds only zeros. The slot must
  // lie below whole_slots, since its position is not checked against the bytes.
  if (*first == isam::delete_mark) return false;
  return std::any_of(first, first + grid.record_length, [](std::uint8_t b) { return b != 0; });
}

}  // namespace zkdb
