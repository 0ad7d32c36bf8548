#include "bbs/bbs_input.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_path.h"

namespace bbs {

void counted_to_text(const std::uint8_t* slot, std::size_t slot_size, std::string& text) {
  std::size_t length = std::min<std::size_t>(slot[0], slot_size - 1);
  const char* chars = reinterpret_cast<const char*>(slot + 1);
  text.assign(chars, ::strnlen(chars, length));
}

std::string counted_to_text(const std::uint8_t* slot, std::size_t slot_size) {
  std::string text;
  counted_to_text(slot, slot_size, text);
  return text;
}

DirectoryStatus read_bbs_directory(std::string& directory) {
  dos::Stream f = dos::open_stream("makewild.dat", "rb");
  if (!f) return dos::resolve_existing("makewild.dat") ? DirectoryStatus::unreadable : DirectoryStatus::no_makewild;
  std::array<std::uint8_t, makewild_read_size> buffer{};
  // A short file leaves zeros behind what it holds: an empty directory text.
  (void)std::fread(buffer.data(), 1, buffer.size(), f.get());
  if (std::ferror(f.get())) return DirectoryStatus::unreadable;
  f.close();
  // The slot runs to the end of what is read; the length check below keeps
  // the text within the paths' limit.
  directory = counted_to_text(buffer.data() + directory_offset, buffer.size() - directory_offset);
  if (directory.size() > max_directory_length) return DirectoryStatus::too_long;
  return DirectoryStatus::ok;
}

UsersStatus open_bbs_users(const std::string& path, BbsUserFile& file) {
  file.stream = dos::open_stream(path, "rb");
  if (!file.stream) return UsersStatus::cannot_open;
  std::array<std::uint8_t, 2> size_bytes{};
  // A seek or read the disk refuses is no short file: the scan must not
  // start from the wrong place or take a size that was never read. A file
  // that opens but cannot be read is as good as one that cannot be opened.
  bool size_read = std::fseek(file.stream.get(), record_size_offset, SEEK_SET) == 0;
  if (size_read) {
    (void)std::fread(size_bytes.data(), 1, size_bytes.size(), file.stream.get());
    size_read = !std::ferror(file.stream.get());
  }
  if (!size_read) {
    file.stream.close();
    return UsersStatus::cannot_open;
  }
  file.record_size = static_cast<std::uint16_t>(size_bytes[0] | (size_bytes[1] << 8));
  if (file.record_size < min_record_size) {
    file.stream.close();
    return UsersStatus::record_too_small;
  }
  file.record.assign(file.record_size, 0);
  if (std::fseek(file.stream.get(), file.record_size, SEEK_SET) != 0) {
    file.stream.close();
    return UsersStatus::cannot_open;
  }
  file.read_failed = false;
  return UsersStatus::ok;
}

bool next_bbs_user(BbsUserFile& file, BbsUser& user) {
  std::uint8_t* r = file.record.data();
  if (std::fread(r, 1, file.record.size(), file.stream.get()) != file.record.size()) {
    file.read_failed = std::ferror(file.stream.get()) != 0;
    return false;
  }
  // Into the texts of the user before: a scan of a million users allocates
  // nothing per user.
  counted_to_text(r + name_offset, name_slot, user.name);
  counted_to_text(r + phone1_offset, phone1_slot, user.phone1);
  counted_to_text(r + phone2_offset, phone2_slot, user.phone2);
  return true;
}

void close_bbs_users(BbsUserFile& file) {
  file.stream.close();
  file.record.clear();
}

}  // namespace bbs
