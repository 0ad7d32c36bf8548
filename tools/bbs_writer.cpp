/*
 * Builds byte images of MAKEWILD.DAT and of ALLUSERS.DAT records in zero-filled buffers and writes
 * them to host files. Every text field is a counted string that put_counted places at a fixed
 * offset. The ALLUSERS.DAT header holds only the record size, stored low byte first.
 * write_allusers truncates the file with the header through write_bytes, then reopens it in append
 * mode for the records, so the header always comes first.
 */
#include "tools/bbs_writer.h"

#include <algorithm>
#include <cstdio>

namespace bbs_writer {
namespace {

// Field places, as the builder reads them.
constexpr std::size_t makewild_size = 2048;
constexpr std::size_t board_offset = 0;
// Each slot counts its length byte, so this 41-byte slot holds at most 40 characters.
constexpr std::size_t board_slot = 1 + 40;
constexpr std::size_t directory_offset = 163;
constexpr std::size_t directory_slot = 1 + 64;
constexpr std::size_t record_size_offset = 12;
constexpr std::size_t name_offset = 4;
constexpr std::size_t name_slot = 1 + 25;
constexpr std::size_t phone1_offset = 76;
constexpr std::size_t phone2_offset = 92;
constexpr std::size_t phone_slot = 1 + 15;

}  // namespace

// Long text is cut rather than refused: a 30-character name in the 26-byte name slot keeps 25
// characters and a length byte of 25. Bytes past the text keep their value, which is zero in a
// fresh buffer. The caller keeps offset + slot_size within bytes.
void put_counted(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t slot_size,
                 std::string_view text) {
  std::size_t n = std::min(text.size(), slot_size - 1);
  bytes[offset] = static_cast<std::uint8_t>(n);
  std::copy_n(text.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

std::vector<std::uint8_t> makewild_bytes(std::string_view board, std::string_view directory) {
  std::vector<std::uint8_t> bytes(makewild_size, 0);
  put_counted(bytes, board_offset, board_slot, board);
  put_counted(bytes, directory_offset, directory_slot, directory);
  return bytes;
}

std::vector<std::uint8_t> allusers_header(std::uint16_t record_size) {
  // The buffer first takes the two size bytes even when record_size is below 14, then shrinks to
  // record_size. For 1024 (0x0400), byte 12 is 0x00 and byte 13 is 0x04.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(record_size, record_size_offset + 2), 0);
  bytes[record_size_offset] = static_cast<std::uint8_t>(record_size & 0xFF);
  bytes[record_size_offset + 1] = static_cast<std::uint8_t>(record_size >> 8);
  bytes.resize(record_size);
  return bytes;
}

std::vector<std::uint8_t> user_record(std::uint16_t record_size, const User& user) {
  std::vector<std::uint8_t> bytes(record_size, 0);
  put_counted(bytes, name_offset, name_slot, user.name);
  put_counted(bytes, phone1_offset, phone_slot, user.phone1);
  put_counted(bytes, phone2_offset, phone_slot, user.phone2);
  return bytes;
}

bool write_bytes(const std::string& host_path, const std::vector<std::uint8_t>& bytes, bool append) {
  std::FILE* f = std::fopen(host_path.c_str(), append ? "ab" : "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed even after a short write, and both the write and the close must succeed.
  return (std::fclose(f) == 0) && ok;
}

bool append_users(const std::string& host_path, std::uint16_t record_size, const std::vector<User>& users) {
  std::FILE* f = std::fopen(host_path.c_str(), "ab");
  if (f == nullptr) return false;
  bool ok = true;
  for (const User& u : users) {
    std::vector<std::uint8_t> r = user_record(record_size, u);
    // After a failed write, ok stays false and the short-circuit skips the later writes.
    ok = ok && std::fwrite(r.data(), 1, r.size(), f) == r.size();
  }
  return (std::fclose(f) == 0) && ok;
}

bool write_allusers(const std::string& host_path, std::uint16_t record_size, const std::vector<User>& users) {
  // A failed header write stops the call before any user is appended.
  return write_bytes(host_path, allusers_header(record_size)) && append_users(host_path, record_size, users);
}

}  // namespace bbs_writer
