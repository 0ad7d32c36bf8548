/*
 * Moves blocks of the manager's files at given positions through seek_file, which skips the seek
 * when the cached position already matches. read_block and write_block share after_transfer: a
 * full transfer advances the cached position by its length, and a short one forgets it so that the
 * next transfer seeks again.
 */
#include "isam/block_io.h"

#include "isam/errors.h"

namespace isam {
namespace {
std::uint32_t seeks = 0;

// Where a transfer of `length` bytes that moved `moved` leaves the handle.
std::int16_t after_transfer(FileControl& fc, long moved, std::uint16_t length, std::int16_t short_code) {
  // A short transfer leaves the real file pointer at an unknown place, so the cache is cleared
  // rather than advanced by part of the length.
  if (moved != static_cast<long>(length)) {
    fc.cur_pos = no_position;
    return set_file_error(short_code);
  }
  fc.cur_pos += length;
  return 0;
}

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

std::int16_t read_block(FileControl& fc, std::uint32_t pos, std::uint8_t* buffer, std::uint16_t length) {
  // seek_file does not set file_error itself, so the failure is recorded here before returning.
  if (seek_file(fc, pos) != 0) return set_file_error(error::seek_failed);
  if (length == 0) length = fc.header.record_length;
  return after_transfer(fc, dos::read_file(fc.handle, buffer, length), length, error::read_failed);
}

std::int16_t write_block(FileControl& fc, std::uint32_t pos, const std::uint8_t* buffer, std::uint16_t length) {
  if (seek_file(fc, pos) != 0) return set_file_error(error::seek_failed);
  if (length == 0) length = fc.header.record_length;
  return after_transfer(fc, dos::write_file(fc.handle, buffer, length), length, error::write_failed);
}

}  // namespace isam
