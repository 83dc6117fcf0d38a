/*
 * Tests the shadow options page against a temporary folder. It covers a round trip of the sources
 * and the switch, the shadow session that the first save creates, and the keeping of a RunBefore
 * the user set. It also checks how folders are recognized as mail sources and how found sources
 * are filtered against the list. Paths reach the code in Windows form.
 */
#include "config/shadow_page.h"

#include <gtest/gtest.h>

#include "common/ini.h"
#include "config/session_model.h"
#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace vek::config {
namespace {

using mailbox::shadow::ShadowSource;
using mailbox::shadow::SourceKind;

class ShadowPageTest : public ::testing::Test {
 protected:
  std::string Win(std::string_view rel) const { return platform::ToWindowsPath(dir_.Sub(rel)); }
  // The trailing backslash is needed because the page code appends sessions.vek without a
  // separator.
  std::string Sessions() const { return Win("sessions") + "\\"; }
  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
};

// Saving sources makes the shadow session that runs the exporter first; a
// "RunBefore" of the user's own stays.
TEST_F(ShadowPageTest, SourcesAndTheShadowSession) {
  dir_.Write("sessions/sessions.vek", "[General]\r\nShadowFolder=C:\\Shadow\r\n");
  ShadowPage page{true, {ShadowSource{SourceKind::kMaildir, "C:\\home\\ann\\Maildir", ""},
                         ShadowSource{SourceKind::kMbox, "C:\\home\\ann\\tb\\Local Folders", "Local"}}};
  const platform::CivilTime now = platform::MakeDateTime(2024, 5, 6, 7, 8, 9);
  // The shadow folder is given with a trailing backslash, which must be trimmed before \*.* is
  // added. NotUpdate1=No comes from the update column set to No.
  ASSERT_TRUE(SaveShadowPage(Sessions(), "C:\\opt\\vek", "C:\\Shadow\\", page, now).ok());
  EXPECT_EQ(LoadShadowPage(Sessions()), page);
  const std::string path = Sessions() + "sessions.vek";
  IniFile file(path);
  EXPECT_EQ(file.ReadString("-=OutlookShadow=-", "Item1", ""), "C:\\Shadow\\*.*");
  EXPECT_EQ(file.ReadString("-=OutlookShadow=-", "Sub1", ""), "Yes");
  EXPECT_EQ(file.ReadString("-=OutlookShadow=-", "Keep1", ""), "9999999");
  EXPECT_EQ(file.ReadString("-=OutlookShadow=-", "NotUpdate1", ""), "No");
  EXPECT_EQ(file.ReadString("-=OutlookShadow=-", "RunBefore", ""), "C:\\opt\\vek\\vekshadow sync");
  EXPECT_TRUE(SessionNameTaken(path, "-=OutlookShadow=-"));

  // A RunBefore of the user's own, written straight into the file, must survive the next save,
  // since a non-empty RunBefore is left as it is.
  ASSERT_TRUE(file.WriteString("-=OutlookShadow=-", "RunBefore", "C:\\bin\\mine").ok());
  page.sources.pop_back();
  page.encrypt = false;
  ASSERT_TRUE(SaveShadowPage(Sessions(), "C:\\opt\\vek", "C:\\Shadow", page, now).ok());
  EXPECT_EQ(LoadShadowPage(Sessions()), page);
  EXPECT_EQ(file.ReadString("-=OutlookShadow=-", "RunBefore", ""), "C:\\bin\\mine");
  // Dropping the second source must remove its numbered key from [General], not only lower the
  // count.
  EXPECT_FALSE(file.ValueExists("General", "ShadowSource2"));
}

TEST_F(ShadowPageTest, FoldersAreTakenForTheMailTheyHold) {
  // Each folder is laid out to hold one kind of mail; m/empty holds no mail and m/none does not
  // exist at all.
  dir_.Write("m/Maildir/cur/1.x", "Subject: a\n\nb\n");
  dir_.Write("m/tb/Inbox", "From x\nSubject: a\n\nb\n");
  dir_.Write("m/items/Inbox/a.msg", "not checked here");
  dir_.Write("m/empty/readme.txt", "no mail");
  struct {
    const char* folder;
    std::optional<SourceKind> kind;
  } cases[] = {{"m/Maildir", SourceKind::kMaildir}, {"m/tb", SourceKind::kMbox}, {"m/items", SourceKind::kMsg},
               {"m/empty", std::nullopt}, {"m/none", std::nullopt}};
  for (const auto& c : cases) {
    // The folder is passed with a trailing backslash, and both the source and the error message
    // are expected to carry it trimmed.
    Result<ShadowSource> s = SourceOfFolder(Win(c.folder) + "\\");
    ASSERT_EQ(s.ok(), c.kind.has_value()) << c.folder;
    if (s.ok()) {
      EXPECT_EQ(s->kind, *c.kind) << c.folder;
      EXPECT_EQ(s->folder, Win(c.folder));
    } else {
      EXPECT_EQ(s.status().message(), std::string(kMsgNoMailFound) + Win(c.folder));
    }
  }
  // Found once: what the list holds is not offered again.
  dir_.Write("home/Maildir/cur/1.x", "Subject: a\n\nb\n");
  // With an empty list, the one Maildir under home is offered. Passing that result back as the
  // list then offers nothing.
  std::vector<ShadowSource> found = NewlyFoundSources(Win("home") + "\\", {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(NewlyFoundSources(Win("home") + "\\", found).empty());
}

}  // namespace
}  // namespace vek::config
