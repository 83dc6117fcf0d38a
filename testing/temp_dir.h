// Test fixture: a temporary host folder, removed with everything below it
// when the fixture ends, and a temporary system root for the layer.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace vek::testing {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vektest-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    path_ = made ? made : templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Sub(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes a file (parents created) and returns its host path.
  std::string Write(std::string_view rel, std::string_view contents) const {
    std::filesystem::path p = Sub(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return p.string();
  }
  std::string Read(std::string_view rel) const {
    std::ifstream in(Sub(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// A temporary system root set in VEK_SYSTEM_ROOT for the fixture's life.
class TempSystemRoot {
 public:
  TempSystemRoot() {
    const char* old = std::getenv("VEK_SYSTEM_ROOT");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    ::setenv("VEK_SYSTEM_ROOT", dir_.path().c_str(), 1);
  }
  ~TempSystemRoot() {
    if (had_old_) ::setenv("VEK_SYSTEM_ROOT", old_.c_str(), 1);
    else ::unsetenv("VEK_SYSTEM_ROOT");
  }
  const std::string& path() const { return dir_.path(); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  bool had_old_ = false;
  std::string old_;
};

// The whole contents of a host file; empty when it cannot be read.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether `text` holds `part` anywhere.
inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace vek::testing
