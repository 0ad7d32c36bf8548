#include "isam/errors.h"

#include <cstdio>
#include <cstdlib>

namespace isam {

std::int16_t isam_error = 0;
std::int16_t isam_file = 0;
std::int16_t file_error = 0;

namespace {
FatalHandler fatal_handler = nullptr;
// A stop that returns from the handler still ends the program, and with a
// status that no successful run has.
constexpr int fatal_exit_status = 2;
}  // namespace

std::int16_t set_file_error(std::int16_t code) {
  file_error = code;
  return code;
}

std::int16_t set_isam_error(std::int16_t code, std::int16_t number) {
  isam_error = code;
  isam_file = number;
  return code;
}

FatalHandler set_fatal_handler(FatalHandler handler) {
  FatalHandler previous = fatal_handler;
  fatal_handler = handler;
  return previous;
}

void fatal_error(std::int16_t code) {
  std::printf("\nISAM fatal error #%d.", code);
  std::fflush(stdout);
  if (fatal_handler != nullptr) fatal_handler(code);
  std::exit(fatal_exit_status);
}

}  // namespace isam
