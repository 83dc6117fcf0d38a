/*
 * Writes and reads position.vek in a temporary folder mapped as drive C:, checking the key order
 * of a new file, that keys the layout does not own survive a write, how missing or damaged widths
 * read and are written back, and the separate view-mode pair.
 */
#include "config/layout.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "platform/registry.h"
#include "platform/paths.h"

namespace vek::config {
namespace {

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps C: to the temporary folder so the program folder "C:\vek" resolves inside it.
    platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:",
                                              dir_.path());
  }
  std::string Read() const { return dir_.Read("vek/sessions/position.vek"); }
  testing::TempSystemRoot root_;
  testing::TempDir dir_;
  const std::string program_ = "C:\\vek";
};

// Only three lists get widths, so the other sections stay out of a written file; rfiles_view is
// left false and LstJobs has a hidden first column.
WindowLayout Sample() {
  WindowLayout layout;
  layout.run_explorer = true;
  layout.backup_drive = "E";
  layout.bfiles_view = true;
  layout.widths["BackUpView"] = {300, 40, 90, 60, 50, 50, 60, 60, 60, 40, 40, 40, 40, 40, 40};
  layout.widths["LstJobs"] = {0, 120, 200, 100, 150};
  layout.widths["SessionView"] = {150, 130, 80, 130};
  layout.dirhistsize = kDirHistSizeShown;
  layout.sort = 2;
  return layout;
}

TEST_F(LayoutTest, NewFileHoldsTheKeysInOrder) {
  ASSERT_TRUE(WriteWindowLayout(program_, Sample()).ok());
  // Keys appear in write order: General, then the sections of kLayoutLists present in the layout
  // in that list's order, then Dirhistsize; ShowErrors and DeleteGhosts are written although the
  // layout has no field for them.
  EXPECT_EQ(Read(),
            "[General]\r\nRunExplorer=1\r\nBackupDrive=E\r\nShowErrors=0\r\nDeleteGhosts=1\r\nRfilesView=0\r\n"
            "BfilesView=1\r\n"
            "[BackUpView]\r\nWidth0=300\r\nWidth1=40\r\nWidth2=90\r\nWidth3=60\r\nWidth4=50\r\nWidth5=50\r\n"
            "Width6=60\r\nWidth7=60\r\nWidth8=60\r\nWidth9=40\r\nWidth10=40\r\nWidth11=40\r\nWidth12=40\r\n"
            "Width13=40\r\nWidth14=40\r\n"
            "[LstJobs]\r\nWidth0=0\r\nWidth1=120\r\nWidth2=200\r\nWidth3=100\r\nWidth4=150\r\n"
            "[SessionView]\r\nWidth0=150\r\nWidth1=130\r\nWidth2=80\r\nWidth3=130\r\n"
            "[Dirhistsize]\r\ndirhistsize=5\r\nSort=2\r\n");
}

TEST_F(LayoutTest, RoundTripKeepsOtherKeysAndListsOfAbsentWindows) {
  dir_.Write("vek/sessions/position.vek",
             "[ChangeRemote]\r\nChLogs=D:\\Logs\r\n[General]\r\nftp=0\r\nCloseConnections=1\r\n"
             "[LogView]\r\nWidth0=77\r\n[RestoreView]\r\nWidth1=33\r\n");
  ASSERT_TRUE(WriteWindowLayout(program_, Sample()).ok());
  const std::string text = Read();
  // ChLogs and the General keys ftp and CloseConnections belong to other windows, and LogView and
  // RestoreView are absent from Sample, so all five must still be in the file.
  for (const char* kept : {"ChLogs=D:\\Logs\r\n", "ftp=0\r\n", "CloseConnections=1\r\n", "[LogView]\r\nWidth0=77\r\n",
                           "[RestoreView]\r\nWidth1=33\r\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  const WindowLayout back = ReadWindowLayout(program_);
  EXPECT_TRUE(back.run_explorer);
  EXPECT_EQ(back.backup_drive, "E");
  EXPECT_FALSE(back.rfiles_view);
  EXPECT_TRUE(back.bfiles_view);
  EXPECT_EQ(back.widths.at("BackUpView"), Sample().widths["BackUpView"]);
  EXPECT_EQ(back.widths.at("LstJobs"), Sample().widths["LstJobs"]);  // the hidden column stays hidden
  // LogView has nine columns in kLayoutLists; the one stored width comes back and the eight others
  // read -1.
  EXPECT_EQ(back.widths.at("LogView"), (std::vector<int>{77, -1, -1, -1, -1, -1, -1, -1, -1}));
  EXPECT_EQ(back.widths.at("RestoreView"), (std::vector<int>{-1, 33}));
  EXPECT_EQ(back.dirhistsize, 5);
  EXPECT_EQ(back.sort, 2);
}

TEST_F(LayoutTest, MissingOrDamagedValuesReadAsDefaults) {
  // With no file every listed section still appears, filled with -1 for each of its columns.
  const WindowLayout none = ReadWindowLayout(program_);
  EXPECT_FALSE(none.run_explorer);
  EXPECT_EQ(none.backup_drive, "");
  EXPECT_EQ(none.dirhistsize, 0);
  for (const LayoutList& list : kLayoutLists) {
    EXPECT_EQ(none.widths.at(std::string(list.section)), std::vector<int>(list.count, -1)) << list.section;
  }
  dir_.Write("vek/sessions/position.vek", "[BackUpView]\r\nWidth0=wide\r\nWidth1=-5\r\nWidth2=0\r\n");
  const std::vector<int> widths = ReadWindowLayout(program_).widths.at("BackUpView");
  // "wide" is no number and reads as -1.
  EXPECT_EQ(widths[0], -1);
  // A negative width reads as -1 too.
  EXPECT_EQ(widths[1], -1);
  // Zero is a real width, the hidden column, and is kept.
  EXPECT_EQ(widths[2], 0);
  // Written back, widths never known stay as the file has them.
  ASSERT_TRUE(WriteWindowLayout(program_, ReadWindowLayout(program_)).ok());
  // The three values read as -1, -1 and 0; the two -1 entries are not written, so "wide" and "-5"
  // stay, and the 0 is written back unchanged.
  EXPECT_NE(Read().find("[BackUpView]\r\nWidth0=wide\r\nWidth1=-5\r\nWidth2=0\r\n["), std::string::npos) << Read();
  // Every LstJobs width read -1, so the write adds no section for it.
  EXPECT_EQ(Read().find("[LstJobs]"), std::string::npos);
}

TEST_F(LayoutTest, StoreViewModeAlone) {
  dir_.Write("vek/sessions/position.vek", "[General]\r\nBackupDrive=F\r\n");
  EXPECT_EQ(ReadStoreViewMode(program_).dirhistsize, 0);
  ASSERT_TRUE(WriteStoreViewMode(program_, {kDirHistSizeShown, 1}).ok());
  // Only the Dirhistsize section is appended; the General key stays as it was.
  EXPECT_EQ(Read(), "[General]\r\nBackupDrive=F\r\n[Dirhistsize]\r\ndirhistsize=5\r\nSort=1\r\n");
  EXPECT_EQ(ReadStoreViewMode(program_).dirhistsize, 5);
  // The full layout reads the sort written through the view-mode call.
  EXPECT_EQ(ReadWindowLayout(program_).sort, 1);
}

}  // namespace
}  // namespace vek::config
