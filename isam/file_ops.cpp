/*
 * Creates, opens and closes the manager's files, and sets up and tears down its table of control
 * blocks and its node pool. A create checks its arguments, makes the file on the host, fills the
 * control block, zeroes the header area and then writes the headers. An open reads the host header
 * and checks it, then reads and checks the member headers and measures all of them against the
 * file's size. Only after that does it copy them into consecutive control blocks starting at the
 * given number. Closing goes through the host number, which flushes index nodes, clears the update
 * flag and frees the host's and members' blocks together.
 */
#include "isam/file_ops.h"

#include <cstring>

#include "isam/block_io.h"
#include "isam/errors.h"
#include "isam/file_control.h"
#include "isam/isam.h"
#include "isam/node_pool.h"

namespace isam {
namespace {

// One shared buffer of 512 zero bytes serves any count, written out in chunks.
constexpr std::uint16_t zero_block_size = 512;
const std::uint8_t zero_block[zero_block_size] = {};

// The control block holds 63 characters and a NUL; a longer name is refused,
// never cut.
bool name_fits(const char* name) { return name != nullptr && std::strlen(name) < file_name_size; }

// Writes count zero bytes from offset 0 in chunks of at most 512, so a count of 1200 goes out as
// 512, 512 and 176. It returns 0, or file_error at the first failed write, leaving the rest
// unwritten. A count of 0 writes nothing.
std::int16_t write_zeros(FileControl& host, std::uint32_t count) {
  std::uint32_t pos = 0;
  while (count > 0) {
    auto chunk = static_cast<std::uint16_t>(count >= zero_block_size ? zero_block_size : count);
    if (write_block(host, pos, zero_block, chunk) != 0) return file_error;
    pos += chunk;
    count -= chunk;
  }
  return 0;
}

// Tries to open the name and closes the handle again at once. The creates use it to refuse
// overwriting a file that is already there.
bool exists(const char* name) {
  dos::Handle h = dos::open_file(name);
  if (h < 0) return false;
  dos::close_file(h);
  return true;
}

// Stores the geometry that index_geometry derives from node size and key length. Leaves get the
// same maximum as branches, and geometry_matches later accepts exactly these values and no others.
void fill_index_geometry(FileHeader& h, std::uint16_t node_size, std::uint16_t key_length) {
  IndexGeometry g = index_geometry(node_size, key_length);
  h.node_size = node_size;
  h.node_capacity = g.node_capacity;
  h.branch_max = g.branch_max;
  h.leaf_max = g.branch_max;
  h.leaf_limit = g.leaf_limit;
  h.key_length = key_length;
}

// Key length and node size of an index as the node code needs them: 0,
// or the code that refuses them.
std::int16_t check_key_length(std::uint16_t node_size, std::int16_t key_length) {
  // Lengths of 0 or below are refused before the cast to unsigned could hand index_geometry a huge
  // length.
  if (key_length < 1) return error::key_too_long;
  // Order decides the code: a length above max_key_length that also leaves fewer than three branch
  // entries gets key_too_long_for_node, because this test comes first.
  if (index_geometry(node_size, static_cast<std::uint16_t>(key_length)).branch_max < 3) return error::key_too_long_for_node;
  if (key_length > max_key_length) return error::key_too_long;
  return 0;
}

// Recomputes the geometry from the header's own node size and key length and compares each stored
// field. Key length and node size are screened first, so index_geometry is only asked about a node
// larger than its header and a key of at least 1 byte. Fewer than three branch entries is refused,
// as at create.
bool geometry_matches(const FileHeader& h, std::uint16_t node_size) {
  if (h.key_length < 1 || h.node_size != node_size || node_size <= node_header_size) return false;
  IndexGeometry g = index_geometry(node_size, h.key_length);
  return g.branch_max >= 3 && h.node_capacity == g.node_capacity && h.branch_max == g.branch_max &&
         h.leaf_max == g.branch_max && h.leaf_limit == g.leaf_limit;
}

// The fields of a header read from disk that the code below sizes loops,
// reads and writes by, checked in the order in which they are refused.
std::int16_t check_header(const FileHeader& h, std::int16_t file_number, bool as_left) {
  const FileManager& fm = file_manager();
  if (h.file_type > file_type_variable) return error::bad_header;
  if (h.node_size > fm.node_size) return error::node_too_large;
  if (h.version != header_version) return error::bad_version;
  if (h.key_length > max_key_length) return error::key_too_long;
  // With as_left a flagged file passes both this test and the one two checks below. Without it, a
  // damaged flag gets its own code before the member checks, and any other nonzero flag is refused
  // after them.
  if (h.update_flag == update_flag_damaged && !as_left) return error::header_flag_63;
  // Bounding member_count here keeps it within the headers array of max_members + 1 in open_file.
  // A host header with a member number set is a member's header and is refused.
  if (h.member_count > max_members || h.member_number > 0) return error::bad_member;
  if (h.update_flag != 0 && !as_left) return error::not_closed_cleanly;
  if (h.file_type != file_type_index && h.member_count > 0) return error::not_closed_cleanly;
  // The host and its members take the numbers file_number to file_number + member_count, and all
  // of them must exist. With 10 numbers, a host on 2 may have at most 7 members, since 2 + 8 = 10
  // is refused.
  if (file_number + h.member_count >= fm.file_count) return error::bad_file_number;
  // Both ends are bounded here, before any grid test below relies on them.
  if (h.logical_end > max_logical_end || h.physical_end < h.logical_end) return error::bad_header;
  if (h.file_type == file_type_index) {
    if (!geometry_matches(h, h.node_size)) return error::bad_header;
    // The logical end must fall on a node boundary of the grid that node_grid lays out for this
    // node size and member count.
    if (!node_grid(h.node_size, h.member_count, h.logical_end).end_on_grid()) return error::bad_header;
  } else {
    // Records shorter than 5 bytes are refused here just as at create.
    if (h.record_length < 5) return error::bad_header;
    if (!slot_grid(h.record_length, h.logical_end).end_on_grid()) return error::bad_header;
  }
  return 0;
}

// A member header must carry its own position i, a key length within max_key_length and an index
// geometry that fits the host's node size. Its count, mode and end fields hold markers and are not
// looked at.
std::int16_t check_member_header(const FileHeader& m, const FileHeader& host, std::uint16_t i) {
  if (m.member_number != i) return error::bad_member;
  if (m.key_length > max_key_length) return error::key_too_long;
  if (m.file_type != file_type_index || !geometry_matches(m, host.node_size)) return error::bad_header;
  return 0;
}

// The headers against the file they head, where a contradiction is cheap to
// see: both ends within what the file holds (`size` bytes), the free chain's
// head a slot within the logical end, every index's root a node within it.
// A damaged word here would send the manager's reserves, reads and writes
// far past the file (a reserve of 2 GiB for each add, a file grown to
// 2 GiB): 13, or 36 when the file's size cannot be had.
std::int16_t check_against_file(const FileHeader* headers, long long size) {
  if (size < 0) return error::read_failed;
  const FileHeader& h = headers[0];
  const auto length = static_cast<std::uint64_t>(size);
  // The sums are widened to 64 bits so an end of 0xFFFFFFFF cannot wrap to 0 in the +1. A 174-byte
  // data file allows ends up to 173, and a physical end of 685 is refused.
  if (std::uint64_t{h.logical_end} + 1 > length || std::uint64_t{h.physical_end} + 1 > length) return error::bad_header;
  if (h.file_type == file_type_index) {
    const Grid nodes = node_grid(h.node_size, h.member_count, h.logical_end);
    // Runs from 0 to member_count inclusive, so the host's own root and each member's root are
    // tested. A root of 0 is let through, as is a free head of 0 below.
    for (std::uint16_t i = 0; i <= h.member_count; ++i)
      if (headers[i].root_node != 0 && !nodes.within(headers[i].root_node)) return error::bad_header;
  } else if (h.free_head != 0 && !slot_grid(h.record_length, h.logical_end).within(h.free_head)) {
    return error::bad_header;
  }
  return 0;
}

}  // namespace

// Sets up the manager once. It needs at least 3 buffers, 1 to max_node_sectors sectors per node
// and a non-negative count of numbers, and it returns 0 or the code it also stores in file_error.
// Every number starts free with no handle.
std::int16_t init_file_manager(std::int16_t buffers, std::int16_t file_numbers, std::int16_t node_sectors) {
  file_error = 0;
  if (buffers < 3 || node_sectors < 1 || node_sectors > max_node_sectors || file_numbers < 0)
    return set_file_error(error::bad_configuration);
  FileManager& fm = file_manager();
  // file_count doubles as the mark that the manager is set up; release_file_manager sets it back
  // to 0.
  if (fm.file_count != 0) return set_file_error(error::already_initialised);
  if (!fm.controls.allocate(static_cast<std::size_t>(file_numbers))) return set_file_error(error::no_memory);
  // If the pool cannot be had, the controls already allocated are released, and file_count is
  // still 0, so a later init can try again.
  if (init_node_pool(buffers, node_sectors) != 0) {
    fm.controls.release();
    return set_file_error(error::no_memory);
  }
  fm.buffer_count = buffers;
  fm.node_sectors = node_sectors;
  fm.node_size = static_cast<std::uint16_t>(node_sectors * node_sector_size);
  fm.file_count = file_numbers;
  for (std::int16_t file_number = 0; file_number < file_numbers; ++file_number) {
    FileControl& fc = fm.controls[static_cast<std::size_t>(file_number)];
    fc.state = FileState::free;
    fc.file_number = file_number;
    fc.handle = dos::no_handle;
  }
  return 0;
}

// Leaves every count at 0, so file_count == 0 once more marks the manager as not set up, and
// init_file_manager may run anew.
void release_file_manager() {
  FileManager& fm = file_manager();
  fm.controls.release();
  release_node_pool();
  fm.file_count = 0;
  fm.buffer_count = 0;
  fm.node_sectors = 0;
  fm.node_size = 0;
}

// Creates a fixed-length record file. It needs a number that is in range and free, records of at
// least 5 bytes, and a name shorter than file_name_size that does not exist yet. Refusals before
// the host create leave the number free and nothing on disk.
std::int16_t create_data_file(std::int16_t file_number, const char* name, std::uint16_t record_length,
                              std::uint16_t extension, std::uint16_t mode) {
  file_error = 0;
  // mode_no_effect and mode_read_only are never stored in a new file's header.
  mode = static_cast<std::uint16_t>(mode & ~(mode_no_effect | mode_read_only));
  FileControl* fc = control_block(file_number);
  if (fc == nullptr) return set_file_error(error::bad_file_number);
  if (fc->state != FileState::free) return set_file_error(error::number_in_use);
  if (record_length < 5) return set_file_error(error::record_too_short);
  if (!name_fits(name)) return set_file_error(error::cannot_create_data);
  if (exists(name)) return set_file_error(error::data_file_exists);
  dos::Handle h = dos::create_file(name);
  if (h < 0) return set_file_error(error::cannot_create_data);

  *fc = FileControl{};
  std::strcpy(fc->file_name, name);
  fc->file_number = file_number;
  fc->state = FileState::open;
  fc->handle = h;
  fc->cur_pos = 0;
  fc->header = fresh_data_header(record_length, extension, mode);
  // The area from offset 0 to logical_end is zeroed first, so the file already has its full length
  // when write_headers writes the headers.
  if (write_zeros(*fc, fc->header.logical_end + 1) != 0) return file_error;
  return write_headers(*fc);
}

// Creates an index file that holds its first index on file_number and reserves the next members
// numbers for indexes added later by create_index_member. Every number is checked to be in range
// and free, and the key length is checked against the manager's node size, before anything is
// created.
std::int16_t create_index_file(std::int16_t file_number, const char* name, std::int16_t key_length, std::uint16_t key_type,
                               std::uint16_t duplicates, std::int16_t members, std::uint16_t extension,
                               std::uint16_t mode) {
  file_error = 0;
  FileManager& fm = file_manager();
  if (members < 0 || members > max_members) return set_file_error(error::bad_member);
  // Checked before the loop below, so control_block is only asked for numbers that exist. A host
  // on 8 with 2 members would need number 10 and is refused when 10 numbers are configured.
  if (file_number < 0 || file_number + members >= fm.file_count) return set_file_error(error::bad_file_number);
  for (int j = file_number; j <= file_number + members; ++j)
    if (control_block(static_cast<std::int16_t>(j))->state != FileState::free) return set_file_error(error::number_in_use);
  mode = static_cast<std::uint16_t>(mode & ~(mode_no_effect | mode_read_only));
  if (std::int16_t e = check_key_length(fm.node_size, key_length); e != 0) return set_file_error(e);
  if (!name_fits(name)) return set_file_error(error::cannot_create_index);
  if (exists(name)) return set_file_error(error::index_file_exists);
  dos::Handle h = dos::create_file(name);
  if (h < 0) return set_file_error(error::cannot_create_index);

  FileControl& fc = *control_block(file_number);
  fc = FileControl{};
  std::strcpy(fc.file_name, name);
  fc.file_number = file_number;
  fc.state = FileState::open;
  fc.handle = h;
  fc.cur_pos = 0;
  FileHeader& hd = fc.header;
  fill_index_geometry(hd, fm.node_size, static_cast<std::uint16_t>(key_length));
  hd.version = header_version;
  hd.file_mode = mode;
  hd.file_type = file_type_index;
  hd.key_type = static_cast<std::uint8_t>(key_type);
  hd.duplicates = static_cast<std::uint8_t>(duplicates);
  hd.extension_size = extension;
  hd.member_count = static_cast<std::uint16_t>(members);
  // The file starts as only its header area, which index_header_area sizes for member_count
  // members; the logical and physical ends both point at its last byte.
  hd.logical_end = index_header_area(fm.node_size, hd.member_count) - 1;
  hd.physical_end = hd.logical_end;
  // Members' headers go out as zeros until each member is created.
  for (int j = file_number + 1; j <= file_number + members; ++j) {
    FileControl& m = *control_block(static_cast<std::int16_t>(j));
    m = FileControl{};
    m.file_number = static_cast<std::int16_t>(j);
    m.state = FileState::free;
    m.handle = dos::no_handle;
  }
  // Zeros go out first and then the headers, as for a data file. If either write fails, the member
  // numbers stay free, because they are reserved only after both writes.
  if (write_zeros(fc, hd.logical_end + 1) != 0) return file_error;
  if (write_headers(fc) != 0) return file_error;
  // From here on, a reserved number is refused by create_data_file, create_index_file and as
  // open_file's first number. Only create_index_member takes it, and open_file accepts it as a
  // member number.
  for (int j = file_number + 1; j <= file_number + members; ++j)
    control_block(static_cast<std::int16_t>(j))->state = FileState::reserved_member;
  return 0;
}

// Adds an index to an open index host. The host must be open and of index type, the member must
// lie between 1 and member_count, and its number must still be reserved, so each member is created
// once. The member shares the host's name, has no handle of its own, and gets the geometry for the
// host's node size plus marker values in its count, mode, extension and end fields.
std::int16_t create_index_member(std::int16_t host_number, std::int16_t key_length, std::uint16_t key_type,
                                 std::uint16_t duplicates, std::int16_t member) {
  file_error = 0;
  FileControl* host = lookup_file(host_number);
  if (host == nullptr) return file_error;
  if (host->header.file_type != file_type_index) return set_file_error(error::not_data_file);
  if (member <= 0 || member > host->header.member_count) return set_file_error(error::bad_member);
  FileControl& m = *control_block(static_cast<std::int16_t>(host_number + member));
  if (m.state != FileState::reserved_member) return set_file_error(error::number_in_use);
  if (std::int16_t e = check_key_length(host->header.node_size, key_length); e != 0) return set_file_error(e);

  m = FileControl{};
  std::strcpy(m.file_name, host->file_name);
  m.handle = dos::no_handle;
  m.cur_pos = no_position;
  m.file_number = static_cast<std::int16_t>(host_number + member);
  FileHeader& hd = m.header;
  fill_index_geometry(hd, host->header.node_size, static_cast<std::uint16_t>(key_length));
  hd.version = header_version;
  hd.member_count = member_marker;
  hd.member_number = static_cast<std::uint16_t>(member);
  hd.file_mode = member_marker;
  hd.file_type = file_type_index;
  hd.key_type = static_cast<std::uint8_t>(key_type);
  hd.duplicates = static_cast<std::uint8_t>(duplicates);
  hd.extension_size = member_marker;
  hd.logical_end = member_end_marker;
  hd.physical_end = member_end_marker;
  m.state = FileState::open;
  // The member's new header reaches disk through the host's write_headers.
  return write_headers(*host);
}

std::int16_t open_file(std::int16_t file_number, const char* name, std::uint16_t mode, bool as_left) {
  file_error = 0;
  FileControl* fc = control_block(file_number);
  if (fc == nullptr) return set_file_error(error::bad_file_number);
  if (fc->state != FileState::free) return set_file_error(error::number_in_use);
  // Read-only wins when both bits are asked for: mode_no_effect is dropped and read-only is kept.
  if ((mode & mode_read_only) && (mode & mode_no_effect)) mode = static_cast<std::uint16_t>(mode & ~mode_no_effect);
  if (!name_fits(name)) return set_file_error(error::cannot_open);
  // A file opened read-only is opened so by the host too: nothing can reach it.
  dos::Handle h = (mode & mode_read_only) ? dos::open_file_read_only(name) : dos::open_file(name);
  if (h < 0) return set_file_error(error::cannot_open);

  // Headers are read and checked aside; control blocks are filled only when
  // the whole file has passed, so a refused open leaves every number free.
  auto refuse = [&](std::int16_t code) {
    // Undoes only the handle and the position cache set below; the block's state is never changed
    // before the final fill, so it stays free.
    dos::close_file(h);
    fc->handle = dos::no_handle;
    fc->cur_pos = no_position;
    return set_file_error(code);
  };
  FileHeader headers[max_members + 1];
  std::uint8_t bytes[header_size];
  // read_block works through a control block, so the handle goes into fc before any read, and
  // refuse takes it out again.
  fc->handle = h;
  fc->cur_pos = 0;
  if (read_block(*fc, 0, bytes, header_size) != 0) return refuse(file_error);
  // The host header is checked before read_headers, so member_count is already at most max_members
  // when the member headers fill the array of max_members + 1.
  if (std::int16_t e = check_header(decode_header(bytes), file_number, as_left); e != 0) return refuse(e);
  if (read_headers(h, *fc, headers) != 0) return refuse(file_error);
  const FileHeader& host = headers[0];
  for (std::uint16_t i = 1; i <= host.member_count; ++i)
    if (std::int16_t e = check_member_header(headers[i], host, i); e != 0) return refuse(e);
  // Only once every header has been read can roots and the free head be measured against the
  // file's actual size.
  if (std::int16_t e = check_against_file(headers, dos::file_size(h)); e != 0) return refuse(e);
  // Member numbers may be free or still reserved from creation; any other state means another file
  // holds one of them.
  for (int j = file_number + 1; j <= file_number + host.member_count; ++j) {
    FileState s = control_block(static_cast<std::int16_t>(j))->state;
    if (s != FileState::free && s != FileState::reserved_member) return refuse(error::number_in_use);
  }

  // The states from before the fill are kept so that a failed mode write can put them back.
  FileState before[max_members + 1];
  for (int j = file_number; j <= file_number + host.member_count; ++j) {
    FileControl& c = *control_block(static_cast<std::int16_t>(j));
    before[j - file_number] = c.state;
    // The host block keeps the handle and position set above. Member blocks are reset and get no
    // handle, as at member creation.
    if (j > file_number) {
      c = FileControl{};
      c.handle = dos::no_handle;
      c.cur_pos = no_position;
    }
    c.header = headers[j - file_number];
    c.damaged = false;
    std::strcpy(c.file_name, name);
    c.file_number = static_cast<std::int16_t>(j);
    c.state = FileState::open;
  }
  // A mode that differs from the stored one is kept in memory and goes to disk only for an open
  // that is not read-only. If that write fails, the earlier states are restored and the handle is
  // closed.
  if (fc->header.file_mode != mode) {
    fc->header.file_mode = mode;
    if (!(mode & mode_read_only) && write_headers(*fc) != 0) {
      for (int j = file_number; j <= file_number + host.member_count; ++j)
        control_block(static_cast<std::int16_t>(j))->state = before[j - file_number];
      return refuse(file_error);
    }
  }
  // A file never stays longer than its header's physical end: what lies past
  // it (disk space a killed run had reserved, in a file no later run wrote
  // to) is no part of the format, and an open for writing cuts it away. The
  // format's own filler up to the physical end stays, byte for byte.
  if (const std::uint32_t end = host.physical_end + 1; !(mode & mode_read_only) && end != 0) dos::cut_file(h, end);
  return 0;
}

// Closes a host and all its members with it; a number that is free, still reserved or a member's
// own is refused. Index nodes are flushed first, so a failed flush leaves the file open.
std::int16_t close_file(std::int16_t file_number) {
  file_error = 0;
  FileControl* fc = control_block(file_number);
  if (fc == nullptr) return set_file_error(error::bad_file_number);
  if (fc->state == FileState::free) return set_file_error(error::not_open);
  if (fc->state == FileState::reserved_member || fc->header.member_number > 0) return set_file_error(error::bad_member);
  if (fc->header.file_type == file_type_index && flush_file_nodes(*fc) != 0) return file_error;
  const bool damaged = fc->damaged;
  // A read-only file is closed as it was found, its update flag included.
  if (fc->header.update_flag != 0 && !damaged && !(fc->header.file_mode & mode_read_only)) {
    // Clearing the flag on disk marks a clean close. If the write fails, the flag is set back to
    // update_flag_changed and the file stays open.
    fc->header.update_flag = 0;
    if (write_headers(*fc) != 0) {
      fc->header.update_flag = update_flag_changed;
      return file_error;
    }
  }
  bool closed = dos::close_file(fc->handle);
  fc->handle = dos::no_handle;
  fc->cur_pos = no_position;
  // Member blocks are freed only for an index. Only blocks that are open are freed, so members
  // never created keep their reservation.
  const int last = file_number + (fc->header.file_type == file_type_index ? fc->header.member_count : 0);
  for (int j = file_number; j <= last; ++j) {
    FileControl& c = *control_block(static_cast<std::int16_t>(j));
    if (c.state == FileState::open) c.state = FileState::free;
  }
  // The handle and the blocks are released even when the host close fails, and the failure is
  // reported afterwards. A damaged file is freed too but still returns not_closed_cleanly.
  if (!closed) return set_file_error(error::cannot_close);
  return damaged ? set_file_error(error::not_closed_cleanly) : 0;
}

}  // namespace isam
