// zkbuild: brings the callback door's user database up to date with the
// Wildcat! user file. Run from the directory that holds MAKEWILD.DAT; the one
// optional argument is the palette override (0 monochrome, 1 colour), and
// -v asks for a summary on standard error at the end. --help, --version and
// an unknown option end the program before it touches a file.
//
// Start-up failures print one line and end with status 1 before anything is
// drawn; so does finding the database held by another program (the line on
// standard error, and nothing touched), or two files whose names differ only
// in case where one of the database's files belongs (likewise). A first run
// that fails before it stored a user removes the files it made.
// A completed run prints "%d Records merged from ALLUSERS.DAT" without
// a line end and ends with 0; with 1, and a line before the count saying
// why, when ALLUSERS.DAT could not be read to its end, a user could not be
// stored, the disk was found full (the merge stops there), BUILD.LOG could
// not be written or the database could not be closed;
// with 130 when stopped by Ctrl-C, SIGTERM or a hangup.
// A fatal error of the keyed file manager ends the program with its own
// message and status 2. A database file cut short by another program while
// the run has it open ends the run with a line naming it and status 1.
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bbs/bbs_input.h"
#include "builder/builder_screen.h"
#include "builder/duplicate_log.h"
#include "builder/start_hints.h"
#include "builder/user_qualification.h"
#include "isam/isam.h"
#include "platform/program/command_line.h"
#include "platform/program/stop_signals.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/mapped_access_guard.h"
#include "platform/kit/window_kit.h"
#include "userdb/database_backups.h"
#include "userdb/store_user.h"
#include "userdb/user_database.h"

