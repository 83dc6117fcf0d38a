// The real vekshell program with stand-in `vek` and `vekconfig` programs
// that record their arguments, over names with blanks, quotes and non-ASCII
// letters; and the file managers' entries it registers, their Exec lines
// expanded the way each file manager expands "%F", then run.
#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ini.h"
#include "engine/testing/test_monitor.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shell/integrations.h"
#include "testing/temp_dir.h"

namespace vek::shell {
namespace {

namespace fs = std::filesystem;
using ::vek::testing::Has;

// Splits an Exec value the way desktop entries quote ("..." with \" \` \$
// \\ inside) and puts the files in place of the "%F" argument.
std::vector<std::string> ExpandExec(const std::string& exec, const std::vector<std::string>& files) {
  // Splits the Exec text into words, then expands them. Outside quotes only a blank ends a word
  // and a backslash stays as it is. For example `"/opt/my vek/vekshell" --command 3 -- %F` with
  // files a and b gives /opt/my vek/vekshell, --command, 3, --, a, b.
  std::vector<std::string> argv;
  std::string current;
  bool in_word = false;
  // True between an opening and a closing double quote; blanks inside then belong to the word.
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == '"') {
      // A quote also starts a word, so an empty pair "" still yields an empty argument rather than
      // nothing.
      quoted = in_word = true;
    } else if (c == ' ') {
      // Runs of blanks give no empty arguments: only a word that was started is pushed.
      if (in_word) argv.push_back(current);
      current.clear();
      in_word = false;
    } else {
      current += c;
      in_word = true;
    }
  }
  // The last word has no blank after it, so it is pushed here.
  if (in_word) argv.push_back(current);
  std::vector<std::string> expanded;
  for (const std::string& arg : argv) {
    // Only a whole argument equal to %F is replaced, by every file in order. With no files it
    // simply disappears.
    if (arg == "%F") {
      expanded.insert(expanded.end(), files.begin(), files.end());
    } else {
      expanded.push_back(arg);
    }
  }
  return expanded;
}

// Turns the four entities an Exec text can carry in uca.xml back into characters.
std::string XmlUnescaped(std::string text) {
  // &amp; comes last, so an escaped entity such as &amp;lt; ends as the text &lt; and is not taken
  // a second step to <.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"},
                                 {"&amp;", "&"}}) {
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// The value of `key` in the group `group` of a desktop-entry style file.
std::string EntryValue(const std::string& text, const std::string& group, const std::string& key) {
  // The header must stand on a line of its own, directly followed by a newline.
  const std::size_t start = text.find("[" + group + "]\n");
  if (start == std::string::npos) return {};
  // The group ends where the next line starting with [ begins, or at the end of the text.
  const std::size_t end = text.find("\n[", start + 1);
  const std::string body = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The key is looked for after a newline, so it must start a line. Because the body starts with
  // the header, the header line itself can never match.
  const std::size_t at = body.find("\n" + key + "=");
  // A missing group or key gives an empty string, the same as an empty value.
  if (at == std::string::npos) return {};
  // Skips the newline, the key and the =. For "\nExec=x" with key Exec, `from` is at + 6, the
  // position of x.
  const std::size_t from = at + key.size() + 2;
  // With no newline after the value, find gives npos, and the huge length takes the substring to
  // the end.
  return body.substr(from, body.find('\n', from) - from);
}

// Caja's top-level entries as caja-actions builds them from the actions
// folder (`listed`: ids in the order the folder lists its files), the
// submenus' ItemsList (`menus`) and the user's order of top-level entries:
// an id in that order that is still unplaced becomes a top-level entry (a
// submenu taking its items the same way); whatever is left follows in the
// folder's order; with no order at all every entry is a top-level one.
struct CajaEntry {
  // The entry's id, which is the file name without .desktop.
  std::string id;
  // For a submenu, the ids it took as its children.
  std::vector<std::string> items;
};
// `listed` is taken by value: erasing placed ids from it changes only this copy, not the caller's
// permutation.
std::vector<CajaEntry> CajaTopLevel(const std::vector<std::string>& level_zero, std::vector<std::string> listed,
                                    const std::map<std::string, std::vector<std::string>>& menus) {
  std::vector<CajaEntry> top;
  // The order list is followed first. An id without a file in the folder is skipped.
  for (const std::string& id : level_zero) {
    const auto at = std::find(listed.begin(), listed.end(), id);
    if (at == listed.end()) continue;
    // Erasing the id marks it as placed, so it cannot show up a second time at the end.
    listed.erase(at);
    CajaEntry entry{id, {}};
    // A submenu takes its items in ItemsList order, but only those still unplaced. An item placed
    // earlier by the order list stays top-level, and SEPARATOR has no file, so it is skipped. For
    // example, order vek-backup-0;vek-backup puts vek-backup-0 at the top and leaves the submenu
    // without it.
    if (menus.contains(id)) {
      for (const std::string& item : menus.at(id)) {
        const auto child = std::find(listed.begin(), listed.end(), item);
        if (child == listed.end()) continue;
        listed.erase(child);
        entry.items.push_back(item);
      }
    }
    top.push_back(entry);
  }
  // Ids no one has placed follow in the folder's order. With an empty order list this is every id.
  for (const std::string& id : listed) top.push_back({id, {}});
  return top;
}

// Splits a ;-separated list and drops empty pieces, so "a;;b;" gives a and b, and an empty value
// gives nothing.
std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < value.size();) {
    std::size_t end = value.find(';', at);
    if (end == std::string::npos) end = value.size();
    // Skips the empty piece between two adjacent ; and the one after a trailing ;.
    if (end > at) entries.push_back(value.substr(at, end - at));
    // Moving past the ; lets the loop end once it is beyond the last character.
    at = end + 1;
  }
  return entries;
}

class VekshellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Maps the drive C: to / and points the install folder at the temp dir, so the Windows-style
    // paths vekshell writes can be turned back into host paths here.
    platform::Registry& registry = platform::Registry::Default();
    registry.WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/");
    registry.WriteString(platform::Hive::kLocalMachine, platform::kKey180, "Install_Dir",
                         platform::ToWindowsPath(install_.path()));
    // vekshell writes its session files into this folder, and the checks below read them from
    // there.
    fs::create_directories(install_.Sub("sessions"));
    for (const char* program : {"vek", "vekconfig"}) {
      // Each script writes its arguments, each ended by a NUL byte, to a temp file and then
      // renames it. Recorded therefore sees either no .args file or a complete one.
      const std::string path = install_.Write(
          program, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
      // The scripts must be executable for vekshell to start them.
      fs::permissions(path, fs::perms::owner_all);
    }
    // The names hold a blank, double quotes, non-ASCII letters and an apostrophe. These are what
    // quoting in Exec lines and scripts must carry through unchanged.
    fs::create_directories(files_.Sub("my docs"));
    for (const std::string name : {"report \"final\".txt", "Grüße déjà.txt", "it's.txt"}) files_.Write(name, "x");
  }

  // Runs vekshell and waits for it; its exit code.
  int Vekshell(const std::vector<std::string>& arguments) const {
    platform::ResolvedCommand command{VEK_BINARY_DIR "/shell/vekshell", arguments};
    Result<platform::StartedProcess> run = platform::StartProgram(
        command, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal, platform::ProcessWait::kYes});
    // -1 stands for a failed start or no exit code, which cannot be confused with vekshell's own
    // codes 0, 1 and 2.
    return run.ok() && run->exit_code ? *run->exit_code : -1;
  }
  // The arguments a stand-in was started with (it runs detached).
  std::vector<std::string> Recorded(const std::string& program) const {
    const std::string path = install_.Sub(program + ".args");
    // Waits up to 500 times 20 ms, that is 10 seconds, for the file, since vekshell does not wait
    // for the programs it starts.
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string text = install_.Read(program + ".args");
    std::vector<std::string> args;
    std::size_t at = 0;
    // Every argument is ended by a NUL, so each find gives exactly one argument, and an empty file
    // gives none.
    for (std::size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
      args.push_back(text.substr(at, end - at));
    }
    return args;
  }
  std::vector<std::string> ShellFiles() const {
    // The list of chosen files that vekshell hands over, read by the Windows path of the session
    // file.
    const IniFile file(platform::ToWindowsPath(install_.Sub("sessions/tempShell.vek")));
    std::vector<std::string> files;
    // Values come in key order, so the comparison with AwkwardWindows also checks the order of the
    // files.
    for (const std::string& key : file.ReadSection("Files")) files.push_back(file.ReadString("Files", key, ""));
    return files;
  }
  std::vector<std::string> Awkward() const {
    // A folder and three files, in the order they are passed to vekshell.
    return {files_.Sub("my docs"), files_.Sub("report \"final\".txt"), files_.Sub("Grüße déjà.txt"),
            files_.Sub("it's.txt")};
  }
  std::vector<std::string> AwkwardWindows() const {
    std::vector<std::string> windows;
    // The form in which vekshell is expected to write the paths into its session files.
    for (const std::string& path : Awkward()) windows.push_back(platform::ToWindowsPath(path));
    return windows;
  }

  // Temp folders used as the system root, the install folder and the chosen files.
  testing::TempSystemRoot root_;
  testing::TempDir install_;
  testing::TempDir files_;
};

