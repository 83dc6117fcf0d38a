/*
 * Tests TCryptedFile against the file on disk rather than only by round trips. The fixture gives
 * each test a temporary system root with a "sessions" directory, and its Store() builds a store
 * whose problem handler records every report in problems_. WriteStore and EntriesOnDisk build and
 * decode the format directly with EncipherPassword and DecipherPassword, so the checks cover the
 * on-disk layout itself. Tests of file mode and group are skipped unless run as an administrator,
 * and the write-failure test runs in a child process under a file size limit.
 */
#include "common/security.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "shared/password_cipher.h"
#include "testing/privileges.h"
#include "testing/temp_dir.h"

namespace vek {
namespace {

// The built-in default keys, so Store() reads what TCryptedFile(path) writes while the registry
// holds no keys of its own.
const SecurityKeys kKeys{std::string(kDefaultSecurityKeyA), std::string(kDefaultSecurityKeyB)};

// The detail is copied as its message because the Status is only borrowed for the duration of the
// handler call.
struct Problem {
  SecurityProblem kind;
  std::string detail;
};

// Runs in a child process: writes a larger store under a small file size
// limit, so the write fails for real (EFBIG), and exits 0 when the failure
// was returned and reported and the change was dropped.
void WriteUnderSizeLimit(const std::string& path) {
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process; ignoring it makes
  // the write fail with EFBIG instead, so the child can check the returned status.
  std::signal(SIGXFSZ, SIG_IGN);
  // 64 bytes: the 500-character value alone is larger than this, so writing the new store must
  // fail.
  const rlimit limit{64, 64};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // Only set when the handler receives kWriteFailed; any other kind of report leaves the exit code
  // at 2.
  bool reported = false;
  Status status;
  {
    // The store lives in its own scope so its destructor, which saves a pending change, also runs
    // under the limit before the exit code is chosen.
    TCryptedFile store(path, kKeys, [&](SecurityProblem kind, const Status&) {
      reported = kind == SecurityProblem::kWriteFailed;
    });
    status = store.WriteValue("Office", "Password", std::string(500, 'x'));
    // Neither kept pending nor retried when the object goes.
    if (store.modified()) std::_Exit(3);
  }
  // Exit codes: 0 means failed, reported and dropped; 1 means the write claimed success; 2 means
  // the failure went unreported; 3 (above) means the change stayed pending. _Exit skips the
  // child's gtest teardown.
  std::_Exit(status.ok() ? 1 : reported ? 0 : 2);
}

class SecurityTest : public ::testing::Test {
 protected:
  // The store sits in "sessions", which must exist so that the first write can create the file.
  SecurityTest() { std::filesystem::create_directories(root_.dir().Sub("sessions")); }

  std::string HostPath() const { return root_.dir().Sub("sessions/security.vek"); }
  // The store takes the Windows form of the path; HostPath is used for direct stat and chmod
  // calls.
  std::string WinPath() const { return platform::ToWindowsPath(HostPath()); }

  // Returned as a prvalue, which C++17 constructs in place; TCryptedFile has neither a copy nor a
  // move constructor.
  TCryptedFile Store(SecurityKeys keys = kKeys) {
    return TCryptedFile(WinPath(), std::move(keys), [this](SecurityProblem kind, const Status& detail) {
      problems_.push_back({kind, detail.message()});
    });
  }

  // Writes a store file the way the format describes it, without padding.
  void WriteStore(const std::vector<std::string>& entries) {
    std::string line;
    // Each entry is enciphered with key B and followed by one space, with no random tail, so the
    // file this writes is the same each time.
    for (const std::string& entry : entries) line += EncipherPassword(entry, kKeys.b) + " ";
    root_.dir().Write("sessions/security.vek", EncipherPassword(line, kKeys.a));
  }