namespace builder {
namespace {

using bbs::BbsUser;
using bbs::BbsUserFile;
using userdb::StoreOutcome;

constexpr cli::Option options[] = {
    {'v', "verbose", {}, "a summary of the run on standard error at the end"},
    {'d', "data-dir", "DIR", "the board's data directory; then no MAKEWILD.DAT is read"},
};
constexpr std::size_t verbose_option = 0;
constexpr std::size_t data_dir_option = 1;

constexpr cli::Program program{
    "zkbuild",
    "[-v] [-d DIR] [PALETTE]",
    "Merges the users of a Wildcat! board into the callback door's user database\n"
    "(zkuser.dat, zkuser.idx, dummylok.dat), logging refused users in BUILD.LOG.\n"
    "Run it in the Wildcat! directory that holds MAKEWILD.DAT, or name the data\n"
    "directory with -d.\n"
    "\n"
    "PALETTE: 0 monochrome, 1 colour, any other number: the terminal's colours.",
    options,
    "A drive letter in MAKEWILD.DAT's data directory, such as C:\\WC30\\DATA\\,\n"
    "stands for the directory named by the variable ZK_DRIVE_C.\n"
    "\n"
    "Exit status: 0 the run completed; 1 a failure, said on standard output;\n"
    "2 the database files contradict themselves; 64 a faulty command line;\n"
    "75 another program holds the database: try again later;\n"
    "130 stopped by Ctrl-C, SIGTERM or a hangup. More in zkbuild(1).",
};

struct Run {
  bool verbose = false;
  std::string directory;  // the data directory as MAKEWILD.DAT names it
  std::string log_path;
  std::string users_path;
  BbsUserFile users;
  // Wider than the door's 16 bits, so a large user file cannot wrap the count.
  std::int32_t merged_count = 0;
  std::int32_t failed_count = 0;  // users the database could not take
  // For the summary of -v: every user record read, the users refused by the
  // database's unique keys, and those skipped because their first number
  // does not qualify.
  std::int32_t read_count = 0;
  std::int32_t refused_count = 0;
  std::int32_t skipped_count = 0;
  std::int32_t stored_count = 0;  // refused: the same name already in the database
  // Refused for a number another user holds: "NAME: a number held by HOLDER"
  // for the first few.
  std::vector<std::string> held_numbers;
  std::int32_t held_count = 0;
  std::string last_merged;  // the name of the last user merged, as stored
  // The user in hand. Kept here, outside the guard of the merge, so that a
  // jump back to it leaves no string of the merge's frames behind.
  BbsUser user;
  bool log_open = false;
};

// Users named one by one in the summary for a number another user holds;
// BUILD.LOG names the rest.
constexpr std::size_t held_numbers_named = 20;

std::string trimmed(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

void count_refusal(Run& run, const BbsUser& user, const userdb::StoreResult& stored) {
  ++run.refused_count;
  if (stored.refusal == userdb::Refusal::already_stored) ++run.stored_count;
  if (stored.refusal != userdb::Refusal::number_held) return;
  if (run.held_numbers.size() < held_numbers_named)
    run.held_numbers.push_back(user.name + ": a number held by " + trimmed(stored.holder));
  ++run.held_count;
}

// A first run's new database, while the run has stored no user in it: a
// first run that fails removes the files it made (even when a fatal error
// stops it), so that the next run makes them anew instead of being refused
// by the ones left (Isam Error 19 for a dummylok.dat left alone).
const userdb::UserDatabase* new_database = nullptr;
const std::int32_t* merged_so_far = nullptr;

void remove_new_database() {
  if (new_database != nullptr && (merged_so_far == nullptr || *merged_so_far == 0))
    userdb::remove_database_files(*new_database);
  new_database = nullptr;
}

// Ends a start-up that got as far as the database: closes it so it opens
// again (or, made by this run, removes it), then gives the one-line message.
int fail_after_database(const char* message) {
  bool closed = isam::close_all_files() == 0;
  remove_new_database();
  std::fputs(message, stdout);
  if (!closed) std::printf("Close error %d on file %d\n", isam::isam_error, isam::isam_file);
  return 1;
}

void merge_users(Run& run) {
  BbsUser& user = run.user;
  // A full disk ends the merge with the user it was found at: every user
  // after it would be refused for the same reason, and BUILD.LOG has room
  // for the lines of the users in hand, not for theirs.
  while (!stop::stop_requested() && !dos::disk_full() && bbs::next_bbs_user(run.users, user)) {
    ++run.read_count;
    if (!qualify_user(user.phone1, user.phone2)) {
      ++run.skipped_count;
      continue;
    }
    show_progress_line(user.name, user.phone1, user.phone2);
    const userdb::StoreResult stored = userdb::store_user(user.name, user.phone1, user.phone2);
    if (!stored.log_line.empty()) log_line(stored.log_line);
    switch (stored.outcome) {
      case StoreOutcome::added:
        ++run.merged_count;
        run.last_merged = user.name;
        break;
      case StoreOutcome::refused: count_refusal(run, user, stored); break;
      case StoreOutcome::failed: ++run.failed_count; break;
    }
  }
}

// The summary of -v, on standard error after the screen has gone.
void print_summary(const Run& run) {
  std::fflush(stdout);
  std::fprintf(stderr, "zkbuild: %d users read from ALLUSERS.DAT\n", static_cast<int>(run.read_count));
  std::fprintf(stderr, "zkbuild: %d merged into the database\n", static_cast<int>(run.merged_count));
  std::fprintf(stderr, "zkbuild: %d refused: already in the database%s\n", static_cast<int>(run.stored_count),
               run.stored_count > 0 ? "; BUILD.LOG names them" : "");
  const auto held = static_cast<std::size_t>(run.held_count);
  std::fprintf(stderr, "zkbuild: %zu refused: a number held by another user%s\n", held, held > 0 ? ":" : "");
  for (const std::string& named : run.held_numbers) std::fprintf(stderr, "zkbuild:   %s\n", named.c_str());
  if (held > held_numbers_named)
    std::fprintf(stderr, "zkbuild:   and %zu more; BUILD.LOG names them\n", held - held_numbers_named);
  const std::int32_t other = run.refused_count - run.stored_count - run.held_count;
  if (other > 0)
    std::fprintf(stderr, "zkbuild: %d refused: a name the database cannot store; BUILD.LOG names them\n",
                 static_cast<int>(other));
  if (run.failed_count > 0)
    std::fprintf(stderr, "zkbuild: %d could not be stored; BUILD.LOG names them\n", static_cast<int>(run.failed_count));
  std::fprintf(stderr, "zkbuild: %d skipped: their first telephone number does not qualify\n",
               static_cast<int>(run.skipped_count));
}

const char* stop_name(int sig) {
  switch (sig) {
    case SIGINT: return "Ctrl-C";
    case SIGHUP: return "a hangup";
    default: return "SIGTERM";
  }
}

// Where a stopped merge ended: the users go in ALLUSERS.DAT's order, and
// those already stored are refused as already in the database, so a new run
// goes on after the last one.
void print_stop_line(const Run& run) {
  std::fflush(stdout);
  if (run.merged_count == 0)
    std::fprintf(stderr, "zkbuild: stopped by %s before a user was merged; run zkbuild again to merge them\n",
                 stop_name(stop::stop_signal()));
  else
    std::fprintf(stderr, "zkbuild: stopped by %s after merging %s (%d %s merged); run zkbuild again to go on from there\n",
                 stop_name(stop::stop_signal()), run.last_merged.c_str(), static_cast<int>(run.merged_count),
                 run.merged_count == 1 ? "user" : "users");
}

int finish_builder(Run& run) {
  const bool users_read = !run.users.read_failed;
  bbs::close_bbs_users(run.users);
  bool log_stored = close_duplicate_log();
  run.log_open = false;
  bool closed = isam::close_all_files() == 0;
  close_builder_screen();
  // Every way in which the run fell short gets its own line before the count.
  if (!users_read) std::printf("ALLUSERS.DAT could not be read to its end\n");
  if (run.failed_count > 0)
    std::printf("%d %s not be stored in the database; BUILD.LOG names them\n", static_cast<int>(run.failed_count),
                run.failed_count == 1 ? "user could" : "users could");
  if (dos::disk_full()) std::printf("The disk is full: the merge stopped there\n");
  if (!log_stored) std::printf("BUILD.LOG could not be written\n");
  if (!closed) std::printf("Close error %d on file %d\n", isam::isam_error, isam::isam_file);
  if (run.verbose) print_summary(run);
  if (stop::stop_requested()) print_stop_line(run);
  const bool failed = !users_read || run.failed_count > 0 || dos::disk_full() || !log_stored || !closed;
  if (failed && new_database != nullptr && run.merged_count == 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "zkbuild: no user was stored, so the database files this first run made in %s are removed "
                         "again\n", userdb::host_database_directory(*new_database).c_str());
    remove_new_database();
  }
  std::printf("%d Records merged from ALLUSERS.DAT", static_cast<int>(run.merged_count));
  std::fflush(stdout);
  if (failed) return 1;
  return stop::stop_requested() ? stop::stopped_exit_status : 0;
}

// The exclusive lock on the database for the whole run; false, after one
// line on standard error, when another program holds it. A lock the system
// cannot give (a file that cannot be opened for writing, a file system
// without locks) stops nothing: the open that follows fails or not as it
// always did.
bool take_database_lock(userdb::UserDatabase& db) {
  if (userdb::lock_user_database(db, dos::LockMode::exclusive) != dos::LockStatus::refused) return true;
  std::fprintf(stderr, "zkbuild: %s\n", userdb::database_held_message(db).c_str());
  return false;
}

// A fatal error of the keyed file manager has printed its message, over the
// screen when one is up. Gives the terminal back and shows the message again
// on the blank screen, where it stays after the program ends.
void end_screen_after_fatal_error(std::int16_t code) {
  remove_new_database();
  if (!screen_in_use()) return;
  close_builder_screen();
  std::printf("\nISAM fatal error #%d.", code);
  std::fflush(stdout);
}

// The data directory text the database's names start with: the one -d
// gives, or the one MAKEWILD.DAT names; false after the one-line message.
bool find_data_directory(const cli::CommandLine& line, std::string& directory) {
  if (line.has(data_dir_option)) {
    directory = std::string(line.value(data_dir_option));
    if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    return true;
  }
  const bbs::DirectoryStatus status = bbs::read_bbs_directory(directory);
  switch (status) {
    case bbs::DirectoryStatus::ok: return true;
    case bbs::DirectoryStatus::no_makewild:
    case bbs::DirectoryStatus::unreadable:
      std::printf("ZKBUILD MUST BE RUN FROM THE WC30 DIRECTORY WHERE MAKEWILD.DAT IS LOCATED\n");
      break;
    case bbs::DirectoryStatus::too_long:
      std::printf("The data directory named in MAKEWILD.DAT is longer than %zu characters\n",
                  bbs::max_directory_length);
      break;
  }
  std::fflush(stdout);
  hint_makewild(status);
  return false;
}

// From the lock on: everything that reads or writes the database's files,
// which are served from mappings.
int merge_into_database(Run& run, userdb::UserDatabase& db, const cli::CommandLine& line) {
  // The lock comes before anything is touched, BUILD.LOG included. A first
  // run has no zkuser.dat to lock until it has made one: it locks the files
  // it has just created (the door's own files are never deleted for it).
  const bool first_run = !userdb::database_exists(db);
  const std::string backup_hint = first_run ? userdb::backup_hint(db) : std::string();
  if (!first_run && !take_database_lock(db)) return userdb::held_exit_status;
  if (!userdb::open_user_database(db)) {
    const std::int16_t code = isam::isam_error, file = isam::isam_file;
    isam::close_all_files();
    // On a drive letter no variable maps, every file reads as missing and the
    // message says only that: the line on standard error names the variable.
    if (!cli::hint_unmapped_drive(program.name, run.directory, line.has(data_dir_option) ? "--data-dir" : "MAKEWILD.DAT"))
      userdb::explain_start_failure(db, code, file);
    return 1;
  }
  if (first_run && !take_database_lock(db)) {
    isam::close_all_files();
    return userdb::held_exit_status;
  }
  if (first_run) {
    new_database = &db;
    merged_so_far = &run.merged_count;
  }
  // A database begun where a repair's backups lie: they are named, so the
  // sysop can still put the old one back.
  if (first_run && !backup_hint.empty()) std::fprintf(stderr, "%s\n", backup_hint.c_str());
  // Every start-up failure comes before the first window and before an old
  // BUILD.LOG is emptied.
  switch (bbs::open_bbs_users(run.users_path, run.users)) {
    case bbs::UsersStatus::ok: break;
    case bbs::UsersStatus::cannot_open:
      hint_users_file(bbs::UsersStatus::cannot_open, db, 0);
      return fail_after_database("ALLUSERS.DAT cannot be opened in the BBS data directory\n");
    case bbs::UsersStatus::record_too_small: {
      char message[96];
      std::snprintf(message, sizeof message, "ALLUSERS.DAT gives a record size of %u; at least %zu is needed\n",
                    static_cast<unsigned>(run.users.record_size), bbs::min_record_size);
      hint_users_file(bbs::UsersStatus::record_too_small, db, run.users.record_size);
      return fail_after_database(message);
    }
  }
  if (!open_duplicate_log(run.log_path)) {
    const int cause = errno;
    bbs::close_bbs_users(run.users);
    hint_build_log(db, cause);
    return fail_after_database("BUILD.LOG cannot be created in the BBS data directory\n");
  }
  run.log_open = true;

  setup_screen(kit::parse_palette_override(line.first_operand()));
  open_builder_windows();
  merge_users(run);
  return finish_builder(run);
}

// A database file was cut short by another program under the merge. The
// users refused so far stay named in BUILD.LOG, the terminal is given back,
// and the database is left as the cut found it: the update flag its first
// change put on disk stays, so the next run refuses it with Open error 14.
[[noreturn]] void end_after_cut(Run& run) {
  bbs::close_bbs_users(run.users);
  if (run.log_open) close_duplicate_log();
  close_builder_screen();
  std::fflush(stdout);
  std::fprintf(stderr,
               "zkbuild: %s was cut short by another program while the merge had it open; the merge stopped "
               "there: run `zkdb repair` to mend the database\n",
               dos::cut_file_path().c_str());
  dos::end_run_after_cut(1);
}

int run_builder(int argc, char** argv) {
  cli::CommandLine line;
  if (const cli::Parsed p = cli::parse_command_line(program, argc, argv, line); p != cli::Parsed::run)
    return cli::exit_status_of(p);
  Run run;
  run.verbose = line.has(verbose_option);
  if (line.has(data_dir_option) && line.value(data_dir_option).empty()) {
    std::fprintf(stderr, "zkbuild: --data-dir needs a directory (zkbuild --help tells more)\n");
    return cli::usage_status;
  }

  stop::catch_stop_signals();
  isam::set_fatal_handler(end_screen_after_fatal_error);
  if (userdb::start_user_manager() != 0) {
    std::printf("Isam Error %d on file %d during INIT\n", isam::isam_error, isam::isam_file);
    return 1;
  }

  if (!find_data_directory(line, run.directory)) return 1;
  userdb::UserDatabase db(run.directory);
  run.log_path = run.directory + "BUILD.LOG";
  run.users_path = run.directory + "allusers.dat";
  // Two files for one name (zkuser.dat and ZKUSER.DAT): the index of one
  // would be paired with the other's data. Nothing is touched.
  if (const std::string twins = userdb::case_twin_line(db); !twins.empty()) {
    std::fprintf(stderr, "zkbuild: %s; nothing was changed\n", twins.c_str());
    return 1;
  }

  // The frames below the guard hold nothing whose destructor matters: the
  // user in hand is the run's, and the keyed file manager keeps the rule
  // of its own fatal stop (isam.h, abandon_isam).
  int status = 0;
  if (!dos::guarded_by_mapping([&] { status = merge_into_database(run, db, line); })) end_after_cut(run);
  return status;
}

}  // namespace
}  // namespace builder

int main(int argc, char** argv) { return builder::run_builder(argc, argv); }
