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

Armed armed;

// Set from the environment before main, perhaps before this file's own
// objects are made: made at its first use.
std::string& cut_path() {
  static std::string path;
  return path;
}
std::array<long, call_kinds> counts{};

constexpr std::array<std::string_view, call_kinds> kind_names{"open",  "read",  "write",  "seek",   "close",
                                                                     "delete", "reserve", "sync", "rename", "owner"};

}  // namespace

void arm(Call call, long k, Failure failure) {
  armed = Armed{true, call, counts[static_cast<int>(call)] + k, failure};
}

void disarm() { armed.active = false; }

long count(Call call) { return counts[static_cast<int>(call)]; }

void reset_counts() { counts.fill(0); }

bool should_fail(Call call, Failure& failure) {
  long n = ++counts[static_cast<int>(call)];
  if (!armed.active || armed.call != call) return false;
  if (armed.at != n && !(call == Call::reserve && n > armed.at)) return false;
  failure = armed.failure;
  if (failure == Failure::kill) std::raise(SIGKILL);
  if (failure == Failure::cut) {
    armed.active = false;
    [[maybe_unused]] const int cut = ::truncate(cut_path().c_str(), cut_length);
    return false;
  }
  return true;
}

bool arm_from_text(const char* text) {
  std::string_view s(text);
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = s.substr(0, colon);
  s.remove_prefix(colon + 1);
  int index = -1;
  for (int i = 0; i < call_kinds; ++i)
    if (kind_names[static_cast<std::size_t>(i)] == kind) index = i;
  if (index < 0) return false;
  char* end = nullptr;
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
    else if (f.substr(0, 4) == "cut=" && f.size() > 4) {
      failure = Failure::cut;
      set_cut_file(std::string(f.substr(4)).c_str());
    } else return false;
  }
  arm(static_cast<Call>(index), k, failure);
  return true;
}

void set_cut_file(const char* host_path) { cut_path() = host_path; }

const char* kind_name(Call call) { return kind_names[static_cast<std::size_t>(call)].data(); }

}  // namespace dos::fault
