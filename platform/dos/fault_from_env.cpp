// Test builds only: arms a disk fault named by ZK_FAULT before main runs, and
// writes the count of host calls of each kind to the file named by
// ZK_FAULT_COUNTS when the program ends, so a test can fail every call in turn.
#include <cstdio>
#include <cstdlib>

#include "platform/dos/fault_injection.h"

namespace {

void write_counts() {
  const char* path = std::getenv("ZK_FAULT_COUNTS");
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  using dos::fault::Call;
  std::fprintf(f, "open %ld\nread %ld\nwrite %ld\nseek %ld\nclose %ld\ndelete %ld\nreserve %ld\n",
               dos::fault::count(Call::open), dos::fault::count(Call::read), dos::fault::count(Call::write),
               dos::fault::count(Call::seek), dos::fault::count(Call::close), dos::fault::count(Call::remove),
               dos::fault::count(Call::reserve));
  std::fclose(f);
}

struct ArmFromEnvironment {
  ArmFromEnvironment() {
    if (const char* text = std::getenv("ZK_FAULT"); text != nullptr && *text != '\0') {
      if (!dos::fault::arm_from_text(text)) {
        std::fprintf(stderr, "ZK_FAULT: cannot parse '%s'\n", text);
        std::exit(2);
      }
    }
    std::atexit(write_counts);
  }
};

const ArmFromEnvironment arm_from_environment;

}  // namespace
