// Setting up the manager's memory, and creating, opening and closing its
// files one by one: a fixed-length data file, an index file with its first
// index, a further index (member) inside an existing index file.
#pragma once

#include <cstdint>

namespace isam {

constexpr std::int16_t max_node_sectors = 511;  // node_size is a u16 on disk

std::int16_t init_file_manager(std::int16_t buffers, std::int16_t file_numbers, std::int16_t node_sectors);
// Releases the control blocks and the pool; the manager is no longer initialised.
void release_file_manager();

std::int16_t create_data_file(std::int16_t file_number, const char* name, std::uint16_t record_length,
                              std::uint16_t extension, std::uint16_t mode);
std::int16_t create_index_file(std::int16_t file_number, const char* name, std::int16_t key_length, std::uint16_t key_type,
                               std::uint16_t duplicates, std::int16_t members, std::uint16_t extension,
                               std::uint16_t mode);
std::int16_t create_index_member(std::int16_t host, std::int16_t key_length, std::uint16_t key_type,
                                 std::uint16_t duplicates, std::int16_t member);
// With `as_left`, a file whose update flag is set (left changed by a run
// that did not finish, or marked damaged) is opened as it stands instead of
// refused with 14 or 15; the caller opens it read-only.
std::int16_t open_file(std::int16_t file_number, const char* name, std::uint16_t mode, bool as_left = false);
std::int16_t close_file(std::int16_t file_number);

}  // namespace isam
