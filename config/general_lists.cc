#include "config/general_lists.h"

#include <algorithm>

#include "common/ini.h"

namespace vek::config {
namespace {

constexpr std::string_view kSection = "GeneralExclude";

void WriteList(BigIniFile* file, std::string_view count_key, std::string_view key,
               const std::vector<std::string>& entries) {
  file->WriteInteger(kSection, count_key, static_cast<std::int64_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    file->WriteString(kSection, std::string(key) + std::to_string(i + 1), entries[i]);
  }
}

}  // namespace

std::vector<std::string> FactoryExcludes(std::string_view sessions_folder) {
  const BigIniFile file(std::string(sessions_folder) + std::string(kFactoryExcludesFile));
  std::vector<std::string> entries;
  const std::int64_t count = file.ReadInteger(kSection, "Exclude Number", 0);
  for (std::int64_t i = 1; i <= count && i <= 100000; ++i) {
    std::string entry = file.ReadString(kSection, "Exclude" + std::to_string(i), "");
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> MergeExcludes(const std::vector<std::string>& list,
                                       const std::vector<std::string>& factory, MergeMode mode) {
  if (mode == MergeMode::kOverwrite) return factory;
  std::vector<std::string> merged = list;
  for (const std::string& entry : factory) {
    if (std::find(merged.begin(), merged.end(), entry) == merged.end()) merged.push_back(entry);
  }
  return merged;
}

Status WriteGeneralLists(std::string_view sessions_path, const std::vector<std::string>& excludes,
                         const std::vector<std::string>& forces) {
  BigIniFile file{std::string(sessions_path)};
  if (!file.load_status().ok()) return file.load_status();
  file.EraseSection(kSection);
  WriteList(&file, "Exclude Number", "Exclude", excludes);
  WriteList(&file, "Force Number", "Force", forces);
  if (!forces.empty()) {
    file.WriteInteger(kSection, "DefExcl", 0);
    file.WriteInteger(kSection, "DefForce", 0);
  }
  return file.Close();
}

}  // namespace vek::config
