/*
 * Reads and writes sections of session settings in a BigIniFile. SessionSectionReader wraps one
 * section and, at construction, counts its keys, which then caps every stored count.
 * SessionSectionWriter records the section's old key/value pairs at construction and collects new
 * values through Set and SetList; Finish must come last. Finish writes the new values in place, or
 * erases the section and writes the new values followed by the old pairs that are neither owned
 * (plain keys and numbered families named to the writer) nor set again.
 */
#include "common/session_keys.h"

#include <algorithm>

#include "platform/text.h"

namespace vek {

// Example: NumberedKey("Item", 12) gives "Item12".
std::string NumberedKey(std::string_view name, std::int64_t n) { return std::string(name) + std::to_string(n); }

// keys_ is counted once here, so later changes to the file do not affect Count.
SessionSectionReader::SessionSectionReader(const BigIniFile& file, std::string_view section)
    : file_(file), section_(section), keys_(static_cast<std::int64_t>(file.ReadSection(section_).size())) {}

bool SessionSectionReader::Exists() const { return file_.SectionExists(section_); }

std::string SessionSectionReader::Text(std::string_view key, std::string_view fallback) const {
  return file_.ReadString(section_, key, fallback);
}
bool SessionSectionReader::Flag(std::string_view key, bool fallback) const {
  return file_.ReadBool(section_, key, fallback);
}
std::int64_t SessionSectionReader::Integer(std::string_view key, std::int64_t fallback) const {
  return file_.ReadInteger(section_, key, fallback);
}
std::string SessionSectionReader::Text(std::string_view key, std::int64_t n, std::string_view fallback) const {
  return file_.ReadString(section_, NumberedKey(key, n), fallback);
}
bool SessionSectionReader::Has(std::string_view key, std::int64_t n) const {
  return file_.ValueExists(section_, NumberedKey(key, n));
}
std::int64_t SessionSectionReader::Count(std::string_view count_key) const {
  // A stored count is capped at the number of keys in the section: 1000 in a five-key section
  // gives 5, and -2 gives 0. This keeps List from looping over a count the section cannot hold.
  return std::clamp<std::int64_t>(file_.ReadInteger(section_, count_key, 0), 0, keys_);
}
std::vector<std::string> SessionSectionReader::List(std::string_view count_key, std::string_view entry_key,
                                                    std::string_view fallback) const {
  std::vector<std::string> list;
  const std::int64_t count = Count(count_key);
  // Entries are numbered from 1, and a missing entry yields the fallback, so the list always has
  // Count elements.
  for (std::int64_t i = 1; i <= count; ++i) list.push_back(Text(entry_key, i, fallback));
  return list;
}

namespace {

// The family of a numbered key ("Item" for "Item12"); empty for a plain key.
std::string_view FamilyOf(std::string_view key) {
  size_t end = key.size();
  while (end > 0 && key[end - 1] >= '0' && key[end - 1] <= '9') --end;
  // Example: "Item12" gives "Item" and "Item" gives "". For an all-digit key such as "12", end
  // reaches 0 and the result is also empty, so such a key belongs to no family.
  return end == key.size() ? std::string_view() : key.substr(0, end);
}

}  // namespace

SessionSectionWriter::SessionSectionWriter(BigIniFile* file, std::string_view section, SectionRewrite rewrite,
                                           std::initializer_list<std::string_view> plain,
                                           std::initializer_list<std::string_view> families)
    : file_(file), section_(section), rewrite_(rewrite), old_(PairsOf(*file, section)) {
  for (std::string_view p : plain) plain_.emplace_back(p);
  for (std::string_view f : families) families_.emplace_back(f);
}

std::vector<SessionSectionWriter::Pair> SessionSectionWriter::PairsOf(const BigIniFile& file,
                                                                    std::string_view section) {
  std::vector<Pair> pairs;
  // An empty section name gives no pairs.
  if (section.empty()) return pairs;
  for (const std::string& line : file.ReadSectionValues(section)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key ends at the first "=", so a value may itself contain "="; lines without "=" are
    // skipped.
    pairs.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return pairs;
}

bool SessionSectionWriter::Owned(std::string_view key) const {
  auto same = [](std::string_view a) { return [a](const std::string& b) { return EqualsIgnoreCase(a, b); }; };
  if (std::any_of(plain_.begin(), plain_.end(), same(key))) return true;
  const std::string_view family = FamilyOf(key);
  // Numbered keys are owned through their family, compared without regard to letter case, so both
  // "Item3" and "ITEM3" are owned when "Item" is a family.
  return !family.empty() && std::any_of(families_.begin(), families_.end(), same(family));
}

bool SessionSectionWriter::IsSet(std::string_view key) const {
  return std::any_of(new_.begin(), new_.end(), [&](const Pair& p) { return EqualsIgnoreCase(p.key, key); });
}

// Keys compare without regard to letter case; setting a key again replaces its value but keeps its
// first position.
void SessionSectionWriter::Set(std::string_view key, std::string_view value) {
  for (Pair& p : new_) {
    if (EqualsIgnoreCase(p.key, key)) {
      p.value = std::string(value);
      return;
    }
  }
  new_.push_back({std::string(key), std::string(value)});
}

void SessionSectionWriter::SetList(const ListKeys& list, const std::vector<std::string>& entries,
                                   std::string_view companion_source) {
  // The list keys become owned, so in rewrite mode Finish drops every old entry the new list does
  // not write again.
  families_.emplace_back(list.entry_key);
  for (std::string_view c : list.companions) families_.emplace_back(c);
  plain_.emplace_back(list.count_key);

  // The old entries, numbered as they were, of the section and of the source.
  struct Source {
    std::vector<Pair> pairs;
    std::vector<std::int64_t> numbers;  // of entries not yet taken
  };
  std::vector<Source> sources;
  // A companion source equal to the section itself (ignoring case) is not scanned a second time.
  const bool other_source = !companion_source.empty() && !EqualsIgnoreCase(companion_source, section_);
  // Taken by value so that each list of pairs can be moved into its Source.
  for (std::vector<Pair> pairs : {old_, other_source ? PairsOf(*file_, companion_source) : std::vector<Pair>()}) {
    Source source{std::move(pairs), {}};
    for (const Pair& p : source.pairs) {
      std::int64_t number = 0;
      // Keeps only keys made of entry_key followed by digits, and then parses the number after it.
      if (!EqualsIgnoreCase(FamilyOf(p.key), list.entry_key)) continue;
      if (ParseIniInteger(std::string_view(p.key).substr(list.entry_key.size()), &number)) {
        source.numbers.push_back(number);
      }
    }
    sources.push_back(std::move(source));
  }
  auto value_of = [](const Source& s, std::string_view key) -> const std::string* {
    for (const Pair& p : s.pairs) {
      if (EqualsIgnoreCase(p.key, key)) return &p.value;
    }
    return nullptr;
  };

  SetInteger(list.count_key, static_cast<std::int64_t>(entries.size()));
  for (size_t k = 0; k < entries.size(); ++k) {
    const std::int64_t i = static_cast<std::int64_t>(k) + 1;
    Set(list.entry_key, i, entries[k]);
    for (Source& s : sources) {
      // Finds the first old entry not yet taken whose text equals the new entry. Example: old
      // Exclude1=a, Exclude2=b and ExcludeSub2=1, with new entries {b}, give Exclude1=b and
      // ExcludeSub1=1.
      auto match = std::find_if(s.numbers.begin(), s.numbers.end(), [&](std::int64_t j) {
        const std::string* text = value_of(s, NumberedKey(list.entry_key, j));
        return text != nullptr && *text == entries[k];
      });
      if (match == s.numbers.end()) continue;
      for (std::string_view companion : list.companions) {
        // A companion that has no old value stays unset.
        if (const std::string* value = value_of(s, NumberedKey(companion, *match))) Set(companion, i, *value);
      }
      // An old entry is taken at most once, so duplicate new texts map to different old numbers,
      // and the section's own entries are searched before the source's.
      s.numbers.erase(match);
      break;
    }
  }
}

// Each list has a count key, an entry key and the companions renumbered with it.
const ListKeys kExcludeListKeys{kExcludeNumberKey, "Exclude", {"ExcludeSub", "ExcludeAnyPath"}};
const ListKeys kForceListKeys{kForceNumberKey, "Force", {"ForceSub", "ForceAnyPath", "ForceAccount"}};

void SessionSectionWriter::Finish() {
  if (rewrite_ == SectionRewrite::kInPlace) {
    // In place, only the new values are written; every other key, including old list entries
    // numbered beyond the new count, stays untouched.
    for (const Pair& p : new_) file_->WriteString(section_, p.key, p.value);
    return;
  }
  std::vector<Pair> kept;
  for (const Pair& p : old_) {
    if (!Owned(p.key) && !IsSet(p.key)) kept.push_back(p);
  }
  file_->EraseSection(section_);
  for (const Pair& p : new_) file_->WriteString(section_, p.key, p.value);
  // Kept old pairs go after all new values, in their old order.
  for (const Pair& p : kept) file_->WriteString(section_, p.key, p.value);
}

}  // namespace vek