TEST_F(VekshellTest, CommandsHandTheSelectionOver) {
  const struct {
    std::string number;
    std::vector<std::string> config_arguments;
  } cases[] = {{"1", {"shell", "new"}}, {"2", {"shell", "add"}}, {"3", {"shell", "restore"}}};
  for (const auto& c : cases) {
    // Removes the last run's record, so Recorded waits for this run's and does not read a stale
    // one.
    fs::remove(install_.Sub("vekconfig.args"));
    std::vector<std::string> arguments = {"--command", c.number, "--"};
    const std::vector<std::string> awkward = Awkward();
    // The files follow the "--", exactly as the entries' Exec lines pass them.
    arguments.insert(arguments.end(), awkward.begin(), awkward.end());
    ASSERT_EQ(Vekshell(arguments), 0) << c.number;
    EXPECT_EQ(Recorded("vekconfig"), c.config_arguments) << c.number;
    EXPECT_EQ(ShellFiles(), AwkwardWindows()) << c.number;
  }
  // File URIs as some file managers give them.
  ASSERT_EQ(Vekshell({"--command", "3", "--", "file://" + files_.Sub("my%20docs"),
                      "file://localhost" + files_.Sub("it%27s.txt")}),
            0);
  // %20 and %27 become a blank and an apostrophe, and the host localhost is taken as this machine.
  // The two URIs give the folder and it's.txt.
  EXPECT_EQ(ShellFiles(), (std::vector<std::string>{AwkwardWindows()[0], AwkwardWindows()[3]}));
}

TEST_F(VekshellTest, BackupNowWritesTheSessionShowsTheMonitorAndStartsTheEngine) {
  // The test monitor receives what vekshell sends to show the monitor, and the checks below read
  // it as records.
  engine::testing::TestMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  ASSERT_EQ(Vekshell({"--command", "0", "--", files_.Sub("my docs"), files_.Sub("it's.txt")}), 0);
  // Command 0 writes the session under this name and starts vek with it.
  EXPECT_EQ(Recorded("vek"), std::vector<std::string>{"=-Untitled=-"});
  const IniFile sessions(platform::ToWindowsPath(install_.Sub("sessions/sessions.vek")));
  EXPECT_EQ(sessions.ReadInteger("=-Untitled=-", "Items Number", 0), 2);
  // A chosen folder becomes its path with \*.* added and Sub set to Yes; a plain file is kept as
  // it is, with Sub set to No.
  EXPECT_EQ(sessions.ReadString("=-Untitled=-", "Item1", ""), AwkwardWindows()[0] + "\\*.*");
  EXPECT_EQ(sessions.ReadString("=-Untitled=-", "Sub1", ""), "Yes");
  EXPECT_EQ(sessions.ReadString("=-Untitled=-", "Item2", ""), AwkwardWindows()[3]);
  EXPECT_EQ(sessions.ReadString("=-Untitled=-", "Sub2", ""), "No");
  const std::vector<engine::testing::ReceivedRecord> shown = monitor.records();
  // Exactly one record is expected, so one run must show the monitor exactly once.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].bytes.size(), 241u);
  EXPECT_TRUE(shown[0].bytes.starts_with(std::string("-=ShElLsHoWcOmMaNd=-") + '\0'));
}

