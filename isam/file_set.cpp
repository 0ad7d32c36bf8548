#include "isam/file_set.h"

#include <cstring>

#include "isam/definitions.h"
#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/file_ops.h"
#include "isam/isam.h"
#include "platform/dos/dos_file.h"

namespace isam {
namespace {

constexpr std::int16_t max_init_file_numbers = 40;
constexpr std::int16_t max_asked_file_numbers = 37;
constexpr std::int16_t extra_file_numbers = 3;
constexpr std::size_t base_name_used = 64;

// The paths below fatal_error's reach hold no object with a destructor, so a
// fatal handler that leaves by longjmp skips none: names are plain arrays.
struct FileName {
  char text[base_name_used + sizeof ".dat"];
};

FileName file_name(const IsamFileDef& def, const char* extension) {
  FileName name{};
  const std::size_t n = strnlen(def.base_name, base_name_used);
  std::memcpy(name.text, def.base_name, n);
  std::memcpy(name.text + n, extension, std::strlen(extension) + 1);
  return name;
}

FileName name_of(std::int16_t file_number) {
  FileName name{};
  std::memcpy(name.text, control_block(file_number)->file_name, file_name_size);
  return name;
}

int index_count(const IsamFileDef& def) { return def.index_count < 0 ? 0 : def.index_count; }

// Closes and deletes the file of `file_number` when a create made it and
// left it open (one that failed after the file was there), so a failed
// create leaves no file of its own behind.
void remove_made(std::int16_t file_number) {
  if (control_block(file_number)->state != FileState::open) return;
  set_in_file_set(file_number, false);
  const FileName name = name_of(file_number);
  close_file(file_number);
  dos::delete_file(name.text);
}

}  // namespace

std::int16_t init_isam(std::int16_t node_buffers, std::int16_t file_numbers, std::int16_t node_sectors) {
  isam_error = 0;
  if (file_numbers > max_init_file_numbers) return set_isam_error(error::too_many_file_numbers, 0);
  clear_recorded_names();
  if (file_numbers > max_asked_file_numbers) return set_isam_error(error::file_numbers_over_37, 0);
  if (init_file_manager(node_buffers, static_cast<std::int16_t>(file_numbers + extra_file_numbers), node_sectors) != 0)
    return set_isam_error(file_error, 0);
  clear_key_tables(file_manager().file_count);
  return 0;
}

std::int16_t choose_file_numbers(IsamFileDef& def) {
  def.assigned_number = -1;
  const std::int16_t n = def.data_file_number;
  const int last = n + index_count(def);
  // Numbers beyond the configured count have no control block to look at.
  if (n < 0 || last >= file_manager().file_count) {
    if (def.index_count > max_indexes) {
      set_isam_error(error::too_many_indexes, n);
      return -error::too_many_indexes;
    }
    set_isam_error(error::bad_file_number, n < 0 ? n : static_cast<std::int16_t>(last));
    return -error::bad_file_number;
  }
  for (int j = n; j <= last; ++j) {
    if (control_block(static_cast<std::int16_t>(j))->state != FileState::free) {
      set_isam_error(error::number_in_use, static_cast<std::int16_t>(n + 1));
      return -error::number_in_use;
    }
  }
  return n;
}

namespace {

// The checks that come first when a set is created or opened: the manager
// is initialised, the definition's file numbers are free and it has at most
// ten indexes. 0, or the code left in isam_error.
std::int16_t start_set(IsamFileDef& def) {
  isam_error = 0;
  if (file_manager().file_count == 0) return set_isam_error(error::not_initialised, def.data_file_number);
  if (choose_file_numbers(def) < 0) return isam_error;
  if (def.index_count > max_indexes || def.index_count < 0)
    return set_isam_error(error::too_many_indexes, def.data_file_number);
  return 0;
}

}  // namespace

std::int16_t create_file_set(IsamFileDef& def) {
  if (start_set(def) != 0) return isam_error;
  const std::int16_t n = def.data_file_number;
  const int indexes = def.index_count;
  const FileName data_name = file_name(def, ".dat");
  const FileName index_name = file_name(def, ".idx");
  if (create_data_file(n, data_name.text, def.record_length, def.data_extension, def.data_mode) != 0) {
    set_isam_error(file_error, n);
    remove_made(n);
    return isam_error;
  }
  def.assigned_number = n;

  auto clean_up = [&] {
    def.assigned_number = -1;
    for (int j = n; j <= n + (indexes > 0 ? 1 : 0); ++j) remove_made(static_cast<std::int16_t>(j));
    return isam_error;
  };

  const auto host = static_cast<std::int16_t>(n + 1);
  if (indexes > 0) {
    const IsamIndexDef& first = def.indexes[0];
    if (create_index_file(host, index_name.text, first.key_length, first.key_type, first.duplicates,
                          static_cast<std::int16_t>(indexes - 1), def.index_extension, def.index_mode) != 0) {
      set_isam_error(file_error, host);
      return clean_up();
    }
    if (define_keys(0, def) != 0) return clean_up();
    set_in_file_set(host, true);
  }
  if (indexes == 0) data_file_keys(n).key_numbers[0] = -1;
  set_in_file_set(n, true);
  data_file_keys(n).first_field = def.first_field;
  data_file_keys(n).last_field = def.last_field;
  for (int i = 1; i < indexes; ++i) {
    const IsamIndexDef& x = def.indexes[i];
    if (create_index_member(host, x.key_length, x.key_type, x.duplicates, static_cast<std::int16_t>(i)) != 0) {
      set_isam_error(file_error, static_cast<std::int16_t>(n + 1 + i));
      return clean_up();
    }
    if (define_keys(i, def) != 0) return clean_up();
  }
  if (indexes < max_indexes) data_file_keys(n).key_numbers[indexes] = -1;
  return 0;
}

namespace {

std::int16_t open_set(IsamFileDef& def, bool as_left) {
  if (start_set(def) != 0) return isam_error;
  const std::int16_t n = def.data_file_number;
  const int indexes = def.index_count;
  const FileName data_name = file_name(def, ".dat");
  const FileName index_name = file_name(def, ".idx");
  const std::uint16_t read_only = as_left ? mode_read_only : 0;
  if (open_file(n, data_name.text, def.data_mode | read_only, as_left) != 0) return set_isam_error(file_error, n);
  // Records move by the header's record_length into buffers that callers size
  // by the definition: a data file of another record length is refused, or a
  // damaged header would make every read overrun the caller's buffer.
  if (control_block(n)->header.record_length != def.record_length) {
    close_file(n);
    return set_isam_error(error::bad_header, n);
  }
  const auto host = static_cast<std::int16_t>(n + 1);

  auto clean_up = [&] {
    set_in_file_set(n, false);
    if (indexes > 0) set_in_file_set(host, false);
    def.assigned_number = -1;
    close_file(n);
    if (indexes > 0) close_file(host);
    return isam_error;
  };

  if (indexes > 0) {
    if (open_file(host, index_name.text, def.index_mode | read_only, as_left) != 0) {
      set_isam_error(file_error, host);
      close_file(n);
      return isam_error;
    }
    if (control_block(host)->header.member_count != indexes - 1) {
      set_isam_error(error::member_count_mismatch, n);
      return clean_up();
    }
    set_in_file_set(host, true);
  }
  set_in_file_set(n, true);
  data_file_keys(n).first_field = def.first_field;
  data_file_keys(n).last_field = def.last_field;
  def.assigned_number = n;
  for (int i = 0; i < indexes; ++i)
    if (define_keys(i, def) != 0) return clean_up();
  // Keys are built by the definition and compared over the index header's
  // key length: an index of another key length would compare bytes beyond
  // the key it is given, and never find what it stored.
  for (int i = 0; i < indexes; ++i) {
    if (control_block(static_cast<std::int16_t>(host + i))->header.key_length != def.indexes[i].key_length) {
      set_isam_error(error::bad_header, static_cast<std::int16_t>(host + i));
      return clean_up();
    }
  }
  if (indexes < max_indexes) data_file_keys(n).key_numbers[indexes] = -1;
  return 0;
}

}  // namespace

std::int64_t entry_count(std::int16_t file_number) {
  const FileControl* fc = control_block(file_number);
  return fc != nullptr && fc->state == FileState::open ? fc->header.entry_count : -1;
}

std::int16_t open_file_set(IsamFileDef& def) { return open_set(def, false); }
std::int16_t inspect_file_set(IsamFileDef& def) { return open_set(def, true); }

void abandon_isam() {
  FileManager& fm = file_manager();
  for (std::int16_t f = 0; f < fm.file_count; ++f) {
    FileControl& c = *control_block(f);
    // Members share their host's handle and hold none of their own.
    if (c.state == FileState::open && c.handle != dos::no_handle) dos::close_file(c.handle);
    c.handle = dos::no_handle;
    c.state = FileState::free;
  }
  clear_key_tables(fm.file_count);
  release_file_manager();
}

std::int16_t close_all_files() {
  FileManager& fm = file_manager();
  if (fm.file_count == 0) {
    file_error = 0;
    return 0;
  }
  isam_error = 0;
  std::int16_t first_failure = 0;
  for (std::int16_t f = 0; f < fm.file_count; ++f) {
    if (!in_file_set(f)) continue;
    set_in_file_set(f, false);
    if (close_file(f) != 0 && first_failure == 0) {
      first_failure = file_error;
      set_isam_error(file_error, f);
    }
  }
  release_file_manager();
  return first_failure;
}

}  // namespace isam
