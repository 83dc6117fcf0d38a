// The general exclude and force lists ([GeneralExclude] of sessions.vek)
// as the "Default Exclude/Force" dialog edits them, and the factory list
// of DefExculde.vek it can load.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace vek::config {

inline constexpr std::string_view kFactoryExcludesFile = "DefExculde.vek";
inline constexpr std::string_view kMsgOverwriteExcludes =
    "Do you want to overwrite the exclude list?\nClick \"Yes\" to overwrite, \"No\" to add to the existing list and "
    "\"Cancel\" to abort.";

// The factory exclude list: DefExculde.vek of the sessions folder,
// [GeneralExclude] "Exclude Number" and Exclude<i>.
std::vector<std::string> FactoryExcludes(std::string_view sessions_folder);

enum class MergeMode { kOverwrite, kAdd };
// kOverwrite: the factory list; kAdd: the list followed by the factory
// entries it does not hold yet.
std::vector<std::string> MergeExcludes(const std::vector<std::string>& list,
                                       const std::vector<std::string>& factory, MergeMode mode);

// "&Close": [GeneralExclude] rewritten as "Exclude Number", Exclude<i>,
// "Force Number", Force<i>, and "DefExcl" = 0, "DefForce" = 0 when the
// force list is not empty. The keys that belong to an entry (ExcludeSub<i>,
// ExcludeAnyPath<i>, ForceSub<i>, ...) follow it when the list is
// renumbered, and keys the dialog does not show are kept. One atomic write.
Status WriteGeneralLists(std::string_view sessions_path, const std::vector<std::string>& excludes,
                         const std::vector<std::string>& forces);

}  // namespace vek::config