TEST_F(VekshellTest, RefusedPathsStartNothing) {
  files_.Write("line\nbreak.txt", "x");
  // With D: mapped to the files folder, a path there also has a drive-letter form.
  platform::Registry::Default().WriteString(platform::Hive::kLocalMachine, platform::kDosDevicesKey, "D:",
                                            files_.path());
  const struct {
    std::vector<std::string> arguments;
    int code;
  } cases[] = {
      {{"--command", "3", "--", files_.Sub("line\nbreak.txt")}, 1},
      {{"--command", "3", "--", files_.Sub(std::string(300, 'x'))}, 1},
      {{"--command", "3", "--", "file://otherhost/etc/passwd"}, 1},
      {{"--command", "4", "--", files_.Sub("it's.txt")}, 2},
      {{"--command", "3", files_.Sub("it's.txt")}, 2},
      {{"--bogus"}, 2},
      {{"--menu", "--flags", "abc"}, 2},
      {{"--menu", "--flags", "0x"}, 2},
  };
  for (const auto& c : cases) {
    // The last argument labels a failing case.
    EXPECT_EQ(Vekshell(c.arguments), c.code) << c.arguments.back();
    // A refused run must not even write the file list.
    EXPECT_FALSE(fs::exists(install_.Sub("sessions/tempShell.vek"))) << c.arguments.back();
  }
  // A start that fails is reported.
  fs::remove(install_.Sub("vekconfig"));
  EXPECT_EQ(Vekshell({"--command", "1", "--", files_.Sub("it's.txt")}), 1);
}

// A user outside the administrators group cannot change the sessions
// folder: told so, and nothing is started.
TEST_F(VekshellTest, SessionsFolderOfTheAdministratorsOnly) {
  // Only root can switch to another user with setpriv.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  // The other user needs to pass through these folders and read in them. The file it is given must
  // be readable too.
  for (const std::string& folder : {root_.path(), install_.path(), install_.Sub("sessions"), files_.path()}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  fs::permissions(files_.Sub("it's.txt"), fs::perms::owner_read | fs::perms::others_read);
  testing::TempDir out;
  // The copy and the error file live here, so every user must be able to write this folder.
  fs::permissions(out.path(), fs::perms::all);
  // A copy the other user can reach (a build folder below /root is not).
  fs::copy_file(VEK_BINARY_DIR "/shell/vekshell", out.Sub("vekshell"));
  platform::ResolvedCommand command{
      "/usr/bin/setpriv",
      {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
       "\"$0\" --command 1 -- \"$1\" 2> \"$2\"", out.Sub("vekshell"), files_.Sub("it's.txt"), out.Sub("err")}};
  Result<platform::StartedProcess> run = platform::StartProgram(
      command, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal, platform::ProcessWait::kYes});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 1);
  // The message goes to stderr, which the shell redirects into the err file.
  EXPECT_TRUE(Has(out.Read("err"), "only the administrators group may change the sessions folder")) << out.Read("err");
  // No .args file means vekconfig was never started.
  EXPECT_FALSE(fs::exists(install_.Sub("vekconfig.args")));
}

TEST_F(VekshellTest, MenuModel) {
  testing::TempDir out;
  // Runs two menu queries in one shell, each output going to a file of its own.
  platform::ResolvedCommand command{"/bin/sh", {"-c", std::string(VEK_BINARY_DIR) + "/shell/vekshell --menu > " +
                                                          out.Sub("menu") + "; " + VEK_BINARY_DIR +
                                                          "/shell/vekshell --menu --flags 1 > " + out.Sub("none")}};
  ASSERT_TRUE(platform::StartProgram(command, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal,
                                               platform::ProcessWait::kYes})
                  .ok());
  // One line per item with tab-separated fields. Items inside the submenu are indented by two
  // blanks.
  EXPECT_EQ(out.Read("menu"),
            "separator\nsubmenu\tVEK Backup\tBIRD\n  command\t0\tBackup Now!\tSHELL1\n"
            "  command\t1\tCreate new backup...\tSHELL2\n  command\t2\tAdd to existing backup...\tSHELL3\n"
            "  separator\n  command\t3\tRestore...\tSHELL4\nseparator\n");
  // With --flags 1 the menu is empty.
  EXPECT_EQ(out.Read("none"), "");
}

