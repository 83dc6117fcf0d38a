/*
 * Checks destination.cc against the platform layer's simulated registry, shares and connections.
 * Table tests cover result names in both directions, error and disconnection texts, DrivePart
 * parsing and the size-limit arithmetic. DestinationTest registers temp folders as shares \\S1\A,
 * \\S1\B and \\S2\C and as drives C:, E: and R:. It also gives two of the shares an account and
 * writes a credential store. Its Connect helper gathers logged lines in log_, and the fixture
 * tests check account choice, failure names, disconnection lines and share collection over nested
 * sessions.
 */
#include "engine/destination.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ini.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "shared/password_cipher.h"
#include "testing/temp_dir.h"

namespace vek::engine {
namespace {

using platform::Hive;
using platform::Registry;

TEST(ConnectionResultNames, NamedAndNumbered) {
  const struct {
    std::uint32_t code;
    const char* name;
  } cases[] = {
      {0, "NO_ERROR"},
      {5, "ERROR_ACCESS_DENIED"},
      {67, "ERROR_BAD_NET_NAME"},
      {85, "ERROR_ALREADY_ASSIGNED"},
      {86, "ERROR_INVALID_PASSWORD"},
      {1202, "ERROR_DEVICE_ALREADY_REMEMBERED"},
      {2250, "ERROR_NOT_CONNECTED"},
      {2404, "ERROR_DEVICE_IN_USE"},
      {53, "ERROR :53"},
      {1326, "ERROR :1326"},
  };
  // Each pair is checked both ways; 53 and 1326 have no table entry, so they take the numbered
  // form.
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionResultName(c.code), c.name);
    EXPECT_EQ(ConnectionResultCode(c.name), c.code) << c.name;
  }
}

TEST(ConnectionResultNames, ErrorTextsCarryTheSystemMessage) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"ERROR_BAD_NET_NAME", "ERROR_BAD_NET_NAME The network name cannot be found."},
      {"ERROR_INVALID_PASSWORD", "ERROR_INVALID_PASSWORD The specified network password is not correct."},
      {"ERROR_ACCESS_DENIED", "ERROR_ACCESS_DENIED Access is denied."},
      // Every named result gets its own message, not that of code 1.
      {"ERROR_BUSY", "ERROR_BUSY The requested resource is in use."},
      {"ERROR :1326", "ERROR :1326 Logon failure: unknown user name or bad password."},
      {"ERROR :", "ERROR : Incorrect function."},
      {"INVALID_DRIVE", "INVALID_DRIVE"},
      {"", ""},
  };
  // The messages come from platform::SystemErrorMessage for the code each name parses to; "ERROR
  // :" without digits parses to 1.
  for (const auto& c : cases) EXPECT_EQ(ConnectionErrorText(c.name), c.text);

  EXPECT_TRUE(ConnectionUsable("NO_ERROR"));
  EXPECT_TRUE(ConnectionUsable("ERROR_ALREADY_ASSIGNED"));
  EXPECT_TRUE(ConnectionUsable("ERROR_DEVICE_ALREADY_REMEMBERED"));
  EXPECT_FALSE(ConnectionUsable("ERROR_INVALID_PASSWORD"));
  EXPECT_FALSE(ConnectionUsable(""));
}

