// zkdb: looks at, finds in, checks and repairs the callback door's user
// database, and takes users out of it and puts them in (user_removal.h,
// user_prune.h, user_load.h, each with its exit statuses). Finds the database
// as zkbuild does (MAKEWILD.DAT in the current directory names the data
// directory) or in the directory given with --data-dir.
//
// Exit status: check 0 sound, 1 problems, 2 the files cannot be read at all;
// list and stat 0, 2 when zkuser.dat cannot be read (stat: 1 when an index
// could not be walked whole); find 0 every text found, 1 one not, 2 the files
// cannot be read; repair 0 when the database is sound afterwards (or was
// already), 1 when the repair failed, 2 when zkuser.dat cannot be read. Any
// command ends with 75 when another program holds the database, with 2 when
// the directory cannot be made out, with 64 when the command line cannot,
// and with 1 (but check, which reports it) when two files of the folder
// answer to one of the database's names.
// A file of the database cut short by another program while a command has it
// open ends the command with 2 and a line naming the file (check first gives
// the problems it had found).
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <string>

#include "bbs/bbs_input.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/mapped_access_guard.h"
#include "userdb/database_backups.h"
#include "userdb/user_database.h"
#include "zkdb/command_line.h"
#include "zkdb/database_check.h"
#include "zkdb/database_files.h"
#include "zkdb/database_repair.h"
#include "zkdb/database_stat.h"
#include "zkdb/user_find.h"
#include "zkdb/user_listing.h"
#include "zkdb/user_load.h"
#include "zkdb/user_prune.h"
#include "zkdb/user_removal.h"

