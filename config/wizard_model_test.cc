// The task wizard's rules: its schedule pages as the editor's controls, the
// items of "What to Backup" and the "Documents Filter" mask types.
#include "config/wizard_model.h"

#include <gtest/gtest.h>

#include "common/ini.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

// One schedule is run through all three cycles, and only the cycle-dependent fields differ in the
// expectation. Each result must map back to the same cycle.
TEST(WizardModelTest, ScheduleChoicesAreTheEditorsControls) {
  WizardSchedule s;
  s.start_hour = 8;
  s.every_hour = 2;
  s.every_minute = 30;
  s.stop_hour = 17;
  s.week[1] = true;
  struct Case {
    WizardCycle cycle;
    ScheduleType type;
    int every_h, every_m, stop_h, stop_m;
  };
  // Once-a-day expects run-every 0:01 although the page holds 2:30. Once expects stop 00:00
  // although the page holds 17:00.
  const Case cases[] = {
      {WizardCycle::kOnce, ScheduleType::kOnce, 0, 0, 0, 0},
      {WizardCycle::kOnceADay, ScheduleType::kOncePerDay, 0, 1, 17, 0},
      {WizardCycle::kInterval, ScheduleType::kEvery, 2, 30, 17, 0},
  };
  for (const Case& c : cases) {
    s.cycle = c.cycle;
    const JobControls controls = WizardJobControls("Daily", s);
    SCOPED_TRACE(static_cast<int>(c.cycle));
    JobControls expected = ResetControls("Daily");
    expected.type = c.type;
    expected.start_hour = 8;
    expected.every_hour = c.every_h;
    expected.every_minute = c.every_m;
    expected.stop_hour = c.stop_h;
    expected.stop_minute = c.stop_m;
    expected.week[1] = true;
    EXPECT_EQ(controls, expected);
    EXPECT_EQ(WizardScheduleOf(controls).cycle, c.cycle);
  }
  s.cycle = WizardCycle::kInterval;
  // 2 h 30 min is rendered as "2 h. 30 min.". week[1] is Monday, so the day line is "On Mon".
  EXPECT_EQ(WizardScheduleSummary("Daily", s), "Session: Daily\r\nRuns every 2 h. 30 min. from 08:00 to 17:00\r\nOn Mon");
}

TEST(WizardModelTest, WhatToBackUpItems) {
  // The favorites folder is empty, as when it is not found, so ticking it adds nothing in the
  // third case.
  const UserFolders folders{"C:\\home\\ann\\Documents", "C:\\home\\ann\\Desktop", ""};
  struct Case {
    WhatToBackUp choice;
    std::string filter;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {{true, false, false}, "-=Office=-", {"C:\\home\\ann\\Documents\\-=Office=-"}},
      {{true, true, false}, "", {"C:\\home\\ann\\Documents\\*.*", "C:\\home\\ann\\Desktop\\*.*"}},
      {{false, true, true}, "", {"C:\\home\\ann\\Desktop\\*.*"}},  // no favorites folder here
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const SessionItem& item : WhatToBackUpItems(c.choice, folders, c.filter, {})) {
      // Every item must equal a freshly made item with subfolders for its own path.
      EXPECT_EQ(item, SessionItem::Make(item.path, true));
      paths.push_back(item.path);
    }
    EXPECT_EQ(paths, c.paths);
  }
  // Items already listed are not added again.
  const std::vector<SessionItem> listed = {SessionItem::Make("C:\\home\\ann\\Desktop\\*.*", true)};
  // The desktop path is already listed with exactly the same text, so nothing comes back.
  EXPECT_EQ(WhatToBackUpItems({false, true, false}, folders, "", listed).size(), 0u);
}

TEST(WizardModelTest, FilterNamesAndTypes) {
  struct Case {
    std::string typed, stored;
  };
  // The third case shows that "-=" alone is too short to count as wrapped.
  for (const Case& c : {Case{"Docs", "-=Docs=-"}, Case{"-=Docs=-", "-=Docs=-"}, Case{"-=", "-=-==-"}}) {
    EXPECT_EQ(WrapFilterName(c.typed), c.stored);
  }
  testing::TempSystemRoot root;
  testing::TempDir program;
  // Two mask types follow [Default]. -=Docs=- has three patterns and a description that
  // WriteFilter must clear.
  program.Write("sessions/masks.vek",
                "[Default]\r\nLock=0\r\n[-=Office=-]\r\nDescription=Office\r\nItemsCount=1\r\nitem0=*.doc\r\n"
                "[-=Docs=-]\r\nDescription=old\r\nItemsCount=3\r\nitem0=*.a\r\nitem1=*.b\r\nitem2=*.c\r\n");
  const std::string folder = platform::ToWindowsPath(program.path());
  // [Default] is excluded and the other types keep their file order.
  EXPECT_EQ(FilterTypes(folder), (std::vector<std::string>{"-=Office=-", "-=Docs=-"}));
  ASSERT_TRUE(WriteFilter(folder, "-=Docs=-", {"*.PDF", "*.TXT"}).ok());
  EXPECT_EQ(FilterPatterns(folder, "-=Docs=-"), (std::vector<std::string>{"*.PDF", "*.TXT"}));
  EXPECT_EQ(IniFile(folder + "\\sessions\\masks.vek").ReadString("-=Docs=-", "Description", "x"), "");
  // Rewriting one type leaves the other type's patterns as they were.
  EXPECT_EQ(FilterPatterns(folder, "-=Office=-"), std::vector<std::string>{"*.doc"});
}

}  // namespace
}  // namespace vek::config
