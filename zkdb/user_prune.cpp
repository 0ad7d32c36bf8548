/*
 * Removes from the database each user whose name field is not among the names of the board's
 * ALLUSERS.DAT. prune_users opens the database for removal, and read_board_names reads the board's
 * names, encoded as zkbuild stores them, into a sorted vector. users_not_on_board scans zkuser.dat
 * slot by slot for in-use records missing from it, and the misses are sorted by name. More than
 * half the users missing is refused unless forced. Each remaining candidate must be confirmed
 * through its keys by keys_lead_to_user before take_out_users removes it, or only reports on a dry
 * run.
 */
#include "zkdb/user_prune.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/bbs_input.h"
#include "platform/dos/dos_path.h"
#include "userdb/user_keys.h"
#include "zkdb/file_image.h"
#include "zkdb/user_removal.h"

namespace zkdb {
namespace {

constexpr int status_refused = 1;

// The name fields, as zkbuild would store them, of every user of the board,
// sorted: 26 bytes a user, a million users in 26 MB.
using NameField = std::array<std::uint8_t, userdb::user_name_size>;
using BoardNames = std::vector<NameField>;

// std::array compares these bytes lexicographically, which is the order that sort and
// binary_search rely on.
NameField name_field(const std::uint8_t* record) {
  NameField name;
  std::memcpy(name.data(), record + userdb::user_name_offset, name.size());
  return name;
}

bool refuse(const std::string& file, const char* why) {
  std::fprintf(stderr, "zkdb: %s %s; nothing was removed\n", file.c_str(), why);
  return false;
}

// Reads the names of ALLUSERS.DAT in `directory` as zkbuild reads its users;
// false after one line on standard error when the file cannot be trusted to
// name every user of the board.
bool read_board_names(const userdb::UserDatabase& db, BoardNames& names) {
  // The DOS name is formed in the database directory and resolve_existing maps it to a host path.
  const std::string dos_name = db.directory + "allusers.dat";
  const std::string shown = "ALLUSERS.DAT in " + userdb::host_database_directory(db);
  const auto path = dos::resolve_existing(dos_name);
  if (!path) return refuse(shown, "is not there: prune needs the board's user file");
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(*path, ec);
  if (ec) return refuse(shown, "cannot be read");
  // An empty file is refused before the BBS reader opens it.
  if (size == 0) return refuse(shown, "is empty");
  bbs::BbsUserFile file;
  switch (bbs::open_bbs_users(dos_name, file)) {
    case bbs::UsersStatus::ok: break;
    case bbs::UsersStatus::cannot_open: return refuse(shown, "cannot be read");
    case bbs::UsersStatus::record_too_small:
      return refuse(shown, ("gives a record size of " + std::to_string(file.record_size) + ", below the " +
                            std::to_string(bbs::min_record_size) + " a user needs")
                               .c_str());
  }
  const std::uintmax_t record_size = file.record_size;
  // Example: 1000 bytes with 128-byte records leaves 104 bytes over and is refused.
  if (size % record_size != 0) {
    bbs::close_bbs_users(file);
    return refuse(shown, ("is not a whole number of its " + std::to_string(record_size) + "-byte records (" +
                          std::to_string(size) + " bytes)")
                             .c_str());
  }
  // A file of fewer than two records is refused as holding no users.
  if (size / record_size < 2) {
    bbs::close_bbs_users(file);
    return refuse(shown, "holds no users");
  }
  bbs::BbsUser user;
  while (bbs::next_bbs_user(file, user))
    names.push_back(name_field(userdb::make_user_record(user.name, "", "").data()));
  const bool whole = !file.read_failed;
  bbs::close_bbs_users(file);
  std::sort(names.begin(), names.end());
  // refuse runs only when the read stopped early; the names are sorted either way.
  return whole || refuse(shown, "could not be read to its end");
}

// The users of the open database whose names the board does not hold, in
// slot order, read from zkuser.dat; `count` is every user's.
std::vector<FoundUser> users_not_on_board(const userdb::UserDatabase& db, const BoardNames& board,
                                          std::size_t& count) {
  const FileImage image = read_file_image(userdb::database_file_name(db, userdb::user_file));
  const SlotGrid grid = slot_grid(image, userdb::user_record_size);
  // When the file ends on the slot grid, slots are capped by the header's count; otherwise only
  // whole slots are scanned.
  const std::uint32_t slots = grid.end_on_grid ? std::min(grid.header_slots, grid.whole_slots) : grid.whole_slots;
  std::vector<FoundUser> gone;
  count = 0;
  for (std::uint32_t s = 0; s < slots; ++s) {
    // Free slots are neither counted as users nor checked.
    if (!slot_in_use(image, grid, s)) continue;
    ++count;
    const std::uint8_t* record = image.bytes.data() + grid.position(s);
    // Needs board sorted, which read_board_names does before returning.
    if (std::binary_search(board.begin(), board.end(), name_field(record))) continue;
    FoundUser user;
    user.pos = grid.position(s);
    std::memcpy(user.record.data(), record, userdb::user_record_size);
    gone.push_back(user);
  }
  return gone;
}

// Compares only the name bytes, so gone is listed in name order.
bool name_less(const FoundUser& a, const FoundUser& b) {
  return std::memcmp(a.record.data(), b.record.data(), userdb::user_name_size) < 0;
}

}  // namespace

int prune_users(userdb::UserDatabase& db, bool dry_run, bool force) {
  int status = 0;
  // On failure open_for_removal leaves the exit status in status.
  if (!open_for_removal(db, status)) return status;
  BoardNames board;
  if (!read_board_names(db, board)) {
    isam::close_all_files();
    return status_refused;
  }
  std::size_t users = 0;
  std::vector<FoundUser> gone = users_not_on_board(db, board, users);
  // Releases the board names before the removal work.
  board = BoardNames();
  std::sort(gone.begin(), gone.end(), name_less);
  if (gone.empty()) {
    std::printf("nothing to prune: ALLUSERS.DAT names every one of the %zu users\n", users);
    isam::close_all_files();
    return status;
  }
  // Example: 7 missing of 12 (14 > 12) is refused; 6 of 12 is not. A dry run still shows the
  // candidates through take_out_users before refusing.
  if (gone.size() * 2 > users && !force) {
    if (dry_run) take_out_users(db, gone, true, status);
    else isam::close_all_files();
    std::fprintf(stderr,
                 "zkdb: prune would remove %zu of the %zu users, more than half: is ALLUSERS.DAT the board's whole "
                 "user file? --force removes them all the same; nothing was removed\n",
                 gone.size(), users);
    return status_refused;
  }
  std::vector<FoundUser> sure;
  for (const FoundUser& user : gone) {
    bool lost = false;
    // A user whose keys do not lead to it is left out and makes the status 1, while the others are
    // still removed; lost ends the prune at once with 1.
    if (keys_lead_to_user(user, lost)) sure.push_back(user);
    else status = status_refused;
    if (lost) return status_refused;
  }
  return take_out_users(db, sure, dry_run, status);
}

}  // namespace zkdb