namespace zkdb {
namespace {

constexpr int status_sound = 0;
constexpr int status_problems = 1;
constexpr int status_unreadable = 2;

// The directory text the database's names start with, or false after a line
// on standard error.
bool find_directory(const CommandLine& c, std::string& directory) {
  if (!c.data_dir.empty()) {
    directory = c.data_dir;
    if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    return true;
  }
  std::error_code ec;
  const std::string here = std::filesystem::current_path(ec).string();
  switch (bbs::read_bbs_directory(directory)) {
    case bbs::DirectoryStatus::ok: return true;
    case bbs::DirectoryStatus::no_makewild:
      std::fprintf(stderr, "zkdb: no MAKEWILD.DAT in %s: run zkdb from the Wildcat! directory, or give --data-dir DIR\n",
                   here.c_str());
      return false;
    case bbs::DirectoryStatus::unreadable:
      std::fprintf(stderr, "zkdb: MAKEWILD.DAT in %s cannot be read: give this user read access to it, or give "
                           "--data-dir DIR\n", here.c_str());
      return false;
    case bbs::DirectoryStatus::too_long:
      std::fprintf(stderr, "zkdb: the data directory named in MAKEWILD.DAT is longer than %zu characters\n",
                   bbs::max_directory_length);
      return false;
  }
  return false;
}

// The lock for the command: 0 when it may go on, else its exit status after
// one line. Only a repair needs a lock it can hold: check and list read
// through read-only handles and go on when the system cannot give one.
int lock_database(userdb::UserDatabase& db, dos::LockMode mode) {
  switch (userdb::lock_user_database(db, mode)) {
    case dos::LockStatus::held:
    case dos::LockStatus::missing:  // nothing to lock: the check says so
      return 0;
    case dos::LockStatus::refused:
      std::fprintf(stderr, "zkdb: %s\n", userdb::database_held_message(db).c_str());
      return userdb::held_exit_status;
    case dos::LockStatus::failed: break;
  }
  if (mode == dos::LockMode::shared) return 0;
  const int cause = errno;
  std::fprintf(stderr, "zkdb: the database in %s cannot be locked for a change (%s); nothing was changed\n",
               userdb::host_database_directory(db).c_str(), std::strerror(cause));
  return status_problems;
}

void print_report(const CheckResult& check) {
  for (const std::string& line : check.problems) std::printf("%s\n", line.c_str());
  std::printf("%s\n", check.verdict_line.c_str());
}

int status_of(const CheckResult& check) {
  switch (check.verdict) {
    case Verdict::sound: return status_sound;
    case Verdict::problems: return status_problems;
    case Verdict::unreadable: break;
  }
  return status_unreadable;
}

constexpr const char* command_names[] = {"check", "list", "find", "stat", "repair", "remove", "prune", "load"};

// The command on the database, every read and write of its mapped files
// included. `check` is the check's report, filled as the problems are found.
int run_command(const CommandLine& c, const std::string& directory, userdb::UserDatabase& db, CheckResult& check) {
  switch (c.action) {
    case Action::load: return load_users(db, c.words.front(), lock_database);
    case Action::remove:
    case Action::prune:
      if (const int refused = lock_database(db, c.dry_run ? dos::LockMode::shared : dos::LockMode::exclusive))
        return refused;
      return c.action == Action::remove ? remove_users(db, c.words, c.by_phone, c.dry_run)
                                        : prune_users(db, c.dry_run, c.force);
    case Action::check:
    case Action::list:
    case Action::find:
    case Action::stat:
    case Action::repair: break;
  }
  if (const int refused = lock_database(db, c.action == Action::repair ? dos::LockMode::exclusive : dos::LockMode::shared))
    return refused;

  // list looks at the headers and counts only, and walks one index.
  if (c.action == Action::list) return list_database(directory, ListOptions{c.csv, c.order}, stdout, stderr);
  if (c.action == Action::find) return find_users(directory, c.texts, ListOptions{c.csv, 0}, stdout, stderr);
  if (c.action == Action::stat) return print_database_stat(directory, stdout, stderr);
  // zkuser.dat gone with a repair's backup of it beside: one line names the
  // backup and how to put it back.
  const std::string backup = userdb::backup_hint(db);
  if (!backup.empty()) std::fprintf(stderr, "zkdb: %s\n", backup.c_str());
  const DatabaseFiles files = read_database(directory);
  check_database(files, check);
  switch (c.action) {
    case Action::check:
      print_report(check);
      return status_of(check);
    case Action::list:
    case Action::find:
    case Action::stat:
    case Action::load:
    case Action::remove:
    case Action::prune: break;
    case Action::repair: {
      if (check.verdict == Verdict::unreadable) {
        std::printf("%s\n", check.verdict_line.c_str());
        return status_unreadable;
      }
      // The backup holds the door's `reserved` values, which the index
      // alone cannot give back: it is put back first, by the sysop.
      if (!backup.empty()) {
        std::printf("repair: %s is missing and a backup of it is there; nothing was changed\n",
                    files.users.shown_name.c_str());
        return status_unreadable;
      }
      if (check.verdict == Verdict::problems) print_report(check);
      RepairResult repaired = repair_database(files, check, repair_stamp());
      for (const std::string& line : repaired.lines) std::printf("%s\n", line.c_str());
      if (repaired.failed) return status_problems;
      if (check.verdict == Verdict::sound) return status_sound;
      // The lock taken on the new zkuser.dat before it went into place is
      // held until this last look at the files is done; files put in place
      // as they were checked, but for their update flags, need no look.
      CheckResult after;
      if (repaired.files_as_checked) after.verdict_line = sound_line(check.live.size());
      else check_database(read_database(directory), after);
      std::printf("after the repair: %s\n", after.verdict_line.c_str());
      if (after.verdict != Verdict::sound) print_report(after);
      for (const std::string& line : repaired.summary) std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      dos::release_lock(repaired.lock);
      return after.verdict == Verdict::sound ? status_sound : status_problems;
    }
  }
  return 0;
}

// A file was cut short by another program under the command: the check's
// problems found until then, and one line on standard error. A command that
// changes the database left it marked changed with its first change, and
// nothing closes it clean now.
[[noreturn]] void end_after_cut(const CommandLine& c, const CheckResult& check) {
  const char* name = command_names[static_cast<int>(c.action)];
  if (c.action == Action::check) {
    for (const std::string& line : check.problems) std::printf("%s\n", line.c_str());
    std::printf("the check stopped: a file was cut short under it\n");
  }
  std::fflush(stdout);
  const bool changes = (c.action == Action::remove || c.action == Action::prune || c.action == Action::load) && !c.dry_run;
  const char* after = changes ? "the files are left marked changed: `zkdb repair` mends them"
                      : c.action == Action::repair
                          ? "the repair stopped there: run `zkdb check` once no other program changes the files"
                          : "nothing was changed: run `zkdb check` once no other program changes the files";
  std::fprintf(stderr, "zkdb: %s was cut short by another program while zkdb %s had it open; %s\n",
               dos::cut_file_path().c_str(), name, after);
  dos::end_run_after_cut(status_unreadable);
}

int run(int argc, char** argv) {
  CommandLine c;
  if (const cli::Parsed p = read_command_line(argc, argv, c); p != cli::Parsed::run) return cli::exit_status_of(p);
  std::string directory;
  if (!find_directory(c, directory)) return status_unreadable;
  // On a drive letter no variable maps every file reads as missing: one line
  // on standard error names the variable.
  // A folder given that is not there reads as no database at all: one line
  // names it.
  if (!cli::hint_unmapped_drive("zkdb", directory, c.data_dir.empty() ? "MAKEWILD.DAT" : "--data-dir") &&
      !c.data_dir.empty() && !dos::resolve_existing(directory))
    std::fprintf(stderr, "zkdb: there is no folder %s: give --data-dir the folder that holds zkuser.dat\n",
                 c.data_dir.c_str());
  userdb::UserDatabase db(directory);
  // Files whose names differ only in case answer to one of the database's
  // names: no command but check (which names them) goes on.
  if (const std::string twins = userdb::case_twin_line(db); !twins.empty() && c.action != Action::check) {
    std::fprintf(stderr, "zkdb: %s; nothing was changed\n", twins.c_str());
    return status_problems;
  }
  // A cut jumps back here past every frame of the command: what those hold
  // is memory, read-only handles and the files the keyed file manager has
  // open, all given up as the process ends right after, with nothing closed
  // clean (REMOVED.LOG is written unbuffered, line by line).
  int status = 0;
  CheckResult check;
  if (!dos::guarded_by_mapping([&] { status = run_command(c, directory, db, check); })) end_after_cut(c, check);
  return status;
}

}  // namespace
}  // namespace zkdb

int main(int argc, char** argv) { return zkdb::run(argc, argv); }
