// Mask rules shared by the engine, the configuration application and the FTP
// store editor: the named masks of "masks.vek" (TMaskManage), the wildcard
// match that picks the files of an item's folder, the exclude test, and the
// copy-back of a missing settings file from the backup store (TAutoRecovery).
//
// Paths here are Windows-form texts ("C:\Data\x.txt"); files are reached
// through the platform layer only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini.h"

namespace vek {

// ---------------------------------------------------------------------------
// Matching (pure functions).

// The item wildcard match: does the file name `name` match the item pattern
// `pattern`? A text without "." gets one appended first, so "*.*" also takes
// names without an extension and a pattern without a dot takes only such
// names. "*" and "?" are wildcards on both sides (a name holding "?" matches
// any character at that place). ASCII letters compare without case. Any
// length is accepted; the work is bounded by |pattern| x |name|.
bool NameMatch(std::string_view pattern, std::string_view name);

// The file-mask rule of the exclude list: the whole name must match; "*" is
// any run of characters, "?" exactly one, "[...]" one character of a set of
// single characters and ranges ("a-z"), a leading "!" negating the set.
// Letters compare without case; no dot is added (so "*.*" does not take a
// name without a dot). An unclosed "[" is taken as a literal character.
bool FileMaskMatch(std::string_view mask, std::string_view name);

// The folder match of the exclude test: does the folder `dir` (with its
// trailing "\") fall under the folder pattern `pattern`? An empty pattern
// takes every folder; a pattern without "*" takes exactly that folder
// (ignoring case); "C:\Temp\*\" takes C:\Temp\ and every folder below it.
bool FolderMatch(std::string_view dir, std::string_view pattern);

// Splits a path after its last "\": {"C:\Data\", "x.txt"}. A path without
// "\" has an empty folder part.
struct PathParts {
  std::string folder;  // up to and including the last "\"
  std::string name;
};
PathParts SplitAtLastBackslash(std::string_view path);

// The exclude list of a session, compiled once and tested for every file.
class ExcludeList {
 public:
  ExcludeList() = default;
  explicit ExcludeList(std::vector<std::string> entries);

  // Reads "Exclude Number" and Exclude<i> through `value_of` (a work-list
  // look-up returning "" for an absent name). A count that is missing, not a
  // number or not positive gives an empty list. ExcludeSub<i> plays no part.
  static ExcludeList FromWorkList(const std::function<std::string(std::string_view)>& value_of);

  // True when an entry's folder part takes the file's folder and its name
  // part takes the file's name.
  bool Excludes(std::string_view file_path) const;

  bool empty() const { return entries_.empty(); }

 private:
  std::vector<PathParts> entries_;
};

// ---------------------------------------------------------------------------
// Copy-back of a missing settings file from the backup store.

struct AutoRecoveryPlaces {
  std::string sessions_folder;  // Windows form, with a trailing "\"
  std::string host_label;       // first folder level of local sources in the store
  // Backup drive letter used when sessions.vek has no [General] "BackupDrive"
  // (the engine's default is 'c', the configuration application's 'e').
  char default_backup_drive = 'c';
};

class TAutoRecovery {
 public:
  explicit TAutoRecovery(AutoRecoveryPlaces places);

  // Restores sessions folder + `file_name` from the store: first its copy in
  // the Current tree, else the newest History copy listed by the sessions
  // folder's index. Copies are made only when sessions.vek [General]
  // "UseAutoRecovery" is true. Returns the store path the file was copied
  // from, or "" when nothing was copied. An existing target is replaced only
  // by a successful copy, never deleted beforehand.
  std::string RestoreMissingFile(std::string_view file_name) const;

 private:
  bool CopyOver(const std::string& from, const std::string& to) const;
  AutoRecoveryPlaces places_;
};

// ---------------------------------------------------------------------------
// The mask file "sessions\masks.vek" below the program folder.

// Whether a missing mask file is first copied back from the store (the engine
// and the configuration application) or opened as it is (the FTP editor).
enum class MaskFileRecovery { kCopyBack, kNone };

class TMaskManage {
 public:
  // Opens program_folder + "\sessions\masks.vek" (program_folder without a
  // trailing "\"). When the file is missing and `recovery` is kCopyBack, it
  // is first copied back from the store. An absent file opens empty.
  TMaskManage(std::string_view program_folder, MaskFileRecovery recovery,
              const AutoRecoveryPlaces& places);
  // Clears the lock and writes the file back.
  ~TMaskManage();
  TMaskManage(const TMaskManage&) = delete;
  TMaskManage& operator=(const TMaskManage&) = delete;

  // Named masks: every section except [Default]; names ignore letter case.
  bool MaskExists(std::string_view name) const;
  // The index-th mask name (from 0) in file order; "" when out of range.
  std::string MaskName(int index) const;
  std::string Description(std::string_view name) const;
  void SetDescription(std::string_view name, std::string_view text);

  // Appends item0..item<ItemsCount-1> to `patterns`, in that order; a
  // missing item<k> appends "" and the list goes on (up to the highest k
  // the section holds). Returns false, appending nothing, when the mask
  // file could not be read.
  bool Patterns(std::string_view name, std::vector<std::string>* patterns) const;
  // Adds a pattern at the end (not refused by the lock).
  bool AddPattern(std::string_view name, std::string_view pattern);

  // Changes refused (false, nothing changed) while the file is locked. Each
  // sets the lock and writes the file, makes its change, then clears the
  // lock and writes the file again, so another program sees the lock.
  bool RemovePattern(std::string_view name, std::string_view pattern);
  bool Rename(std::string_view old_name, std::string_view new_name, std::string_view description);
  bool Copy(std::string_view old_name, std::string_view new_name, std::string_view description);
  bool Delete(std::string_view name);

  // [Default] "Lock", as this instance or any other writer last left it.
  bool Locked() const;

  const std::string& path() const { return path_; }

 private:
  void SetLock(bool on);
  void WritePatterns(std::string_view name, std::string_view description,
                     const std::vector<std::string>& patterns);

  std::string path_;
  BigIniFile file_;
};

}  // namespace vek
