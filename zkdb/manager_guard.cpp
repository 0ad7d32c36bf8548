#include "zkdb/manager_guard.h"

#include <csetjmp>
#include <cstdio>

#include "isam/node_search.h"
#include "isam/record_ops.h"

namespace zkdb {
namespace {

constexpr std::int16_t node_buffers = 6;
constexpr std::int16_t file_numbers = 7;
constexpr std::int16_t node_sectors = 4;

std::jmp_buf* stop_point = nullptr;
std::int16_t last_fatal = 0;

void leave_by_longjmp(std::int16_t code) {
  last_fatal = code;
  std::longjmp(*stop_point, 1);
}

isam::FatalHandler previous_handler = nullptr;

// The handler is armed for one call at a time. The frames between each
// setjmp below and the manager's fatal_error hold no object with a
// destructor, so the longjmp skips no cleanup.
void arm(std::jmp_buf& point) {
  std::fflush(stdout);
  stop_point = &point;
  previous_handler = isam::set_fatal_handler(leave_by_longjmp);
}

void disarm() {
  isam::set_fatal_handler(previous_handler);
  stop_point = nullptr;
}

bool stopped() {
  disarm();
  isam::abandon_isam();
  return false;
}

}  // namespace

std::int16_t start_manager() { return isam::init_isam(node_buffers, file_numbers, node_sectors); }

bool guarded_verify(std::int16_t key_number, isam::VerifyReport& report, bool& sound) {
  std::jmp_buf point;
  arm(point);
  if (setjmp(point) != 0) return stopped();
  sound = isam::verify_index(key_number, report);
  disarm();
  return true;
}

bool guarded_find(std::int16_t key_number, const std::uint8_t* key, isam::RecordPos& found) {
  std::jmp_buf point;
  arm(point);
  if (setjmp(point) != 0) return stopped();
  found = isam::find_key(key_number, key);
  disarm();
  return true;
}

bool guarded_add_keys(std::int16_t data_file, const std::uint8_t* record, isam::RecordPos pos, std::int16_t& code) {
  std::jmp_buf point;
  arm(point);
  if (setjmp(point) != 0) return stopped();
  code = isam::add_keys(data_file, record, pos);
  disarm();
  return true;
}

std::int16_t fatal_code() { return last_fatal; }

}  // namespace zkdb
