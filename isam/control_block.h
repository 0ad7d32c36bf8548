// The control block of one file number: a plain record that every layer of
// the manager passes around, from the positioned transfer up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "isam/disk_format.h"
#include "platform/dos/dos_file.h"

namespace isam {

constexpr std::size_t file_name_size = 64;  // 63 characters and a NUL
constexpr std::uint32_t no_position = 0xFFFFFFFF;

enum class FileState : char { free = 'n', open = 'y', reserved_member = 'm' };

struct FileControl {
  FileHeader header;               // the file's header (a member's own), decoded
  char file_name[file_name_size];  // full name, NUL-terminated
  // Where the handle's file pointer stands; no_position = unknown. The DOS
  // layer holds the pointer itself; this is the manager's note of it, by
  // which a transfer that starts where the last one ended asks for no seek.
  // A seek is a file-service call of its own, counted and failed by the
  // fault seam (ZK_FAULT=seek:K) like any other, so the seeks a run makes
  // are the ones the manager decides on here, not one per transfer.
  std::uint32_t cur_pos;
  std::int16_t file_number;        // own number (a member: host + member number)
  FileState state;
  dos::Handle handle;              // -1 for a member, which uses its host's
  // Set on a host when a change of one of its indexes failed part-way, so
  // that its trees may no longer agree with themselves or the data file: the
  // file is then closed without clearing its update flag, and the next open
  // refuses it (14) instead of reading it as sound.
  bool damaged;
};

}  // namespace isam
