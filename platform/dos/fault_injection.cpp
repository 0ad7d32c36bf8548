/*
 * Keeps a count of host calls for each kind and up to max_armed armed faults in file-scope state,
 * which should_fail consults on each call the file layer makes. arm stores the count at which its
 * kind fails, so k is counted from the moment of arming. arm_from_text parses the text form,
 * arming each comma-separated part through arm_one. A triggered fault either returns an error to
 * the caller, raises a signal, or shortens the cut file and lets the call go on.
 */
#include "platform/dos/fault_injection.h"

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace dos::fault {
namespace {

struct Armed {
  bool active = false;
  Call call = Call::open;
  long at = 0;  // value of the call's count at which it fails
  Failure failure = Failure::io_error;
};

// Slots are not tied to kinds: arm reuses the slot that already holds the same kind, otherwise the
// first inactive one.
std::array<Armed, max_armed> armed{};

// Set from the environment before main, perhaps before this file's own
// objects are made: made at its first use.
std::string& cut_path() {
  static std::string path;
  return path;
}
std::array<long, call_kinds> counts{};

// Must follow the order of the Call enumerators, since the enum value indexes it; remove is
// spelled "delete".
constexpr std::array<std::string_view, call_kinds> kind_names{"open",  "read",  "write",  "seek",   "close", "delete",
                                                              "reserve", "sync", "rename", "owner", "link"};

// A disk that is full, or a file system without hard links, refuses every
// call of the kind from the first refused on.
bool stays_refused(Call call) { return call == Call::reserve || call == Call::link; }

// Declared here so arm_from_text can call it. It is defined in the second anonymous namespace
// below.
bool arm_one(std::string_view s);

}  // namespace

// If all slots hold other kinds, the last one is overwritten. The trigger is absolute: with the
// write count at 5 and k = 2, at becomes 7, so the sixth write passes and the seventh fails.
void arm(Call call, long k, Failure failure) {
  Armed* slot = nullptr;
  for (Armed& a : armed)
    if (a.active && a.call == call) slot = &a;
  for (Armed& a : armed)
    if (slot == nullptr && !a.active) slot = &a;
  if (slot == nullptr) slot = &armed.back();
  *slot = Armed{true, call, counts[static_cast<int>(call)] + k, failure};
}

void disarm() {
  for (Armed& a : armed) a.active = false;
}

long count(Call call) { return counts[static_cast<int>(call)]; }

void reset_counts() { counts.fill(0); }

bool should_fail(Call call, Failure& failure) {
  // The count is raised before matching, so n is this call's own number. For kinds that do not
  // stay refused, a fault matches once only, because the count keeps growing.
  long n = ++counts[static_cast<int>(call)];
  for (Armed& a : armed) {
    if (!a.active || a.call != call) continue;
    if (a.at != n && !(stays_refused(call) && n > a.at)) continue;
    failure = a.failure;
    if (failure == Failure::kill) std::raise(SIGKILL);
    if (failure == Failure::stop) {
      // The call goes on as usual once the process is continued.
      std::raise(SIGSTOP);
      return false;
    }
    if (failure == Failure::cut) {
      // A cut fires only once: the slot is disarmed, the file is cut to cut_length bytes, and the
      // call proceeds.
      a.active = false;
      [[maybe_unused]] const int cut = ::truncate(cut_path().c_str(), cut_length);
      return false;
    }
    return true;
  }
  return false;
}

bool arm_from_text(const char* text) {
  // All or nothing. Earlier faults are cleared first, and a part that fails to parse clears the
  // parts already armed. An empty part, as after a trailing comma, has no colon and fails.
  disarm();
  std::string_view all(text);
  for (;;) {
    const std::size_t comma = all.find(',');
    if (!arm_one(all.substr(0, comma))) {
      disarm();
      return false;
    }
    if (comma == std::string_view::npos) return true;
    all.remove_prefix(comma + 1);
  }
}

namespace {

bool arm_one(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = s.substr(0, colon);
  s.remove_prefix(colon + 1);
  int index = -1;
  for (int i = 0; i < call_kinds; ++i)
    if (kind_names[static_cast<std::size_t>(i)] == kind) index = i;
  if (index < 0) return false;
  char* end = nullptr;
  // The number runs up to an optional second colon and must parse whole as a decimal of at least
  // 1.
  std::string number(s.substr(0, s.find(':')));
  long k = std::strtol(number.c_str(), &end, 10);
  if (end == number.c_str() || *end != '\0' || k < 1) return false;
  Failure failure = Failure::io_error;
  if (auto c = s.find(':'); c != std::string_view::npos) {
    std::string_view f = s.substr(c + 1);
    if (f == "eio") failure = Failure::io_error;
    else if (f == "nospace") failure = Failure::no_space;
    else if (f == "short") failure = Failure::short_write;
    else if (f == "kill") failure = Failure::kill;
    else if (f == "stop") failure = Failure::stop;
    else if (f.substr(0, 4) == "cut=" && f.size() > 4) {
      failure = Failure::cut;
      set_cut_file(std::string(f.substr(4)).c_str());
    } else return false;
  }
  arm(static_cast<Call>(index), k, failure);
  return true;
}

}  // namespace

void set_cut_file(const char* host_path) { cut_path() = host_path; }

const char* kind_name(Call call) { return kind_names[static_cast<std::size_t>(call)].data(); }

}  // namespace dos::fault
