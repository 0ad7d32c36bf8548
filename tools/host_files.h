// The tests' way to read and write whole files on the host, past the DOS
// file services: what a run left, and the damage a test makes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

// The bytes of a file (none when it cannot be read), as a string or a vector
// of any byte type.
template <typename Bytes = std::string>
Bytes read_host_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's bytes, making it when missing.
template <typename Bytes>
void write_host_file(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size() * sizeof(*bytes.data())));
}

}  // namespace testing_support
