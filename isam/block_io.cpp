#include "isam/block_io.h"

#include "isam/errors.h"

namespace isam {
namespace {
std::uint32_t seeks = 0;
}  // namespace

std::uint32_t seek_count() { return seeks; }

std::int16_t seek_file(FileControl& fc, std::uint32_t pos) {
  if (fc.cur_pos == pos) return 0;
  ++seeks;
  if (!dos::seek_file(fc.handle, pos)) {
    fc.cur_pos = no_position;
    return error::seek_failed;
  }
  fc.cur_pos = pos;
  return 0;
}

std::int16_t block_io(Direction dir, FileControl& fc, std::uint32_t pos, std::uint8_t* buffer, std::uint16_t length) {
  if (seek_file(fc, pos) != 0) return set_file_error(error::seek_failed);
  if (length == 0) length = fc.header.record_length;
  long moved = dir == Direction::read ? dos::read_file(fc.handle, buffer, length)
                                      : dos::write_file(fc.handle, buffer, length);
  if (moved != static_cast<long>(length)) {
    fc.cur_pos = no_position;
    return set_file_error(dir == Direction::read ? error::read_failed : error::write_failed);
  }
  fc.cur_pos += length;
  return 0;
}

}  // namespace isam
