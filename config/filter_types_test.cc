/*
 * Checks how typed names are wrapped when they carry both markers, one marker or none, are empty,
 * or are only markers, and the wording of both delete questions.
 */
#include "config/filter_types.h"

#include <gtest/gtest.h>

namespace vek::config {
namespace {

TEST(FilterTypes, NamesAndQuestions) {
  static const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"Documents", "-=Documents=-"}, {"-=Documents=-", "-=Documents=-"}, {"-=-=Pics=-=-", "-=-=Pics=-=-"},
      {"-=Music", "-=Music=-"},       {"Video=-", "-=Video=-"},           {"", ""},
      {"-==-", ""},
  };
  // The typed name is streamed on failure to show which case broke.
  for (const auto& c : cases) EXPECT_EQ(FilterTypeName(c.typed), c.stored) << c.typed;
  EXPECT_EQ(DeleteTypeQuestion("-=Documents=-"), "Are you sure you want to delete group -=Documents=-?");
  EXPECT_EQ(DeleteMaskQuestion("*.doc", "-=Documents=-"),
            "Are you sure you want to delete item *.doc from group -=Documents=-?");
}

}  // namespace
}  // namespace vek::config
