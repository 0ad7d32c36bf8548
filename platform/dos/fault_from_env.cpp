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
  for (int i = 0; i < dos::fault::call_kinds; ++i) {
    const auto call = static_cast<dos::fault::Call>(i);
    std::fprintf(f, "%s %ld\n", dos::fault::kind_name(call), dos::fault::count(call));
  }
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
