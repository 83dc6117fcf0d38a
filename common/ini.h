// The INI facility: Windows INI text ("[Section]", then "Key=Value" lines).
//
// Two styles of access:
//  - IniFile (direct access): every read and write goes to the file at once,
//    like the Windows profile functions.
//  - BigIniFile (whole-file access): loads the file once, answers from
//    memory, and writes the whole file back on Flush or Close only when
//    something changed. Look-ups are hashed, so loading, changing and saving
//    are linear in the size of the file.
//
// Both read the same format:
//  - Section and key names ignore letter case (ASCII letters only; other
//    bytes compare exactly). Blanks (space, tab) around names and values are
//    trimmed, in the file and in the names callers pass.
//  - "[Name]" starts a section; text after the first "]" is ignored. A line
//    starting with "[" but lacking "]" is taken as a section header too (the
//    rest of the line is the name) and reported as a warning.
//  - "Key=Value" splits at the first "=", so a value may hold "="; an empty
//    value is a present key. Lines starting with ";" are comments. Lines
//    without "=" and lines before the first section are not read but are
//    kept when the file is written back.
//  - The first match wins: for duplicate sections only the first one is
//    read, and within it only the first line of a duplicated key.
//  - Listings (ReadSections, ReadSection, ReadSectionValues) give each name
//    once, in file order of first appearance, with the values a read gives.
//  - Lines end in CR LF or LF; a write keeps the file's style (taken from
//    its first line end) and a new file gets CR LF. A leading UTF-8 byte
//    order mark is skipped and kept.
//  - Values are bytes (UTF-8 or not) and are read back as written, apart
//    from the blanks around them. Texts that would change the structure of
//    the file are refused with kErrorInvalidParameter instead of being
//    written: a CR, LF or NUL anywhere; "]" in a section name; "=" in a key,
//    an empty key, or a key starting with ";" or "[".
//  - No length limit is imposed: names and values longer than 255 characters
//    are kept whole (cutting them silently would lose data).
//  - A damaged line (one holding a NUL byte) is skipped; every intact line is
//    still read, and a write keeps the intact lines and drops the damaged
//    ones. Warnings name the file and the line ("<path>:<line>: ...").
//
// Every write replaces the file atomically (temporary file, then rename);
// a failed write leaves the old file whole. A missing file reads as empty; a
// missing key reads as the caller's default. A file that exists but cannot
// be read is never overwritten: writes fail with the read error.
// Files are named by Windows-form paths. Neither class is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek {

// Keys whose values are secrets ("SmtpPass" of [General], "FTPpassword" of
// an FTP session, the account "Password" a restore request carries until
// the engine has read it). A file that holds a non-empty value under one of them,
// in any section, is written for root and the administrators group only
// (mode 0660, platform::FileAccess::kAdministrators), at every write and
// whatever its mode was; other files keep their permissions (a new one gets
// new_file_mode).
inline constexpr std::string_view kSecretKeys[] = {"SmtpPass", "FTPpassword", "Password"};

// Integer values: optional blanks, an optional sign, then decimal digits or
// "0x" and hex digits, nothing else. False when the text is no such number
// or does not fit in 64 bits.
bool ParseIniInteger(std::string_view text, std::int64_t* value);

class IniFile {
 public:
  explicit IniFile(std::string windows_path);
  // new_file_mode: permissions of the file when a write creates it (0600 for
  // files holding secrets); an existing file keeps its own.
  IniFile(std::string windows_path, unsigned new_file_mode);

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Decimal (a leading "0x" is hex); the default when missing or not a number.
  std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const;
  // True when the value is a non-zero integer; the default when it is no number.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // A new key goes to the end of its section, a new section to the end of
  // the file; every other line stays as it was. Writing the value a key
  // already has leaves the file untouched.
  Status WriteString(std::string_view section, std::string_view key, std::string_view value);
  Status WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  Status WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  // Removes every section of that name with all its lines.
  Status EraseSection(std::string_view section);
  // Removes every line of that key in the section that reads.
  Status DeleteKey(std::string_view section, std::string_view key);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;                      // file order
  std::vector<std::string> ReadSection(std::string_view section) const;  // key names, file order
  // "Key=Value" lines of the section, file order.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;

  // Complaints about damaged lines of the file as it is now.
  std::vector<std::string> Check() const;

  const std::string& path() const { return path_; }

 private:
  // Reads the file; a missing file is empty text.
  Result<std::string> Load() const;
  template <typename Change>
  Status Modify(Change&& change);

  std::string path_;
  unsigned new_file_mode_ = 0644;
};

// Unchanged lines are kept as views of the loaded text; the text of a
// changed line is kept until Close, so an object meant to live long should
// be closed and opened again now and then rather than changed endlessly.
class BigIniFile {
 public:
  // Loads the file (missing: empty). When the file exists but cannot be
  // read, load_status() tells why, the contents read as empty and Flush
  // refuses to write, so the unread file is never replaced.
  explicit BigIniFile(std::string windows_path);
  BigIniFile(std::string windows_path, unsigned new_file_mode);
  // Load::kOnFirstUse reads the file only when it is first read, changed
  // or asked for its load status: a file that is opened for changes that
  // may not come (a folder's index in a run that finds nothing changed) is
  // never read. Closing a file never used writes nothing.
  enum class Load { kNow, kOnFirstUse };
  BigIniFile(std::string windows_path, Load when);
  ~BigIniFile();  // does not write: call Close
  BigIniFile(BigIniFile&&) noexcept;
  BigIniFile& operator=(BigIniFile&&) noexcept;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const;
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // Changes in memory only. The Status is an error only for texts the
  // format cannot hold (see above) and after Close; setting a value the key
  // already has, erasing a missing section or deleting a missing key change
  // nothing and leave the file clean.
  Status WriteString(std::string_view section, std::string_view key, std::string_view value);
  Status WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  Status WriteBool(std::string_view section, std::string_view key, bool value);
  Status EraseSection(std::string_view section);
  Status DeleteKey(std::string_view section, std::string_view key);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;
  std::vector<std::string> ReadSectionValues(std::string_view section) const;

  bool dirty() const;
  // Writes the whole file back (atomically) when something changed. On
  // failure the changes stay in memory and the object stays dirty.
  Status Flush();
  // Flush, then forget the contents, also when the write failed (the Status
  // tells): later reads give defaults and later changes are refused
  // (kErrorInvalidHandle).
  Status Close();
  // Close for a caller that writes the file itself, later or on another
  // thread: what Close would write (the whole text, to be given to
  // platform::WriteFileAtomic with this path and mode), or nothing when
  // there is nothing to write (clean, or the file could not be read). The
  // object is closed as by Close.
  struct PendingWrite {
    std::string path;
    std::string text;
    unsigned mode = 0644;
    // The file held contents when it was read: the write replaces them.
    bool replaces_contents = false;
  };
  std::optional<PendingWrite> CloseForWrite();

  // Complaints about lines that could not be read ("<path>:<line>: ..."),
  // from the load; the readable values are kept.
  const std::vector<std::string>& warnings() const;
  const Status& load_status() const;
  const std::string& path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vek
