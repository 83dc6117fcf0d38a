/*
 * Keeps name=value entries in insertion order, with names matched regardless of letter case.
 * entries_ holds the names as first written, with their values, in order; index_ maps each
 * upper-cased name to its position in entries_. Set updates an existing entry in place, so order
 * and spelling stay those of the first Set. Clear empties both containers together, keeping
 * positions and index in step.
 */
#include "engine/work_list.h"

#include <charconv>


namespace vek::engine {
namespace {
// Only ASCII a-z are upper-cased; other bytes are kept, so letters outside ASCII still differ by
// case.
std::string Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}
}  // namespace

void WorkList::Set(std::string_view name, std::string_view value) {
  std::string key = Key(name);
  auto it = index_.find(key);
  if (it != index_.end()) {
    // The first spelling stays: Set("item1","a") then Set("ITEM1","b") leaves the line "item1=b".
    entries_[it->second].second = std::string(value);
    return;
  }
  index_.emplace(std::move(key), entries_.size());
  entries_.emplace_back(std::string(name), std::string(value));
}

std::string WorkList::Get(std::string_view name) const {
  auto it = index_.find(Key(name));
  return it == index_.end() ? std::string() : entries_[it->second].second;
}

std::int64_t WorkList::GetInteger(std::string_view name, std::int64_t fallback) const {
  const std::string text = Get(name);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An empty text, "12x", " 12", "+5" and numbers outside 64 bits all give the fallback, because
  // from_chars rejects leading spaces and '+' and the whole text must be consumed.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  return value;
}

bool WorkList::Has(std::string_view name) const { return index_.count(Key(name)) != 0; }

void WorkList::Clear() {
  entries_.clear();
  index_.clear();
}

std::vector<std::string> WorkList::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(entries_.size());
  for (const auto& [name, value] : entries_) lines.push_back(name + "=" + value);
  return lines;
}

}  // namespace vek::engine
