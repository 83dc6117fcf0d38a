// The filter manager's rules over the mask types of masks.vek (kept by
// TMaskManage): type names and messages.
#pragma once

#include <string>
#include <string_view>

namespace vek::config {

inline constexpr std::string_view kMsgEmptyString = "You cannot add empty string!";
inline constexpr std::string_view kMsgSelectType = "Select item from Type List";
inline constexpr std::string_view kMsgCannotUpdate = "Cannot update item. Try again later.";
inline constexpr std::string_view kMsgCannotDeleteGroup = "Cannot delete group. Try again later.";
inline constexpr std::string_view kMsgCannotDeleteItem = "Cannot delete item. Try again later.";

// "&Add new type": one leading "-=" and one trailing "=-" of the typed name
// are dropped and the name is stored between "-=" and "=-". Empty when
// nothing is left.
std::string FilterTypeName(std::string_view typed);

std::string DeleteTypeQuestion(std::string_view type);   // Are you sure you want to delete group <type>?
std::string DeleteMaskQuestion(std::string_view mask, std::string_view type);

}  // namespace vek::config