TEST_F(VekshellTest, RegisteredEntriesRunTheCommands) {
  testing::TempDir dest;
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // The user's own Thunar action stays.
  dest.Write(home.path() + "/.config/Thunar/uca.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Mine</name>\n"
             "\t<unique-id>mine-1</unique-id>\n\t<command>echo %f</command>\n</action>\n</actions>\n");
  ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path()}), 0);
  // The second run must replace the first one's entries, not add to them.
  ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path()}), 0);  // twice: no double entries
  const std::string data = home.path() + "/.local/share/";
  const std::string dolphin = dest.Read(data + "kio/servicemenus/vek-backup.desktop");
  EXPECT_TRUE(Has(dolphin, "X-KDE-Submenu=VEK Backup\n")) << dolphin;
  // The submenu's bird: KDE takes the first action's icon, a hidden one.
  EXPECT_TRUE(Has(dolphin, "Actions=vekSubmenu;vekCommand0;vekCommand1;vekCommand2;vekCommand3;\n")) << dolphin;
  EXPECT_EQ(EntryValue(dolphin, "Desktop Action vekSubmenu", "Icon"), "vek-backup");
  EXPECT_EQ(EntryValue(dolphin, "Desktop Action vekSubmenu", "NoDisplay"), "true");
  // The Dolphin entry must carry the owner's execute bit.
  EXPECT_NE(fs::status(dest.Sub(data + "kio/servicemenus/vek-backup.desktop")).permissions() & fs::perms::owner_exec,
            fs::perms::none);
  const std::string caja_menu = dest.Read(data + "file-manager/actions/vek-backup.desktop");
  EXPECT_TRUE(Has(caja_menu, "Type=Menu\n")) << caja_menu;
  EXPECT_TRUE(Has(caja_menu, "ItemsList=vek-backup-0;vek-backup-1;vek-backup-2;SEPARATOR;vek-backup-3;\n"));
  const std::string uca = dest.Read(home.path() + "/.config/Thunar/uca.xml");
  EXPECT_TRUE(Has(uca, "<unique-id>mine-1</unique-id>")) << uca;
  // find and rfind agree only when vek-backup-3 occurs exactly once in the file.
  EXPECT_EQ(uca.find("vek-backup-3"), uca.rfind("vek-backup-3")) << uca;
  EXPECT_TRUE(fs::exists(dest.Sub(data + "icons/hicolor/scalable/apps/vek-backup.svg")));

  // Each file manager's Exec line for "Restore...", expanded and run.
  std::vector<std::pair<std::string, std::string>> execs = {
      {"Dolphin", EntryValue(dolphin, "Desktop Action vekCommand3", "Exec")},
      {"Nemo", EntryValue(dest.Read(data + "nemo/actions/vek-backup-3.nemo_action"), "Nemo Action", "Exec")},
      {"Caja", EntryValue(dest.Read(data + "file-manager/actions/vek-backup-3.desktop"), "X-Action-Profile vek",
                          "Exec")},
  };
  // The Restore action's command: the first <command> after its unique-id.
  const std::size_t command = uca.find("<command>", uca.find("vek-backup-3"));
  // 9 is the length of "<command>". The text between the tags is XML-escaped, so it is unescaped
  // before being split.
  execs.emplace_back("Thunar", XmlUnescaped(uca.substr(command + 9, uca.find("</command>", command) - command - 9)));
  for (const auto& [manager, exec] : execs) {
    ASSERT_FALSE(exec.empty()) << manager;
    // Clears both result files, so each file manager's run is checked on its own.
    fs::remove(install_.Sub("vekconfig.args"));
    fs::remove(install_.Sub("sessions/tempShell.vek"));
    const std::vector<std::string> argv = ExpandExec(exec, Awkward());
    ASSERT_FALSE(argv.empty());
    // The first word is the program and the rest are its arguments, with no shell in between.
    platform::ResolvedCommand run{argv[0], {argv.begin() + 1, argv.end()}};
    Result<platform::StartedProcess> done = platform::StartProgram(
        run, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal, platform::ProcessWait::kYes});
    ASSERT_TRUE(done.ok()) << manager << ": " << exec;
    EXPECT_EQ(done->exit_code, 0) << manager;
    EXPECT_EQ(Recorded("vekconfig"), (std::vector<std::string>{"shell", "restore"})) << manager;
    EXPECT_EQ(ShellFiles(), AwkwardWindows()) << manager;
  }
  // GNOME Files without nautilus-python: the scripts get the names as arguments.
  const std::string script = data + "nautilus/scripts/VEK Backup/Restore...";
  // The script is there only when the registration chose the scripts over the nautilus-python
  // extension.
  if (fs::exists(dest.Sub(script))) {
    fs::remove(install_.Sub("vekconfig.args"));
    // The script gets the files as plain arguments.
    platform::ResolvedCommand run{dest.Sub(script), Awkward()};
    ASSERT_TRUE(platform::StartProgram(run, {platform::ProcessWindow::kHidden, platform::ProcessPriority::kNormal,
                                             platform::ProcessWait::kYes})
                    .ok());
    EXPECT_EQ(Recorded("vekconfig"), (std::vector<std::string>{"shell", "restore"}));
    EXPECT_EQ(ShellFiles(), AwkwardWindows());
  }

  // Removal takes away the entries but keeps the user's own Thunar action.
  ASSERT_EQ(Vekshell({"--unregister", "--user", "--dest", dest.path()}), 0);
  EXPECT_FALSE(fs::exists(dest.Sub(data + "kio/servicemenus/vek-backup.desktop")));
  EXPECT_FALSE(fs::exists(dest.Sub(data + "nemo/actions/vek-backup-0.nemo_action")));
  const std::string left = dest.Read(home.path() + "/.config/Thunar/uca.xml");
  EXPECT_TRUE(Has(left, "mine-1")) << left;
  EXPECT_FALSE(Has(left, "vek-backup")) << left;
}