TEST(DrivePartTest, DriveLetterOrShare) {
  const struct {
    const char* path;
    const char* part;  // nullptr: none
  } cases[] = {
      {"C:\\Data\\*.*", "C:"},
      {"e:", "e:"},
      {"\\\\Server\\Share\\Data\\*.*", "\\\\Server\\Share"},
      {"\\\\Server\\Share", "\\\\Server\\Share"},
      {"\\\\Server\\", nullptr},
      {"\\\\Server", nullptr},
      {"\\\\\\Share", nullptr},
      {"Data\\*.*", nullptr},
      {"\\Data", nullptr},
      {"1:\\x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> part = DrivePart(c.path);
    if (c.part == nullptr) {
      // value_or("") puts whatever part was wrongly returned into the failure message.
      EXPECT_FALSE(part.has_value()) << c.path << " -> " << part.value_or("");
    } else {
      EXPECT_EQ(part.value_or("<none>"), c.part) << c.path;
    }
  }
}

TEST(SizeLimit, UsedAgainstPercentOfCapacity) {
  const struct {
    std::uint64_t free_kb;
    std::uint64_t capacity_kb;
    std::int64_t percent;
    bool reached;
  } cases[] = {
      {20, 100, 80, false},  // exactly at the limit
      {19, 100, 80, true},
      {1020, 3000, 66, false},
      {1019, 3000, 66, true},
      {500, 999, 50, false},  // 499 of 499.5
      {499, 999, 50, true},
      {0, 1, 80, true},  // a drive that cannot be queried
      {1ull << 59, 1ull << 60, 50, false},
      {(1ull << 59) - 1, 1ull << 60, 50, true},
      {5, 100, 100, false},
  };
  // The figures are marked readable so only the arithmetic decides; the 2^60 rows need the 128-bit
  // products, and the 100% row gives used 95 against capacity 100.
  for (const auto& c : cases) {
    DriveFigures figures{c.free_kb, c.capacity_kb, true};
    EXPECT_EQ(SizeLimitReached(figures, c.percent), c.reached) << c.free_kb << "/" << c.capacity_kb;
  }
}

class DestinationTest : public ::testing::Test {
 protected:
  // Shares and drive letters are registry values pointing at temp folders; R: points at a "usb"
  // folder that is never created, the removable drive without a medium.
  void SetUp() override {
    Registry& reg = Registry::Default();
    for (const char* share : {"A", "B"}) {
      dir_.Write(std::string("s1") + share + "/f.txt", "x");
      ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kSharesKey, std::string("\\\\S1\\") + share,
                                  dir_.Sub(std::string("s1") + share))
                      .ok());
    }
    dir_.Write("s2c/f.txt", "x");
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kSharesKey, "\\\\S2\\C", dir_.Sub("s2c")).ok());
    dir_.Write("store/Backup/x", "x");
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "C:", "/").ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "E:", dir_.Sub("store")).ok());
    ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, platform::kDosDevicesKey, "R:", dir_.Sub("usb")).ok());
    // Only \\S1\B and \\S2\C require an account, so \\S1\A stays listable without connecting.
    ASSERT_TRUE(platform::SetShareAccount("\\\\S1\\B", "office", "pw-of-office").ok());
    ASSERT_TRUE(platform::SetShareAccount("\\\\S2\\C", "ann", "pw-of-ann").ok());

    sessions_ = platform::ToWindowsPath(dir_.Sub("sessions")) + "\\";
    dir_.Write("sessions/readme.txt", "");
    TCryptedFile store(sessions_ + "security.vek", keys_);
    // The default account is ann with ann's password; "Office" and "Stale" get only a password,
    // and Stale's is not one the share accepts.
    ASSERT_TRUE(store.WriteValue("General", "Default_Username", "ann").ok());
    ASSERT_TRUE(store.WriteValue("General", "Default_Password", EncipherPassword("pw-of-ann", keys_.b)).ok());
    ASSERT_TRUE(store.WriteValue("Office", "Password", EncipherPassword("pw-of-office", keys_.b)).ok());
    ASSERT_TRUE(store.WriteValue("Stale", "Password", EncipherPassword("old", keys_.b)).ok());
  }

  // Opens the store anew on each call, so entries a test writes beforehand are read.
  std::string Connect(std::string_view path, std::string_view account) {
    TCryptedFile store(sessions_ + "security.vek", keys_);
    return engine::Connect(path, account, store, [this](const std::string& line) { log_.push_back(line); });
  }

  // Writes "Items Number" and Item1..ItemN, the keys CollectShares reads.
  void WriteItems(const std::string& session, const std::vector<std::string>& items) {
    IniFile file(sessions_ + "sessions.vek");
    ASSERT_TRUE(file.WriteInteger(session, "Items Number", static_cast<std::int64_t>(items.size())).ok());
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_TRUE(file.WriteString(session, "Item" + std::to_string(i + 1), items[i]).ok());
    }
  }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir dir_;
  SecurityKeys keys_{std::string(kDefaultSecurityKeyA), std::string(kDefaultSecurityKeyB)};
  std::string sessions_;
  std::vector<std::string> log_;
};

