// A scratch directory for tests that work on real files; the test runs with
// it as the current directory and it is removed afterwards.
#pragma once

#include <filesystem>
#include <stdlib.h>

#include <string>

namespace testing_support {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

inline ScratchDir::ScratchDir() {
  previous_ = std::filesystem::current_path();
  std::string tmpl = (std::filesystem::temp_directory_path() / "zk-test-XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data());
  std::filesystem::current_path(path_);
}

inline ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testing_support