// Nemo and GNOME Files show an entry once for every data folder that holds
// it: a user's registration leaves out what the machine's already shows,
// takes out a copy an earlier registration left, and keeps an entry of its
// own where the machine's differs.
TEST_F(VekshellTest, UserEntriesDoNotRepeatTheMachines) {
  testing::TempDir dest;
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string user = home.path() + "/.local/share/";
  const char* const entries[] = {"nemo/actions/vek-backup-0.nemo_action", "nemo/actions/vek-backup-3.nemo_action",
                                 "kio/servicemenus/vek-backup.desktop", "file-manager/actions/vek-backup.desktop",
                                 "file-manager/actions/vek-backup-2.desktop"};
  // With no system registration yet, the user's registration writes every entry.
  ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path()}), 0);  // before the machine's
  for (const char* entry : entries) ASSERT_TRUE(fs::exists(dest.Sub(user + entry))) << entry;
  ASSERT_EQ(Vekshell({"--register", "--dest", dest.path()}), 0);
  const std::string changed = "usr/share/nemo/actions/vek-backup-1.nemo_action";
  // Makes the system copy of vek-backup-1 differ, so it is no longer the same word for word as the
  // user's.
  dest.Write(changed, dest.Read(changed) + "Quote=double\n");

  // The next user registration must now drop its copies that match the system's.
  ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path()}), 0);
  for (const char* entry : entries) {
    EXPECT_TRUE(fs::exists(dest.Sub(std::string("usr/share/") + entry))) << entry;
    EXPECT_FALSE(fs::exists(dest.Sub(user + entry))) << entry;
  }
  // Kept, because the system's copy differs.
  EXPECT_TRUE(fs::exists(dest.Sub(user + "nemo/actions/vek-backup-1.nemo_action")));
  // The user's own: the icons (the mark of a user's registration) and Thunar's actions.
  EXPECT_TRUE(fs::exists(dest.Sub(user + "icons/hicolor/scalable/apps/vek-backup.svg")));
  // Thunar's actions go into the user's uca.xml whatever the system has.
  EXPECT_TRUE(Has(dest.Read(home.path() + "/.config/Thunar/uca.xml"), "vek-backup-0"));
}