  // The plain entries on disk, decoded independently of the store class.
  std::vector<std::string> EntriesOnDisk() const {
    const std::string text = root_.dir().Read("sessions/security.vek");
    // Key A opens the whole line; a failure here fails the test but still dereferences the result.
    Result<std::string> line = DecipherPassword(text, kKeys.a);
    EXPECT_TRUE(line.ok());
    std::vector<std::string> entries;
    std::string current;
    for (char c : *line) {
      // Runs of spaces, such as the padding tail, are skipped by the empty check, so only
      // non-space tokens become entries.
      if (c != ' ') {
        current += c;
      } else if (!current.empty()) {
        Result<std::string> entry = DecipherPassword(current, kKeys.b);
        EXPECT_TRUE(entry.ok()) << current;
        entries.push_back(*entry);
        current.clear();
      }
    }
    // Text left over at the end would be an entry without its trailing space.
    EXPECT_TRUE(current.empty());
    return entries;
  }

  testing::TempSystemRoot root_;
  std::vector<Problem> problems_;
};

// With no file, reads give their fallbacks and hold no entries; the first write then creates the
// file.
TEST_F(SecurityTest, MissingFileReadsDefaultsAndFirstWriteCreatesItForAdministratorsOnly) {
  VEK_SKIP_UNLESS_ADMINISTRATOR();
  TCryptedFile store = Store();
  EXPECT_EQ(store.ReadValue("General", "Default_Username", "none"), "none");
  EXPECT_EQ(store.ReadInteger("General", "Total", 7), 7);
  EXPECT_EQ(store.count(), 0u);

  ASSERT_TRUE(store.WriteInteger("General", "Total", 1).ok());
  struct stat st;
  ASSERT_EQ(::stat(HostPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660);
  // Where there is no administrators group, the expected group is 0.
  EXPECT_EQ(st.st_gid, platform::AdministratorsGroupId().value_or(0));

  const std::string text = root_.dir().Read("sessions/security.vek");
  // The padding spaces lie inside the key-A text, so the stored line itself has no spaces.
  EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);  // one line, no line break
  EXPECT_EQ(text.size() % 4, 0u);
  EXPECT_EQ(EntriesOnDisk(), std::vector<std::string>{"General.Total=1"});
  EXPECT_TRUE(problems_.empty());
}

// A store left open to everyone (by hand, or by an older version) is closed
// again by the next write.
TEST_F(SecurityTest, AnOpenStoreIsRestrictedByTheNextWrite) {
  VEK_SKIP_UNLESS_ADMINISTRATOR();
  WriteStore({"General.Total=0"});
  // Opens the file to everyone before the write, which must set the mode back to 0660.
  ASSERT_EQ(::chmod(HostPath().c_str(), 0644), 0);
  ASSERT_TRUE(Store().WriteInteger("General", "Total", 1).ok());
  struct stat st;
  ASSERT_EQ(::stat(HostPath().c_str(), &st), 0);
  // The mask 07777 also catches setuid, setgid and sticky bits, which the write must clear too.
  EXPECT_EQ(st.st_mode & 07777, 0660);
  EXPECT_EQ(st.st_gid, platform::AdministratorsGroupId().value_or(0));
  // The owner is checked only when running as root, since only root can give a file to root.
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
  }
}

// Duplicate entries: reads take the last one, and WriteValue rewrites each match in place, so the
// count stays 4 and the order is kept.
TEST_F(SecurityTest, LastOfTwoEntriesWinsAndAWriteReplacesBoth) {
  WriteStore({"General.Total=1", "General.Account1=Office", "Office.Password=first", "Office.Password=second"});
  TCryptedFile store = Store();
  EXPECT_EQ(store.ReadValue("Office", "Password", ""), "second");
  EXPECT_EQ(store.count(), 4u);
  // Letter case and the full key count: no partial or case-folded matches.
  EXPECT_EQ(store.ReadValue("office", "Password", "-"), "-");
  EXPECT_EQ(store.ReadValue("Office", "Pass", "-"), "-");

  ASSERT_TRUE(store.WriteValue("Office", "Password", "third").ok());
  EXPECT_EQ(EntriesOnDisk(), (std::vector<std::string>{"General.Total=1", "General.Account1=Office",
                                                       "Office.Password=third", "Office.Password=third"}));
  EXPECT_EQ(store.ReadValue("Office", "Password", ""), "third");
}

// The store is rebuilt in each pass, so each save gets its own random tail.
TEST_F(SecurityTest, PaddingMakesSavesDifferWhileLoadingGivesTheSameEntries) {
  std::set<std::string> files;
  std::set<std::size_t> lengths;
  for (int i = 0; i < 6; ++i) {
    {
      TCryptedFile store = Store();
      ASSERT_TRUE(store.WriteValue("General", "Total", "2").ok());
      ASSERT_TRUE(store.WriteValue("Office", "Password", "pw").ok());
    }
    const std::string text = root_.dir().Read("sessions/security.vek");
    files.insert(text);
    lengths.insert(text.size());
    EXPECT_EQ(EntriesOnDisk(), (std::vector<std::string>{"General.Total=2", "Office.Password=pw"}));
    TCryptedFile reader = Store();
    EXPECT_EQ(reader.ReadValue("Office", "Password", ""), "pw");
    EXPECT_EQ(reader.count(), 2u);
  }
  // 0..511 random spaces: six saves of one content all alike would mean no padding.
  EXPECT_GT(files.size(), 1u);
  // The lengths must differ as well, which only the random number of padding spaces can cause,
  // since the entries are the same each time.
  EXPECT_GT(lengths.size(), 1u);
}

TEST_F(SecurityTest, ValuesWithSpacesAndDotsSurvive) {
  TCryptedFile store = Store();
  // The double space inside the value must survive, because spaces separate entries only once they
  // have been enciphered.
  ASSERT_TRUE(store.WriteValue("General", "Account1", "Front Office  PC").ok());
  // A section name that contains a dot still matches exactly in reads; only SectionNames cuts it
  // at the first dot.
  ASSERT_TRUE(store.WriteValue("dom.local", "Password", " pass word ").ok());
  // An empty value is stored and read back as "", not as the fallback.
  ASSERT_TRUE(store.WriteValue("General", "Default_Username", "").ok());

  TCryptedFile reader = Store();
  EXPECT_EQ(reader.ReadValue("General", "Account1", ""), "Front Office  PC");
  EXPECT_EQ(reader.ReadValue("dom.local", "Password", ""), " pass word ");
  EXPECT_EQ(reader.ReadValue("General", "Default_Username", "x"), "");
  // "General" is already in the list, so SectionNames must not add it again.
  std::vector<std::string> names{"General"};
  reader.SectionNames(&names);
  EXPECT_EQ(names, (std::vector<std::string>{"General", "dom"}));  // split at the first "."
}

TEST_F(SecurityTest, DeleteKeyAndDeleteAccountPassword) {
  WriteStore({"General.Total=2", "General.Account1=Office", "General.Account2=Lab", "Office.Password=a",
              "Lab.Password=b", "Office.Password=c", "Office.Note=kept"});
  TCryptedFile store = Store();
  // Both Office.Password entries go, while Office.Note and the General account list stay.
  ASSERT_TRUE(store.DeleteAccountPassword("Office").ok());
  EXPECT_EQ(EntriesOnDisk(), (std::vector<std::string>{"General.Total=2", "General.Account1=Office",
                                                       "General.Account2=Lab", "Lab.Password=b",
                                                       "Office.Note=kept"}));
  ASSERT_TRUE(store.DeleteKey("General", "Account2").ok());
  // Deleting a key that does not exist succeeds and leaves the file as it was.
  ASSERT_TRUE(store.DeleteKey("General", "Missing").ok());
  EXPECT_EQ(EntriesOnDisk(), (std::vector<std::string>{"General.Total=2", "General.Account1=Office",
                                                       "Lab.Password=b", "Office.Note=kept"}));
}

TEST_F(SecurityTest, CountThatIsNotANumberGivesTheDefaultAndReportsAnInvalidStore) {
  struct Case {
    const char* stored;
    std::int64_t expected;
    bool invalid;
  } cases[] = {{"12", 12, false}, {"-3", -3, false}, {"", 5, true}, {"two", 5, true}, {"3x", 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteStore({std::string("General.Total=") + c.stored});
    // Cleared per case, so the count of reports belongs to this case alone.
    problems_.clear();
    TCryptedFile store = Store();
    EXPECT_EQ(store.ReadInteger("General", "Total", 5), c.expected);
    ASSERT_EQ(problems_.size(), c.invalid ? 1u : 0u);
    if (c.invalid) {
      EXPECT_EQ(problems_[0].kind, SecurityProblem::kInvalidStore);
    }
  }
}

TEST_F(SecurityTest, FirstLineIsReadWithoutItsLineBreak) {
  static const struct {
    const char* name;
    const char* tail;
  } kCases[] = {
      {"as written", ""},
      {"LF", "\n"},
      {"CR LF", "\r\n"},
      {"lone CR", "\r"},
      {"CR LF and a second line", "\r\nanything else\r\n"},
      {"LF and a second line", "\nanything else"},
  };
  for (const auto& c : kCases) {
    WriteStore({"General.Total=1", "General.Account1=Office", "Office.Password=pw"});
    // The tail goes after the enciphered line; only the first line must be read, with CR or LF
    // removed.
    root_.dir().Write("sessions/security.vek", root_.dir().Read("sessions/security.vek") + c.tail);
    TCryptedFile store = Store();
    EXPECT_EQ(store.ReadValue("Office", "Password", "none"), "pw") << c.name;
    EXPECT_EQ(store.ReadInteger("General", "Total", 0), 1) << c.name;
    EXPECT_EQ(store.count(), 3u) << c.name;
    EXPECT_TRUE(problems_.empty()) << c.name;
    problems_.clear();
  }
}

TEST_F(SecurityTest, DamagedFileIsReportedOnceAndReadsAsDefaults) {
  // The password is enciphered with key B inside an entry that is itself enciphered with key B.
  WriteStore({"General.Total=1", "Office.Password=" + EncipherPassword("pw", kKeys.b)});
  std::string text = root_.dir().Read("sessions/security.vek");
  // Dropping the last three characters makes key A fail on the whole line.
  root_.dir().Write("sessions/security.vek", text.substr(0, text.size() - 3));  // cut short

  TCryptedFile store = Store();
  EXPECT_EQ(store.ReadValue("Office", "Password", "none"), "none");
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0].kind, SecurityProblem::kInvalidStore);
  // The damaged store reads as empty, so the password comes back empty, and this second operation
  // reports again.
  EXPECT_EQ(store.Password("Office", nullptr), "");
  EXPECT_EQ(problems_.size(), 2u);  // once per operation
}

