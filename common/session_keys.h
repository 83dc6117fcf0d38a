// The keys of one session of "sessions.vek", as every program reads and
// writes them. The engine's session reader and the configuration
// application's editor both go through here, so that a key one of them does
// not know (a key of the FTP store editor, of a later version, or one the
// editor does not show) is read the same way by both and never dropped by
// a save.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini.h"

namespace vek {

// Count keys of the numbered lists of a session.
inline constexpr std::string_view kItemsNumberKey = "Items Number";
inline constexpr std::string_view kExcludeNumberKey = "Exclude Number";
inline constexpr std::string_view kForceNumberKey = "Force Number";
inline constexpr std::string_view kComputersNumberKey = "ComputersNumber";

// "Item" and 3 give "Item3".
std::string NumberedKey(std::string_view name, std::int64_t n);

// One section of a whole-file INI, read through `file`, which must outlive
// the reader. Key names are case-insensitive, as in the file.
class SessionSectionReader {
 public:
  SessionSectionReader(const BigIniFile& file, std::string_view section);

  const std::string& section() const { return section_; }
  bool Exists() const;
  std::string Text(std::string_view key, std::string_view fallback = "") const;
  bool Flag(std::string_view key, bool fallback = false) const;
  std::int64_t Integer(std::string_view key, std::int64_t fallback) const;
  // The numbered key `key`<n>.
  std::string Text(std::string_view key, std::int64_t n, std::string_view fallback = "") const;
  bool Has(std::string_view key, std::int64_t n) const;
  // A list's count, bounded by the number of keys the section has: every
  // entry needs a key of its own, so a larger count is a damaged one.
  std::int64_t Count(std::string_view count_key) const;
  // Entries 1..Count(count_key) of `entry_key`; a missing one reads as
  // `fallback`.
  std::vector<std::string> List(std::string_view count_key, std::string_view entry_key,
                                std::string_view fallback = "") const;

 private:
  const BigIniFile& file_;
  std::string section_;
  std::int64_t keys_ = 0;
};

// A list the writer shows, with the numbered keys that belong to each of its
// entries (ExcludeSub<i> and ExcludeAnyPath<i> belong to Exclude<i>).
struct ListKeys {
  std::string_view count_key;
  std::string_view entry_key;
  std::vector<std::string_view> companions;
};

// The exclude and force lists of a session and of [GeneralExclude], with
// the keys that belong to each entry.
extern const ListKeys kExcludeListKeys;
extern const ListKeys kForceListKeys;

// Rewrites one session section. What the writer sets is written in the order
// it is set; then every key the section held before that the writer neither
// set nor owns follows, with its value unchanged. A writer owns the plain
// names and the numbered families ("Item" owns "Item1", "Item2", ...) it
// shows, so that an entry it removed is not brought back; every other key
// is kept. The companions of a list's entries follow their entry when the
// list is renumbered: entry i takes the companions of the first unused old
// entry with the same text, looked for in the section itself and then in
// `companion_source` (the section the list was loaded from when the session
// had none of its own); an entry new to the list gets none.
//
// With SectionRewrite::kInPlace the section is not written anew: the keys
// set replace their values where they stand (new ones follow) and every
// other key stays, owned or not.
//
// The section is written into `file` (which the caller closes) by Finish.
enum class SectionRewrite { kWhole, kInPlace };
class SessionSectionWriter {
 public:
  SessionSectionWriter(BigIniFile* file, std::string_view section, SectionRewrite rewrite,
                       std::initializer_list<std::string_view> plain,
                       std::initializer_list<std::string_view> families);

  void Set(std::string_view key, std::string_view value);
  void SetInteger(std::string_view key, std::int64_t value) { Set(key, std::to_string(value)); }
  void SetFlag(std::string_view key, bool value) { Set(key, value ? "1" : "0"); }
  void Set(std::string_view key, std::int64_t n, std::string_view value) { Set(NumberedKey(key, n), value); }
  // Writes the count and the entries of `list`, each followed by its
  // companions as described above. The list's keys are owned.
  void SetList(const ListKeys& list, const std::vector<std::string>& entries, std::string_view companion_source = "");

  // Writes the section into the file.
  void Finish();

 private:
  struct Pair {
    std::string key, value;
  };
  bool Owned(std::string_view key) const;
  bool IsSet(std::string_view key) const;
  static std::vector<Pair> PairsOf(const BigIniFile& file, std::string_view section);

  BigIniFile* file_;
  std::string section_;
  SectionRewrite rewrite_;
  std::vector<Pair> old_;
  std::vector<Pair> new_;
  std::vector<std::string> plain_;
  std::vector<std::string> families_;
};

}  // namespace vek