// Caja places an entry listed in the user's order of top-level entries at
// the top even when a submenu lists it, and lists new entries in the order
// their folder gives them: registering puts the submenu, and none of its
// commands, into that order, whatever order the folder lists the files in.
TEST_F(VekshellTest, CajaShowsTheCommandsInsideTheSubmenu) {
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string conf = home.path() + "/.config/caja-actions/caja-actions.conf";
  const std::string actions = home.path() + "/.local/share/file-manager/actions/";
  const struct {
    const char* name;
    // The settings file before registering; with nullopt there is none.
    std::optional<std::string> settings;
    // The order list expected once the registration is removed again.
    std::string order_left;  // after unregistering
  } cases[] = {
      {"a first registration", std::nullopt, ""},
      {"the order Caja kept from an earlier registration",
       "[runtime]\nitems-level-zero-order=vek-backup-3;vek-backup;vek-backup-2;vek-backup-1;vek-backup-0;\n", ""},
      {"the user's own action and settings",
       "[cact]\nmain-paned=200\n\n[runtime]\nitems-level-zero-order=mine;vek-backup-0;\nitems-add-about-item=false\n",
       "mine;"},
  };
  for (const auto& c : cases) {
    testing::TempDir dest;
    // With settings, a user action of its own named mine is added to the folder as well.
    if (c.settings) {
      dest.Write(conf, *c.settings);
      dest.Write(actions + "mine.desktop", "[Desktop Entry]\nType=Action\nName=Mine\nProfiles=p;\n");
    }
    ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path()}), 0) << c.name;
    std::vector<std::string> listed;
    std::map<std::string, std::vector<std::string>> menus;
    // Collects the ids in the folder, and for each file of Type=Menu its ItemsList.
    for (const fs::directory_entry& file : fs::directory_iterator(dest.Sub(actions))) {
      const std::string id = file.path().stem().string();
      listed.push_back(id);
      const std::string text = dest.Read(actions + file.path().filename().string());
      if (EntryValue(text, "Desktop Entry", "Type") == "Menu") {
        menus[id] = SplitList(EntryValue(text, "Desktop Entry", "ItemsList"));
      }
    }
    const std::string settings = dest.Read(conf);
    const std::vector<std::string> level_zero = SplitList(EntryValue(settings, "runtime", "items-level-zero-order"));
    // Sorting first lets next_permutation go through every order of the folder, so the check holds
    // for any order Caja reads the files in.
    std::sort(listed.begin(), listed.end());
    do {
      std::vector<std::string> ours;
      for (const CajaEntry& entry : CajaTopLevel(level_zero, listed, menus)) {
        // The user's own action is left out. What remains must be the submenu alone.
        if (entry.id == "mine") continue;
        ours.push_back(entry.id);
        if (entry.id == "vek-backup") {
          // All four commands end up inside the submenu, and SEPARATOR has no file.
          EXPECT_EQ(entry.items,
                    (std::vector<std::string>{"vek-backup-0", "vek-backup-1", "vek-backup-2", "vek-backup-3"}))
              << c.name;
        }
      }
      ASSERT_EQ(ours, std::vector<std::string>{"vek-backup"}) << c.name << ": " << settings;
    } while (std::next_permutation(listed.begin(), listed.end()));
    if (c.settings) {
      // Checked only when the case had such a group or key to begin with.
      EXPECT_TRUE(Has(settings, "[cact]\nmain-paned=200\n") || !Has(*c.settings, "[cact]")) << settings;
      EXPECT_TRUE(Has(settings, "items-add-about-item=false\n") || !Has(*c.settings, "about")) << settings;
    }
    ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path()}), 0);  // twice: the same settings
    // A second registration gives a settings file identical to the first.
    EXPECT_EQ(dest.Read(conf), settings) << c.name;

    ASSERT_EQ(Vekshell({"--unregister", "--user", "--dest", dest.path()}), 0);
    // Removal takes out the submenu's id and keeps the user's own entries.
    EXPECT_EQ(EntryValue(dest.Read(conf), "runtime", "items-level-zero-order"), c.order_left) << c.name;
  }
}

