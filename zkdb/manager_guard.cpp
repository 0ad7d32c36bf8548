#include "zkdb/manager_guard.h"

#include <csetjmp>
#include <cstdio>
#include <string>


namespace zkdb {
namespace {

std::jmp_buf* stop_point = nullptr;
std::int16_t last_fatal = 0;

void leave_by_longjmp(std::int16_t code) {
  last_fatal = code;
  std::longjmp(*stop_point, 1);
}

isam::FatalHandler previous_handler = nullptr;

// The handler is armed for one call at a time.
void arm(std::jmp_buf& point) {
  std::fflush(stdout);
  stop_point = &point;
  previous_handler = isam::set_fatal_handler(leave_by_longjmp);
}

void disarm() {
  isam::set_fatal_handler(previous_handler);
  stop_point = nullptr;
}

// Runs `call`, one call into the manager, with the handler armed: false
// when the call ended in a fatal stop, after which the manager is given up
// (abandon_isam) and must be started again. The frames between the setjmp
// and the manager's fatal_error hold no object with a destructor, `call`
// included (it captures by reference), so the longjmp skips no cleanup.
template <typename Call>
bool guarded(Call call) {
  std::jmp_buf point;
  arm(point);
  if (setjmp(point) != 0) {
    disarm();
    isam::abandon_isam();
    return false;
  }
  call();
  disarm();
  return true;
}

}  // namespace

bool guarded_verify(std::int16_t key_number, isam::VerifyReport& report, bool& sound, isam::VerifyRecords records) {
  return guarded([&] { sound = isam::verify_index(key_number, report, records); });
}

bool guarded_index_stats(std::int16_t key_number, isam::IndexStats& stats) {
  return guarded([&] { stats = isam::index_stats(key_number); });
}

bool guarded_find(std::int16_t key_number, const std::uint8_t* key, isam::RecordPos& found) {
  return guarded([&] { found = isam::find_key(key_number, key); });
}

bool guarded_add_keys(std::int16_t data_file, const std::uint8_t* record, isam::RecordPos pos, std::int16_t& code) {
  return guarded([&] { code = isam::add_keys(data_file, record, pos); });
}

bool guarded_fetch(std::int16_t key_number, const std::uint8_t* key, std::uint8_t* record, std::int16_t& code) {
  return guarded([&] { code = isam::fetch_equal(key_number, key, record); });
}

bool guarded_delete_key(std::int16_t key_number, const std::uint8_t* key, isam::RecordPos pos, std::int16_t& code) {
  return guarded([&] { code = isam::delete_key(key_number, key, pos); });
}

bool guarded_release(std::int16_t data_file, isam::RecordPos pos, std::int16_t& code) {
  return guarded([&] { code = isam::release_record(data_file, pos); });
}

std::int16_t fatal_code() { return last_fatal; }

bool inspect_user_set(userdb::UserDatabase& db, std::FILE* notes) {
  if (userdb::start_user_manager() == 0 && isam::inspect_file_set(db.user_definition) == 0) return true;
  const std::int16_t code = isam::isam_error, file = isam::isam_file;
  isam::close_all_files();
  const std::string advice = userdb::start_failure_advice(db, code, file);
  if (advice.empty())
    std::fprintf(notes, "zkdb: the keyed file manager refuses the files (error %d on file %d)\n", code, file);
  else
    std::fprintf(notes, "zkdb: %s\n", advice.c_str());
  return false;
}

}  // namespace zkdb
