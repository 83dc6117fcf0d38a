// The work list: the engine's in-memory list of name=value entries into which
// a session is normalised by the session reader and which the backup pass
// consumes. Names ignore letter case; an absent name reads as "".
//
// Entries after a session read, for the merged item numbers q = 1..Items Number:
//   Item<q>, ItemForce<q> ("Yes" for force entries, "No" for items), Sub<q>,
//   Account<q>, Keep<q> (items only; "" keeps every version, absent none),
//   NotUpdate<q>, HiddenFiles<q>, RemoveArchive<q>, NotAccess<q>,
//   BeforeDate<q>, AfterDate<q> (a date-time text in the system's short date
//   and time format, or ""), SizeMin<q>, SizeMax<q>
//   (size texts as in the session, read with ParseSizeText; present only
//   when the item sets one),
//   FtpDate<q>, FtpSize<q>;
// and "Exclude Number", Exclude<i>, ExcludeSub<i>, "Force Number", "Items Number".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>


namespace vek::engine {

class WorkList {
 public:
  // Sets the value of `name`, adding the entry at the end when it is new.
  void Set(std::string_view name, std::string_view value);
  void SetInteger(std::string_view name, std::int64_t value) { Set(name, std::to_string(value)); }
  // The value, or "" when absent.
  std::string Get(std::string_view name) const;
  // The value as a decimal number, or `fallback` when absent or not a number.
  std::int64_t GetInteger(std::string_view name, std::int64_t fallback) const;
  bool Has(std::string_view name) const;
  void Clear();

  // Entries in the order they were added.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  // "Name=Value" lines, in order (for logs and tests).
  std::vector<std::string> Lines() const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, size_t> index_;  // upper-cased name -> entry
};

}  // namespace vek::engine