// Thunar's system-wide uca.xml belongs to Thunar's package: only a user's
// own file gets the actions, and a user's new file starts from the system's
// actions, which Thunar would otherwise stop showing.
TEST_F(VekshellTest, ThunarActionsGoIntoTheUsersFileAlone) {
  testing::TempDir dest;
  testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_DIRS", "/etc/xdg/xubuntu:/etc/xdg", 1);
  const std::string system_uca =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Open Terminal Here</name>\n"
      "\t<unique-id>1-1</unique-id>\n\t<command>exo-open %f</command>\n</action>\n</actions>\n";
  dest.Write("etc/xdg/Thunar/uca.xml", system_uca);

  ASSERT_EQ(Vekshell({"--register", "--dest", dest.path()}), 0);
  // A system registration leaves Thunar's own file untouched but writes the other entries.
  EXPECT_EQ(dest.Read("etc/xdg/Thunar/uca.xml"), system_uca);
  EXPECT_TRUE(fs::exists(dest.Sub("usr/share/nemo/actions/vek-backup-0.nemo_action")));

  ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path()}), 0);
  const std::string uca = dest.Read(home.path() + "/.config/Thunar/uca.xml");
  // The user's new file starts from the system's actions.
  EXPECT_TRUE(Has(uca, "<unique-id>1-1</unique-id>")) << uca;
  // In the submenu the command's own text is enough.
  EXPECT_TRUE(Has(uca, "<name>Backup Now!</name>\n\t<submenu>VEK Backup</submenu>")) << uca;
  ASSERT_EQ(Vekshell({"--unregister", "--user", "--dest", dest.path()}), 0);
  EXPECT_FALSE(Has(dest.Read(home.path() + "/.config/Thunar/uca.xml"), "vek-backup"));

  // A system file an earlier version wrote: the actions go, and a file that
  // held nothing else goes with them.
  ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path() + "/old"}), 0);
  fs::create_directories(dest.Sub("etc/xdg/Thunar"));
  const std::string earlier = dest.Read("old" + home.path() + "/.config/Thunar/uca.xml");
  // Builds a system file holding Thunar's action plus these actions, by merging in the text
  // between the first <action> and </actions>.
  dest.Write("etc/xdg/Thunar/uca.xml", MergeUcaXml(system_uca, earlier.substr(earlier.find("<action>"), earlier.rfind("</actions>") - earlier.find("<action>"))));
  ASSERT_EQ(Vekshell({"--unregister", "--dest", dest.path()}), 0);
  // The system removal takes the actions out and gives back Thunar's file byte for byte.
  EXPECT_EQ(dest.Read("etc/xdg/Thunar/uca.xml"), system_uca);
  ::unsetenv("XDG_CONFIG_DIRS");
  // Without XDG_CONFIG_DIRS there is no system uca.xml to start from, so the file holds only these
  // actions.
  ASSERT_EQ(Vekshell({"--register", "--user", "--dest", dest.path() + "/new"}), 0);
  const std::string only_ours = dest.Read("new" + home.path() + "/.config/Thunar/uca.xml");
  fs::create_directories(dest.Sub("lone/etc/xdg/Thunar"));
  dest.Write("lone/etc/xdg/Thunar/uca.xml", only_ours);
  ASSERT_EQ(Vekshell({"--unregister", "--dest", dest.path() + "/lone"}), 0);
  // A file holding nothing else is deleted, not left empty.
  EXPECT_FALSE(fs::exists(dest.Sub("lone/etc/xdg/Thunar/uca.xml")));
}

}  // namespace
}  // namespace vek::shell