// "Broken.Password=abcde" is a well-formed entry whose value cannot be deciphered with key B.
TEST_F(SecurityTest, EngineLookUps) {
  WriteStore({"General.Total=1", "General.Account1=Office", "General.Default_Username=backup",
              "General.Default_Password=" + EncipherPassword("Def4ult!", kKeys.b),
              "Office.Password=" + EncipherPassword("office pw", kKeys.b), "Broken.Password=abcde"});
  TCryptedFile store = Store();
  struct Case {
    const char* account;
    const char* user;
    const char* password;
  } cases[] = {
      {"-=default=-", "backup", "Def4ult!"},
      {"", "backup", "Def4ult!"},
      {"Office", "Office", "office pw"},
      {"Nobody", "Nobody", ""},
  };
  std::vector<std::string> log;
  auto log_line = [&](std::string_view line) { log.emplace_back(line); };
  // An empty account name means the default account; an unknown account keeps its own name as the
  // user, gets an empty password and adds one log line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(store.UserName(c.account), c.user);
    EXPECT_EQ(store.Password(c.account, log_line), c.password);
  }
  EXPECT_EQ(log, std::vector<std::string>{"ERROR: Login account not on account list. (Nobody)"});
  // Up to here no password failed to decipher, so nothing has been reported.
  EXPECT_TRUE(problems_.empty());

  EXPECT_EQ(store.Password("Broken", log_line), "-=error=-");
  ASSERT_EQ(problems_.size(), 1u);
  EXPECT_EQ(problems_[0].kind, SecurityProblem::kInvalidStore);
}

