// What every fuzz target shares: a scratch directory of its own as the
// current directory (in /dev/shm when there is one, so that the files each
// input is written to cost no disk), and an input cut into the files it
// stands for.
//
// An input for n files is: n - 1 little-endian 16-bit lengths, then the
// files' bytes one after another; the last file takes whatever is left. A
// length larger than what is left takes what is left.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

namespace fuzz {

inline std::string& scratch_directory() {
  static std::string path;
  return path;
}

// Makes a fresh directory and changes into it, to be removed when the process
// ends normally; the process ends when that cannot be done, as no input could
// be tried.
inline void enter_scratch_directory(const char* target) {
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string tmpl = std::string(base) + "/" + target + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr || ::chdir(tmpl.c_str()) != 0) {
    std::perror("fuzz scratch directory");
    std::exit(1);
  }
  scratch_directory() = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratch_directory(), ec);
  });
}

template <std::size_t N>
std::array<std::span<const std::uint8_t>, N> split_input(const std::uint8_t* data, std::size_t size) {
  std::array<std::span<const std::uint8_t>, N> parts{};
  std::size_t at = 0;
  std::array<std::size_t, N> length{};
  for (std::size_t i = 0; i + 1 < N; ++i) {
    length[i] = at + 2 <= size ? (data[at] | data[at + 1] << 8) : 0;
    at = at + 2 <= size ? at + 2 : size;
  }
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t left = size - at;
    std::size_t n = i + 1 < N ? (length[i] < left ? length[i] : left) : left;
    parts[i] = std::span<const std::uint8_t>(data + at, n);
    at += n;
  }
  return parts;
}

// Replaces the file `name` in the current directory by `bytes`.
inline void write_file(const char* name, std::span<const std::uint8_t> bytes) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(name);
    std::abort();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace fuzz
