// The keyed file manager run over files that may be damaged, so that what it
// finds ends in a report and never in its fatal stop: each call that can
// reach fatal_error is made under a handler that leaves by longjmp, after
// which the manager is abandoned (nothing more is written to any file) and
// may be started again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "isam/isam.h"
#include "userdb/user_database.h"

namespace zkdb {

// Starts the manager and opens the user set read-only as it lies on disk,
// for the commands that look things up; false, the manager closed, after one
// line on `notes`: the start-up advice for the manager's code, or the code.
bool inspect_user_set(userdb::UserDatabase& db, std::FILE* notes);

// Each returns false when the manager stopped with a fatal error, whose code
// fatal_code() then gives; the manager has been abandoned.
bool guarded_verify(std::int16_t key_number, isam::VerifyReport& report, bool& sound,
                    isam::VerifyRecords records = isam::VerifyRecords::each);
bool guarded_index_stats(std::int16_t key_number, isam::IndexStats& stats);
bool guarded_find(std::int16_t key_number, const std::uint8_t* key, isam::RecordPos& found);
bool guarded_add_keys(std::int16_t data_file, const std::uint8_t* record, isam::RecordPos pos, std::int16_t& code);
bool guarded_fetch(std::int16_t key_number, const std::uint8_t* key, std::uint8_t* record, std::int16_t& code);
bool guarded_delete_key(std::int16_t key_number, const std::uint8_t* key, isam::RecordPos pos, std::int16_t& code);
bool guarded_release(std::int16_t data_file, isam::RecordPos pos, std::int16_t& code);
std::int16_t fatal_code();

}  // namespace zkdb
