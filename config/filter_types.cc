/*
 * Builds the stored form of a filter type name and the two delete questions as plain strings.
 */
#include "config/filter_types.h"

namespace vek::config {

std::string FilterTypeName(std::string_view typed) {
  // Only one leading "-=" and one trailing "=-" are stripped. "-=-=Pics=-=-" keeps its inner
  // markers and comes back the same, and "-==-" leaves nothing, so it gives an empty name.
  if (typed.starts_with("-=")) typed.remove_prefix(2);
  if (typed.ends_with("=-")) typed.remove_suffix(2);
  if (typed.empty()) return {};
  return "-=" + std::string(typed) + "=-";
}

std::string DeleteTypeQuestion(std::string_view type) {
  return "Are you sure you want to delete group " + std::string(type) + "?";
}

std::string DeleteMaskQuestion(std::string_view mask, std::string_view type) {
  return "Are you sure you want to delete item " + std::string(mask) + " from group " + std::string(type) + "?";
}

}  // namespace vek::config