// No store file: the default account has no stored user name, so "" is returned rather than the
// account name.
TEST_F(SecurityTest, DefaultAccountWithoutStoreHasNoUserName) {
  TCryptedFile store = Store();
  EXPECT_EQ(store.UserName("-=default=-"), "");
  EXPECT_EQ(store.Password("-=default=-", nullptr), "");
}

TEST_F(SecurityTest, FailedSaveLeavesTheOldFileWholeAndIsReported) {
  WriteStore({"General.Total=1", "Office.Password=old"});
  const std::string before = root_.dir().Read("sessions/security.vek");
  // A real write failure in a child process: a file size limit makes the
  // write of the new, larger file fail with EFBIG.
  EXPECT_EXIT(WriteUnderSizeLimit(WinPath()), ::testing::ExitedWithCode(0), "");
  // The old file must be byte for byte as before, with the same padding.
  EXPECT_EQ(root_.dir().Read("sessions/security.vek"), before);
  EXPECT_EQ(Store().ReadValue("Office", "Password", ""), "old");
  // No temporary file is left beside it.
  std::vector<std::string> names;
  // Only security.vek may remain, so any temporary file used for the atomic write must be gone.
  for (const auto& entry : std::filesystem::directory_iterator(root_.dir().Sub("sessions"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"security.vek"});
}

TEST_F(SecurityTest, UnreadableStoreIsNeverOverwritten) {
  // A store that exists but cannot be read must not be replaced by a write
  // that would hold only the new entry.
  WriteStore({"General.Total=1", "Office.Password=pw"});
  {
    // Every read fails with a sharing violation while every other file operation succeeds, so only
    // loading fails.
    platform::ScopedFileFault fault([](platform::FileOp op, std::string_view) {
      return op == platform::FileOp::kRead ? Status::Error(kErrorSharingViolation, "held by another program")
                                           : Status::Ok();
    });
    TCryptedFile store = Store();
    // Each writing call returns the load error instead of writing the new entry alone.
    EXPECT_EQ(store.WriteValue("Lab", "Password", "x").code(), kErrorSharingViolation);
    EXPECT_EQ(store.DeleteKey("General", "Total").code(), kErrorSharingViolation);
    EXPECT_EQ(store.DeleteAccountPassword("Office").code(), kErrorSharingViolation);
    EXPECT_EQ(store.UserName("-=default=-"), "-=default=-");  // errors give the account back
  }
  // Checked after the fault scope ends: the file still holds its two original entries.
  EXPECT_EQ(EntriesOnDisk(), (std::vector<std::string>{"General.Total=1", "Office.Password=pw"}));
}

TEST_F(SecurityTest, InstallationKeysAreSettingsWithBuiltInDefaults) {
  platform::Registry& registry = platform::Registry::Default();
  SecurityKeys keys = ReadSecurityKeys(registry);
  EXPECT_EQ(keys.a, "-=plovern j/k=-");
  EXPECT_EQ(keys.b, "-=quillet j/w=-");
  // Reading the keys must not create the registry key.
  EXPECT_FALSE(registry.KeyExists(platform::Hive::kLocalMachine, platform::kKey180));  // only read

  ASSERT_TRUE(registry.WriteString(platform::Hive::kLocalMachine, platform::kKey180, "SecurityKeyA", "site A").ok());
  // Key B is set but empty, so its default applies while key A takes the stored value.
  ASSERT_TRUE(registry.WriteString(platform::Hive::kLocalMachine, platform::kKey180, "SecurityKeyB", "").ok());
  keys = ReadSecurityKeys(registry);
  EXPECT_EQ(keys.a, "site A");
  EXPECT_EQ(keys.b, "-=quillet j/w=-");

  // The store follows the registry's keys: what one program writes under
  // them, another reads.
  {
    // This constructor reads the keys from the registry, which now gives the site A key and the
    // default B key.
    TCryptedFile writer(WinPath());
    ASSERT_TRUE(writer.WriteValue("General", "Total", "4").ok());
  }
  EXPECT_EQ(Store(keys).ReadValue("General", "Total", ""), "4");
  // The default keys cannot decipher that file, so the read gives its fallback.
  EXPECT_EQ(Store().ReadValue("General", "Total", "unreadable"), "unreadable");
}

}  // namespace
}  // namespace vek
