#pragma once

// Points HOME at a fresh temporary folder for the life of the object, so every test gets its
// own data folder; the folder is removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace veltrano::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrano-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    path_ = made ? made : pattern;
    if (const char* old = std::getenv("HOME")) old_home_ = old, had_home_ = true;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (had_home_) ::setenv("HOME", old_home_.c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }
  std::string data_dir() const { return path_ + "/.veltrano"; }

 private:
  std::string path_;
  std::string old_home_;
  bool had_home_ = false;
};

}  // namespace veltrano::testing
