// zkbuild: brings the callback door's user database up to date with the
// Wildcat! user file. Run from the directory that holds MAKEWILD.DAT; the one
// optional argument is the palette override (0 monochrome, 1 colour).
//
// Start-up failures print one line and end with status 1 before anything is
// drawn. A completed run prints "%d Records merged from ALLUSERS.DAT" without
// a line end and ends with 0; with 1, and a line before the count saying
// why, when ALLUSERS.DAT could not be read to its end, a user could not be
// stored, the disk was found full (the merge stops there), BUILD.LOG could
// not be written or the database could not be closed;
// with 130 when stopped by Ctrl-C or SIGTERM.
// A fatal error of the keyed file manager ends the program with its own
// message and status 2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builder/bbs_input.h"
#include "builder/builder_screen.h"
#include "builder/duplicate_log.h"
#include "builder/stop_request.h"
#include "builder/user_database.h"
#include "builder/user_qualification.h"
#include "isam/isam.h"
#include "platform/dos_file.h"
#include "platform/window_kit.h"

namespace builder {
namespace {

// The keyed file manager as the door's files need it: 6 node buffers,
// 7 file numbers (the manager adds 3 of its own), nodes of 4 x 128 bytes.
constexpr std::int16_t node_buffers = 6;
constexpr std::int16_t file_numbers = 7;
constexpr std::int16_t node_sectors = 4;

struct Run {
  std::string log_path;
  std::string users_path;
  BbsUserFile users;
  // Wider than the door's 16 bits, so a large user file cannot wrap the count.
  std::int32_t merged_count = 0;
  std::int32_t failed_count = 0;  // users the database could not take
};

// Ends a start-up that got as far as the database: closes it so it opens
// again, then gives the one-line message.
int fail_after_database(const char* message) {
  bool closed = isam::close_all_files() == 0;
  std::fputs(message, stdout);
  if (!closed) std::printf("Close error %d on file %d\n", isam::isam_error, isam::isam_file);
  return 1;
}

void merge_users(Run& run) {
  BbsUser user;
  // A full disk ends the merge with the user it was found at: every user
  // after it would be refused for the same reason, and BUILD.LOG has room
  // for the lines of the users in hand, not for theirs.
  while (!stop_requested() && !screen_interrupted() && !dos::disk_full() && next_bbs_user(run.users, user)) {
    if (!qualify_user(user.phone1, user.phone2)) continue;
    show_progress_line(user.name, user.phone1, user.phone2);
    switch (store_user(user.name, user.phone1, user.phone2)) {
      case StoreOutcome::added: ++run.merged_count; break;
      case StoreOutcome::refused: break;
      case StoreOutcome::failed: ++run.failed_count; break;
    }
  }
}

int finish_builder(Run& run) {
  const bool users_read = !run.users.read_failed;
  close_bbs_users(run.users);
  bool log_stored = close_duplicate_log();
  bool closed = isam::close_all_files() == 0;
  close_builder_screen();
  // Every way in which the run fell short gets its own line before the count.
  if (!users_read) std::printf("ALLUSERS.DAT could not be read to its end\n");
  if (run.failed_count > 0)
    std::printf("%d users could not be stored in the database; BUILD.LOG names them\n",
                static_cast<int>(run.failed_count));
  if (dos::disk_full()) std::printf("The disk is full: the merge stopped there\n");
  if (!log_stored) std::printf("BUILD.LOG could not be written\n");
  if (!closed) std::printf("Close error %d on file %d\n", isam::isam_error, isam::isam_file);
  std::printf("%d Records merged from ALLUSERS.DAT", static_cast<int>(run.merged_count));
  std::fflush(stdout);
  if (!users_read || run.failed_count > 0 || dos::disk_full() || !log_stored || !closed) return 1;
  return stop_requested() || screen_interrupted() ? stopped_exit_status : 0;
}

// A fatal error of the keyed file manager has printed its message, over the
// screen when one is up. Gives the terminal back and shows the message again
// on the blank screen, where it stays after the program ends.
void end_screen_after_fatal_error(std::int16_t code) {
  if (!screen_in_use()) return;
  close_builder_screen();
  std::printf("\nISAM fatal error #%d.", code);
  std::fflush(stdout);
}

int run_builder(int argc, char** argv) {
  catch_stop_signals();
  isam::set_fatal_handler(end_screen_after_fatal_error);
  if (isam::init_isam(node_buffers, file_numbers, node_sectors) != 0) {
    std::printf("Isam Error %d on file %d during INIT\n", isam::isam_error, isam::isam_file);
    return 1;
  }

  std::string directory;
  switch (read_bbs_directory(directory)) {
    case DirectoryStatus::ok: break;
    case DirectoryStatus::no_makewild:
      std::printf("ZKBUILD MUST BE RUN FROM THE WC30 DIRECTORY WHERE MAKEWILD.DAT IS LOCATED\n");
      return 1;
    case DirectoryStatus::too_long:
      std::printf("The data directory named in MAKEWILD.DAT is longer than %zu characters\n", max_directory_length);
      return 1;
  }
  Run run;
  set_database_directory(directory);
  run.log_path = directory + "BUILD.LOG";
  run.users_path = directory + "allusers.dat";

  if (!open_user_database()) {
    isam::close_all_files();
    return 1;
  }
  // Every start-up failure comes before the first window and before an old
  // BUILD.LOG is emptied.
  switch (open_bbs_users(run.users_path, run.users)) {
    case UsersStatus::ok: break;
    case UsersStatus::cannot_open:
      return fail_after_database("ALLUSERS.DAT cannot be opened in the BBS data directory\n");
    case UsersStatus::record_too_small: {
      char message[96];
      std::snprintf(message, sizeof message, "ALLUSERS.DAT gives a record size of %u; at least %zu is needed\n",
                    static_cast<unsigned>(run.users.record_size), min_record_size);
      return fail_after_database(message);
    }
  }
  if (!open_duplicate_log(run.log_path)) {
    close_bbs_users(run.users);
    return fail_after_database("BUILD.LOG cannot be created in the BBS data directory\n");
  }

  setup_screen(argc > 1 ? kit::parse_palette_override(argv[1]) : std::int16_t{-1});
  open_builder_windows();
  merge_users(run);
  return finish_builder(run);
}

}  // namespace
}  // namespace builder

int main(int argc, char** argv) { return builder::run_builder(argc, argv); }
