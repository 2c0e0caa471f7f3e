// The tests' scratch folder: a fresh directory made for one test (or one
// fixture) and removed with everything in it when the owner ends, however
// it ends. Every test that needs files of its own takes one of these rather
// than making a folder by hand. Also the native code a call raises, which
// the tests of every layer ask.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/exception.h"

namespace zid::test {

class TempDir {
 public:
  // Where the folder is made: the system's temporary directory, or a memory
  // file system where the machine has one (for tests that make thousands of
  // files and flush them, where the disk would only add time).
  enum class Where { kTemporary, kMemoryWhereThereIsOne };

  explicit TempDir(std::string_view prefix = "zidtest", Where where = Where::kTemporary) {
    std::string pattern = (Base(where) / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Leaves the folder on the disk when this ends (to look at it by hand).
  void Keep() { path_.clear(); }

 private:
  static std::filesystem::path Base(Where where) {
    std::error_code ec;
    if (where == Where::kMemoryWhereThereIsOne && std::filesystem::is_directory("/dev/shm", ec) &&
        ::access("/dev/shm", W_OK) == 0)
      return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  std::filesystem::path path_;
};

// The native code of the EZIDException the call raises (0 when none).
template <typename F>
int NativeCodeOf(F&& call) {
  try {
    call();
  } catch (const EZIDException& e) {
    return e.NativeCode();
  }
  return 0;
}

}  // namespace zid::test
