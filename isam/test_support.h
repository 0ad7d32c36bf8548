// Shared fixtures of the keyed file manager's tests: the builder's two file
// definitions, user records, raw file bytes, and a child process in which a
// fatal stop can be watched.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "platform/dos/dos_file.h"
#include "tools/host_files.h"

namespace isam_test {

inline const isam::KeySegmentDef name_segment[] = {{0, 26, 0}};
inline const isam::KeySegmentDef phone1_segment[] = {{26, 14, 0}};
inline const isam::KeySegmentDef phone2_segment[] = {{40, 14, 0}};
inline const isam::IsamIndexDef user_indexes[3] = {
    {26, 0, 0, 1, ' ', 1, name_segment, "name"},
    {14, 0, 0, 1, ' ', 1, phone1_segment, "phone1"},
    {14, 0, 0, 1, ' ', 1, phone2_segment, "phone2"},
};

inline isam::IsamFileDef dummylok_def() {
  return {"dummylok", 0, 128, 0, 3, 0, 0, 0, nullptr, "delflag", "delflag", -1};
}
inline isam::IsamFileDef user_file_def() {
  return {"zkuser", 1, 58, 512, 2, 3, 512, 2, user_indexes, "attachment", "fill", -1};
}

constexpr std::int16_t user_file = 1;
constexpr std::int16_t name_key = 2;
constexpr std::int16_t phone1_key = 3;
constexpr std::int16_t phone2_key = 4;

using UserRecord = std::array<std::uint8_t, 58>;

// A record as the builder fills it: "%-25s", "%-13s", "%-13s", each with its NUL.
inline UserRecord make_user(const std::string& name, const std::string& phone1, const std::string& phone2) {
  UserRecord r{};
  std::snprintf(reinterpret_cast<char*>(r.data()), 26, "%-25s", name.c_str());
  std::snprintf(reinterpret_cast<char*>(r.data() + 26), 14, "%-13s", phone1.c_str());
  std::snprintf(reinterpret_cast<char*>(r.data() + 40), 14, "%-13s", phone2.c_str());
  return r;
}

inline std::vector<std::uint8_t> file_bytes(const std::string& name) {
  return testing_support::read_host_file<std::vector<std::uint8_t>>(name);
}

// The size of a file as the file services hold it: while the file is open,
// disk space reserved beyond its end is not part of it.
inline long long held_size(const std::string& name) {
  dos::Handle h = dos::open_file(name);
  long long size = dos::file_size(h);
  dos::close_file(h);
  return size;
}

inline void write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  testing_support::write_host_file(name, bytes);
}

inline std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

struct ChildResult {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string output;    // what it wrote to standard output
};

// Runs `body` in a forked child with standard output captured; the child
// ends through `body` or with status 0 when `body` returns.
template <typename Body>
ChildResult run_in_child(Body body) {
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildResult result;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

inline std::string fatal_text(int code) { return "\nISAM fatal error #" + std::to_string(code) + "."; }

}  // namespace isam_test