TEST_F(DestinationTest, BackupDriveFiguresAndPresence) {
  DriveFigures present = BackupDriveFigures('E');
  EXPECT_TRUE(present.readable);
  EXPECT_GT(present.capacity_kb, 1u);
  EXPECT_LE(present.free_kb, present.capacity_kb);
  EXPECT_TRUE(DrivePresent('E'));

  // A removable drive whose medium is missing, and a letter mapped nowhere.
  for (char drive : {'R', 'Q'}) {
    DriveFigures missing = BackupDriveFigures(drive);
    EXPECT_FALSE(missing.readable);
    EXPECT_EQ(missing.free_kb, 0u);
    EXPECT_EQ(missing.capacity_kb, 1u);
    EXPECT_TRUE(SizeLimitReached(missing, 80));
    EXPECT_FALSE(DrivePresent(drive));
  }
}

// Both paths are listable at once, so Connect returns before connecting or reading an account: no
// connections, no log lines.
TEST_F(DestinationTest, ListableShareNeedsNoConnection) {
  EXPECT_EQ(Connect("\\\\S1\\A\\Data\\*.*", "Office"), "NO_ERROR");
  EXPECT_EQ(Connect("E:\\Backup\\", ""), "NO_ERROR");
  EXPECT_TRUE(platform::CurrentConnections().empty());
  EXPECT_TRUE(log_.empty());
}

TEST_F(DestinationTest, ConnectResolvesTheAccount) {
  const struct {
    const char* path;
    const char* account;
    const char* result;
  } steps[] = {
      {"Data\\*.*", "Office", "INVALID_DRIVE"},
      {"\\\\S9\\X\\*.*", "Office", "ERROR :53"},               // no such server to reach
      {"\\\\S1\\B\\*.*", kNoConnectAccount.data(), ""},
      {"\\\\S1\\B\\*.*", "Stale", "ERROR :1326"},          // another user name
      {"\\\\S2\\C\\*.*", "Office", "ERROR :1326"},
      {"\\\\S1\\B\\*.*", "Office", "NO_ERROR"},
      {"\\\\S1\\B\\sub\\*.*", "Office", "NO_ERROR"},       // listable now
      {"\\\\S2\\C\\*.*", "-=default=-", "NO_ERROR"},       // the default account's user and password
  };
  // Steps share state: once \\S1\B connects with Office, a path below it is listable without a new
  // connection. Only the \\S1\B and \\S2\C connections remain, and every account exists, so
  // nothing is logged.
  for (const auto& s : steps) EXPECT_EQ(Connect(s.path, s.account), s.result) << s.path << " " << s.account;
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(platform::CurrentConnections().size(), 2u);
}

// "domain\user" names are taken apart as for SMB: the user names must match,
// and the domains where both name one.
TEST_F(DestinationTest, DomainAccountsMatchByUserAndDomain) {
  const struct {
    const char* table_user;
    const char* account;
    const char* result;
  } cases[] = {
      {"office", "WG\\office", "NO_ERROR"},
      {"WG\\office", "office", "NO_ERROR"},
      {"wg\\OFFICE", "WG\\office", "NO_ERROR"},
      {"WG\\office", "OTHER\\office", "ERROR :1326"},
      {"office", "WG\\ann", "ERROR :1326"},
  };
  for (const auto& c : cases) {
    {
      TCryptedFile store(sessions_ + "security.vek", keys_);
      // The store entry carries the password the share expects, so only the user and domain parts
      // decide the result.
      ASSERT_TRUE(store.WriteValue(c.account, "Password", EncipherPassword("pw-of-office", keys_.b)).ok());
    }
    ASSERT_TRUE(platform::SetShareAccount("\\\\S1\\B", c.table_user, "pw-of-office").ok());
    EXPECT_EQ(Connect("\\\\S1\\B\\*.*", c.account), c.result) << c.table_user << " / " << c.account;
    // Dropping the server connection makes the next case connect again instead of finding the
    // share listable.
    platform::CancelConnection("\\\\S1", platform::CancelForce::kNo);
  }
}

TEST_F(DestinationTest, WrongPasswordIsNamed) {
  TCryptedFile store(sessions_ + "security.vek", keys_);
  ASSERT_TRUE(store.WriteValue("Office", "Password", EncipherPassword("last year's", keys_.b)).ok());
  // The user matches but the password does not, which is named rather than given the numbered
  // result of a mismatched user.
  EXPECT_EQ(Connect("\\\\S1\\B\\Data\\*.*", "Office"), "ERROR_INVALID_PASSWORD");
  EXPECT_FALSE(DrivePartListable("\\\\S1\\B\\Data\\*.*"));
}

