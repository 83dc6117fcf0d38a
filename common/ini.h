// The INI facility: Windows INI text ("[Section]", then "Key=Value" lines).
//
// Two styles of access:
//  - IniFile (direct access): every read and write goes to the file at once,
//    like the Windows profile functions: section and key names ignore letter
//    case, the first match wins, blanks around names and values are trimmed.
//  - BigIniFile (whole-file access): loads the file once, answers from
//    memory, and writes the whole file back on Close only when something
//    changed. Look-ups are hashed.
// Every write replaces the file atomically. A missing file reads empty; a
// missing key reads as the caller's default. Values are bytes: what is
// written is read back unchanged. Files are named by Windows-form paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek {

class IniFile {
 public:
  explicit IniFile(std::string windows_path);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Decimal (a leading "0x" is hex); the default when missing or not a number.
  std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const;
  // True when the value is a non-zero integer.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  Status WriteString(std::string_view section, std::string_view key, std::string_view value);
  Status WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  Status WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  Status EraseSection(std::string_view section);
  Status DeleteKey(std::string_view section, std::string_view key);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;                      // file order
  std::vector<std::string> ReadSection(std::string_view section) const;  // key names, file order
  // "Key=Value" lines of the section, file order.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class BigIniFile {
 public:
  // Loads the file (missing: empty).
  explicit BigIniFile(std::string windows_path);
  ~BigIniFile();  // does not write: call Close
  BigIniFile(BigIniFile&&) noexcept;
  BigIniFile& operator=(BigIniFile&&) noexcept;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const;
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;
  std::vector<std::string> ReadSectionValues(std::string_view section) const;

  bool dirty() const;
  // Writes the whole file back (atomically) when something changed.
  Status Flush();
  // Flush, then forget the contents.
  Status Close();

  // Complaints about lines that could not be read ("<path>:<line>: ..."),
  // from the load; the readable values are kept.
  const std::vector<std::string>& warnings() const;
  const std::string& path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vek
