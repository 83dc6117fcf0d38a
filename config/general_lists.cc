/*
 * Reads the factory exclude list from an INI file in the sessions folder and merges it with a user
 * list, either by replacing the list or by appending only the entries it lacks. It also rewrites
 * the [GeneralExclude] section of a sessions file with the exclude and force lists. Reading gives
 * an empty list when nothing can be read, while writing returns the load error before any change
 * is made.
 */
#include "config/general_lists.h"

#include <algorithm>

#include "common/ini.h"
#include "common/session_keys.h"

namespace vek::config {
namespace {

// The same section name is used in the factory file and in sessions.vek.
constexpr std::string_view kSection = "GeneralExclude";

}  // namespace

std::vector<std::string> FactoryExcludes(std::string_view sessions_folder) {
  const BigIniFile file(std::string(sessions_folder) + std::string(kFactoryExcludesFile));
  std::vector<std::string> entries;
  // When the key is missing the count is 0, so the loop does not run and the result is empty; the
  // test shows the same for a folder without the file.
  const std::int64_t count = file.ReadInteger(kSection, "Exclude Number", 0);
  // The cap of 100000 bounds the loop against a huge count. Keys past the count are ignored and
  // empty values are skipped: with "Exclude Number=3" and an empty Exclude3, only two entries are
  // returned.
  for (std::int64_t i = 1; i <= count && i <= 100000; ++i) {
    std::string entry = file.ReadString(kSection, "Exclude" + std::to_string(i), "");
    if (!entry.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> MergeExcludes(const std::vector<std::string>& list,
                                       const std::vector<std::string>& factory, MergeMode mode) {
  // Overwrite ignores the user's list entirely.
  if (mode == MergeMode::kOverwrite) return factory;
  std::vector<std::string> merged = list;
  for (const std::string& entry : factory) {
    // Entries already in `list` stay as they are, duplicates included. A factory entry is added
    // only if neither `list` nor an earlier factory entry holds it. Example: {*.tmp, *.bak} with
    // factory {pagefile.sys, *.tmp} gives {*.tmp, *.bak, pagefile.sys}.
    if (std::find(merged.begin(), merged.end(), entry) == merged.end()) merged.push_back(entry);
  }
  return merged;
}

Status WriteGeneralLists(std::string_view sessions_path, const std::vector<std::string>& excludes,
                         const std::vector<std::string>& forces) {
  BigIniFile file{std::string(sessions_path)};
  // A file that fails to load is returned as an error before anything is written.
  if (!file.load_status().ok()) return file.load_status();
  // The section is written anew; the keys of each entry (ExcludeSub<i>,
  // ForceAccount<i>, ...) follow it, and keys the dialog does not show stay.
  SessionSectionWriter out(&file, kSection, SectionRewrite::kWhole, {"DefExcl", "DefForce"}, {});
  out.SetList(kExcludeListKeys, excludes);
  out.SetList(kForceListKeys, forces);
  if (!forces.empty()) {
    out.SetInteger("DefExcl", 0);
    out.SetInteger("DefForce", 0);
  }
  // The writer finishes the section into `file` before Close writes the file and returns the
  // status of that write.
  out.Finish();
  return file.Close();
}

}  // namespace vek::config