TEST_F(DestinationTest, AccountMissingFromTheStoreConnectsWithoutPassword) {
  // The share expects user "Nobody" with an empty password, what Connect sends for an account
  // missing from the store.
  ASSERT_TRUE(platform::SetShareAccount("\\\\S1\\B", "Nobody", "").ok());
  EXPECT_EQ(Connect("\\\\S1\\B\\*.*", "Nobody"), "NO_ERROR");
  EXPECT_EQ(log_, std::vector<std::string>{"ERROR: Login account not on account list. (Nobody)"});
}

TEST_F(DestinationTest, DisconnectionLogsOneLinePerShare) {
  WriteItems("Daily", {"\\\\S1\\A\\x\\*.*", "\\\\S1\\B\\*.*", "\\\\S2\\C\\*.*"});
  // Only \\S1\B is connected; cancelling \\S1 for \\S1\A drops it, so the \\S1\B line reads "Not
  // connected.", and \\S2 was never connected.
  ASSERT_EQ(Connect("\\\\S1\\B\\*.*", "Office"), "NO_ERROR");
  std::vector<std::string> lines;
  PerformNetworkDisconnection(sessions_, "Daily", [&](const std::string& line) { lines.push_back(line); });
  const std::string pad(26, ' ');
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "",
                       "Performing network disconnection...",
                       "\\\\S1..." + pad + "Disconnected.",
                       "\\\\S1..." + pad + "Not connected.",
                       "\\\\S2..." + pad + "Not connected.",
                       "-----------------------------------",
                   }));
  EXPECT_FALSE(DrivePartListable("\\\\S1\\B\\"));
}

TEST_F(DestinationTest, ShareListFollowsNestedSessionsOnce) {
  WriteItems("Outer", {"\\\\S1\\A\\x\\*.*", "session: Inner\\*.*", "C:\\Data\\*.*", "\\\\S1\\B\\*.*",
                       "session: Outer\\*.*", "\\\\S5\\E\\sessions\\*.*", "\\\\S6\\session data\\*.*"});
  WriteItems("inner", {"\\\\s1\\a\\y\\*.*", "\\\\S2\\C", "session: OUTER", "session: Missing"});
  // Outer gives \\S1\A, then section "inner" (matched ignoring case) adds \\S2\C; its "\\s1\a"
  // duplicate, the visited OUTER and the empty Missing add nothing. Back in Outer, C:\Data is
  // skipped and "session: Outer" is not reread.
  EXPECT_EQ(CollectShareList(sessions_, "Outer"),
            (std::vector<std::string>{"\\\\S1\\A", "\\\\S2\\C", "\\\\S1\\B", "\\\\S5\\E",
                                      "\\\\S6\\session data"}));
  EXPECT_TRUE(CollectShareList(sessions_, "Nothing").empty());
}

TEST(NestedSessionItemTest, OnlyItemsThatBeginWithTheMarker) {
  const struct {
    const char* item;
    bool nested;
  } cases[] = {
      {"session: Daily", true},
      {"session: My Daily\\*.*", true},
      {"S:\\session data\\*.*", false},  // a folder named with the word
      {"C:\\VEK\\sessions\\*.*", false},
      {"\\\\srv\\session\\*.*", false},
      {"Session: Daily", false},           // the configuration application writes lower case
      {"session:Daily", false},
      {"", false},
  };
  // The prefix match is exact and case-sensitive, including the space after the colon.
  for (const auto& c : cases) EXPECT_EQ(IsNestedSessionItem(c.item), c.nested) << c.item;
}

TEST(DisconnectionText, ResultsBecomeTexts) {
  const struct {
    const char* result;
    const char* text;
  } cases[] = {
      {"NO_ERROR", "Disconnected."},
      {"ERROR_NOT_CONNECTED", "Not connected."},
      {"ERROR_OPEN_FILES", "ERROR_OPEN_FILES"},
      {"ERROR :53", "ERROR :53 The network path was not found."},
  };
  for (const auto& c : cases) EXPECT_EQ(DisconnectionText(c.result), c.text);
  // Servers of 30 characters or more get no padding; 29 characters get one blank.
  EXPECT_EQ(DisconnectionLine(std::string(32, 'S'), "x"), std::string(32, 'S') + "...x");
  EXPECT_EQ(DisconnectionLine(std::string(30, 'S'), "x"), std::string(30, 'S') + "...x");
  EXPECT_EQ(DisconnectionLine(std::string(29, 'S'), "x"), std::string(29, 'S') + "... x");
}

}  // namespace
}  // namespace vek::engine
