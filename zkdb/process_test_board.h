// What zkdb's process tests share: a Wildcat! directory with a board of
// numbered users, the door's database zkbuild makes of it, and the bytes of
// the records and CSV text the programs leave.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/bbs_writer.h"
#include "tools/process_test_support.h"

namespace zkdb_test {

namespace fs = std::filesystem;
using bbs_writer::User;
using Outcome = testing_support::ProcessOutputs;
using testing_support::read_host_file;
using testing_support::write_host_file;

// A program run to its end, standard input from /dev/null.
inline Outcome run(const std::string& program, const std::vector<std::string>& args = {},
                   const testing_support::Env& env = {}) {
  return testing_support::run_process_with_stderr(program, args, env);
}
inline Outcome zkdb(const std::vector<std::string>& args) { return run(ZKDB_PATH, args); }

#ifdef ZKDB_FAULTS_PATH
// The count of host calls of each kind a run of zkdb's test build made, by
// kind (ZK_FAULT_COUNTS); the run must end with 0.
inline std::map<std::string, long> call_counts(const std::vector<std::string>& args, const testing_support::Env& env = {}) {
  const std::string counts = (fs::current_path() / "zk-fault-counts").string();
  testing_support::Env with = env;
  with.emplace_back("ZK_FAULT_COUNTS", counts);
  EXPECT_EQ(run(ZKDB_FAULTS_PATH, args, with).status, 0);
  std::map<std::string, long> by_kind;
  std::istringstream in(read_host_file(counts));
  std::string kind;
  long n = 0;
  while (in >> kind >> n) by_kind[kind] = n;
  fs::remove(counts);
  return by_kind;
}
#endif

constexpr std::size_t first_slot = 174;  // the header area of 58-byte records
constexpr std::size_t record_length = 58;
constexpr std::size_t reserved_offset = 54;
constexpr std::uint16_t bbs_record_size = 108;

// Users 0, 1, ...: "CALLER 0000007", first number 200-555-0007, second 200-666-0007.
inline User numbered_user(int i) {
  char name[32], p1[32], p2[32];
  std::snprintf(name, sizeof name, "CALLER %07d", i);
  std::snprintf(p1, sizeof p1, "%03d-555-%04d", 200 + i / 10000, i % 10000);
  std::snprintf(p2, sizeof p2, "%03d-666-%04d", 200 + i / 10000, i % 10000);
  return {name, p1, p2};
}

inline std::vector<User> numbered(int first, int count) {
  std::vector<User> users;
  for (int i = first; i < first + count; ++i) users.push_back(numbered_user(i));
  return users;
}

// MAKEWILD.DAT naming DATA\, and DATA/ALLUSERS.DAT of `users`.
inline bool make_board(const std::vector<User>& users) {
  fs::create_directories("DATA");
  return bbs_writer::write_bytes("MAKEWILD.DAT", bbs_writer::makewild_bytes("TEST BBS", "DATA\\")) &&
         bbs_writer::write_allusers("DATA/ALLUSERS.DAT", bbs_record_size, users);
}

// The records of a data file by position: slots not marked free and not all
// zeros (space reserved ahead of need that a killed run left).
inline std::map<std::size_t, std::string> live_records(const std::string& dat) {
  std::map<std::size_t, std::string> live;
  for (std::size_t at = first_slot; at + record_length <= dat.size(); at += record_length)
    if (static_cast<std::uint8_t>(dat[at]) != 0xFF && dat.find_first_not_of('\0', at) < at + record_length)
      live[at] = dat.substr(at, record_length);
  return live;
}

// The live records alone, sorted.
inline std::vector<std::string> record_bytes(const std::string& dat) {
  std::vector<std::string> all;
  for (const auto& [pos, record] : live_records(dat)) all.push_back(record);
  std::sort(all.begin(), all.end());
  return all;
}

// Nonzero `reserved` values in every live record, as the door writes them.
inline void set_reserved_values(const fs::path& dat) {
  std::string bytes = read_host_file(dat);
  std::uint32_t v = 7;
  for (const auto& [pos, record] : live_records(bytes)) {
    v = v * 2654435761u + 1;
    for (int i = 0; i < 4; ++i) bytes[pos + reserved_offset + i] = static_cast<char>(v >> (8 * i));
  }
  write_host_file(dat, bytes);
}

// A minimal RFC 4180 reader: the rows of `text`, CR LF between records.
inline std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += text[++i];
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  rows.pop_back();  // after the last CR LF
  return rows;
}

// The files under the current directory that differ from `before`
// (files_under), made or removed included, by name: empty when none.
inline std::string changed_files(const std::map<std::string, std::string>& before) {
  const auto now = testing_support::files_under();
  std::string names;
  for (const auto& [name, bytes] : now)
    if (auto it = before.find(name); it == before.end() || it->second != bytes) names += name + " ";
  for (const auto& [name, bytes] : before)
    if (now.count(name) == 0) names += name + " ";
  return names;
}

inline std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace zkdb_test
