// `zkdb check`: every rule the door's three files must keep, checked over
// what lies on disk. Reads only: the files are read whole through read-only
// handles, and the indexes are walked by the keyed file manager with the
// files opened read-only as they stand (a file left changed by a run that
// did not finish too). Damage of any kind ends in lines of the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zkdb/database_files.h"
#include "zkdb/user_recovery.h"

namespace zkdb {

enum class Verdict { sound, problems, unreadable };

struct CheckResult {
  Verdict verdict = Verdict::sound;
  std::vector<std::string> problems;  // one line each, in plain words
  std::string verdict_line;           // the last line of the report
  bool users_sound = true;            // zkuser.dat keeps every rule of its own
  bool index_sound = true;            // zkuser.idx likewise, and agrees with zkuser.dat
  bool dummylok_sound = true;
  // Every index walked sound and every record found by each of its keys at
  // its own slot: the index's order is the order of the records' keys.
  bool indexes_trusted = false;
  std::vector<std::uint32_t> live;    // positions of the slots in use, in slot order
  RecoveryPlan plan;                  // what a repair would make of every user found
  // The update flag of zkuser.dat, of zkuser.idx, is set: a run that changed
  // the file did not finish.
  bool users_marked = false;
  bool index_marked = false;
  // Nothing is wrong but those flags: every record and every index was
  // checked and found sound, and the files hold a whole database.
  bool only_unfinished_marks() const;
};

CheckResult check_database(const DatabaseFiles& files);
// The same into `result`, which holds each problem as soon as it is found:
// a check stopped part-way (a file cut short under its walk of the indexes)
// leaves the problems found until then.
void check_database(const DatabaseFiles& files, CheckResult& result);

// The verdict of a sound database: "sound: 270 users".
std::string sound_line(std::size_t users);

// Record-level problems of one kind beyond this many are summed up in one line.
constexpr std::size_t lines_per_kind = 20;

}  // namespace zkdb
