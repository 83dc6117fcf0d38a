#include "platform/smb_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/smb_server.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

namespace fs = std::filesystem;
using vek::testing::SmbServer;

// Host-side modification time in nanoseconds since the epoch, or -1 when stat fails; for example
// tv_sec 1600000000 and tv_nsec 0 give 1600000000000000000, the value FolderAndFileOperations
// expects.
std::int64_t HostMtimeNs(const std::string& host) {
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Names in a host folder that look like files being written.
int TemporaryFiles(const std::string& folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // rfind at position 0 is a prefix test: only names that begin with ".~vek" are counted.
    if (entry.path().filename().string().rfind(".~vek", 0) == 0) ++n;
  }
  return n;
}

class SmbFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Added before Start so that the share exists when the server comes up; ConnectionResults
    // expects kErrorAccessDenied from it for an account that is otherwise good.
    server_.AddClosedShare("closed", local_.path());
    // Start returns an empty string on success and a reason otherwise; GTEST_SKIP in SetUp skips
    // the test body.
    const std::string why = server_.Start();
    if (!why.empty()) GTEST_SKIP() << "no private SMB server: " << why;
    // Without this the backend would use its default port 445 instead of the private server's.
    ASSERT_TRUE(Registry::Default()
                    .WriteInteger(Hive::kLocalMachine, kSmbKey, "Port", static_cast<std::uint32_t>(server_.port()))
                    .ok());
    ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "E:", local_.path()).ok());
    share_ = SmbServer::Unc();
  }
  void TearDown() override { CancelConnection("\\\\127.0.0.1", CancelForce::kNo); }

  // ASSERT_EQ in a helper returns only from the helper, so a failed connection is recorded but the
  // calling test goes on.
  void Connect() { ASSERT_EQ(AddConnection(share_, SmbServer::kUser, SmbServer::kPassword), kErrorSuccess); }
  // Host path of a share-relative path written with forward slashes, so tests can set up and check
  // files without going through SMB.
  std::string OnShare(const std::string& rel) const { return server_.ShareFolder() + "/" + rel; }
  void PutOnShare(const std::string& rel, const std::string& contents) const {
    // Parent folders are made first; the ofstream temporary is flushed and closed at the end of
    // the statement, before any SMB access.
    fs::create_directories(fs::path(OnShare(rel)).parent_path());
    std::ofstream(OnShare(rel), std::ios::binary) << contents;
  }

  vek::testing::TempSystemRoot root_;
  vek::testing::TempDir local_;
  SmbServer server_;
  std::string share_;
};

// The cases run in order and share sessions: "again" relies on "right account" having connected
// the share, and "domain part" expects a second account for the same server to succeed rather than
// return kErrorAlreadyAssigned.
TEST_F(SmbFilesTest, ConnectionResults) {
  const struct {
    const char* name;
    std::string share;
    std::string user;
    std::string password;
    std::uint32_t code;
  } cases[] = {
      {"wrong password", share_, SmbServer::kUser, "not it", kErrorInvalidPassword},
      {"unknown user", share_, "nobody-here", SmbServer::kPassword, kErrorInvalidPassword},
      {"unknown share", "\\\\127.0.0.1\\nothere", SmbServer::kUser, SmbServer::kPassword, kErrorBadNetName},
      {"no server", "\\\\127.0.0.2\\data", SmbServer::kUser, SmbServer::kPassword, kErrorBadNetPath},
      {"share closed to a good account", "\\\\127.0.0.1\\closed", SmbServer::kUser, SmbServer::kPassword,
       kErrorAccessDenied},
      {"right account", share_ + "\\sub\\*.*", SmbServer::kUser, SmbServer::kPassword, kErrorSuccess},
      {"again", share_, SmbServer::kUser, SmbServer::kPassword, kErrorAlreadyAssigned},
      // Another account replaces the session.
      {"domain part", "\\\\127.0.0.1\\DATA", std::string("WORKGROUP\\") + SmbServer::kUser, SmbServer::kPassword,
       kErrorSuccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddConnection(c.share, c.user, c.password), c.code) << c.name;
  }
}

// Samba is large: a program that reaches no share does not load it.
TEST_F(SmbFilesTest, ClientLibraryIsLoadedWhenAShareIsFirstReached) {
  // E: is a local drive here, so these calls must not load the SMB client library.
  ASSERT_TRUE(ListFolder("E:\\").ok());
  ASSERT_TRUE(GetFileInfo("E:\\").ok());
  EXPECT_FALSE(DynamicLibrary::IsLoaded("libsmbclient.so.0"));
  Connect();
  EXPECT_TRUE(DynamicLibrary::IsLoaded("libsmbclient.so.0"));
  EXPECT_TRUE(ListFolder(share_ + "\\").ok());
}

TEST_F(SmbFilesTest, ShareListsOnlyWhileConnected) {
  PutOnShare("a.txt", "a");
  Result<std::vector<FileInfo>> before = ListFolder(share_ + "\\");
  // Without a session the share is tried as the anonymous user, which this server refuses with
  // kErrorAccessDenied.
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.status().code(), kErrorAccessDenied);

  Connect();
  EXPECT_TRUE(ListFolder(share_ + "\\").ok());
  EXPECT_EQ(CurrentConnections(), std::vector<std::string>{share_});

  EXPECT_EQ(CancelConnection("\\\\127.0.0.1", CancelForce::kNo), kErrorSuccess);
  EXPECT_FALSE(ListFolder(share_ + "\\").ok());
  // The first cancel closed the only session, so the second finds nothing and returns
  // kErrorNotConnected.
  EXPECT_EQ(CancelConnection("\\\\127.0.0.1", CancelForce::kNo), kErrorNotConnected);
}

TEST_F(SmbFilesTest, ListingGivesNamesKindsSizesTimesAndAttributes) {
  PutOnShare("docs/report.doc", std::string(70000, 'r'));
  // A leading dot is expected to come back with kAttrHidden set.
  PutOnShare("docs/.profile", "p");
  PutOnShare("docs/sub/deep.txt", "d");
  Connect();

  // "Docs" differs in case from the host folder "docs", and the listing is still expected to
  // succeed.
  Result<std::vector<FileInfo>> listed = ListFolder(share_ + "\\Docs\\");
  ASSERT_TRUE(listed.ok()) << listed.status().message();
  std::map<std::string, FileInfo> by_name;
  for (const FileInfo& info : *listed) by_name[info.name] = info;
  // Three entries: report.doc, .profile and sub; the listing does not descend into sub, and no "."
  // or ".." entries appear.
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["report.doc"].size, 70000u);
  EXPECT_FALSE(by_name["report.doc"].is_directory());
  // The protocol carries times in steps of 100 ns.
  EXPECT_EQ(by_name["report.doc"].last_write_ns, HostMtimeNs(OnShare("docs/report.doc")) / 100 * 100);
  EXPECT_TRUE(by_name["sub"].is_directory());
  EXPECT_NE(by_name[".profile"].attributes & kAttrHidden, 0u);

  Result<FileInfo> one = GetFileInfo(share_ + "\\docs\\report.doc");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->size, 70000u);
  EXPECT_EQ(one->last_write_ns, by_name["report.doc"].last_write_ns);
  EXPECT_TRUE(FolderExists(share_ + "\\docs\\sub"));
  EXPECT_TRUE(FileExists(share_ + "\\docs\\sub\\deep.txt"));
  EXPECT_FALSE(FileExists(share_ + "\\docs\\sub"));

  Result<std::vector<FileInfo>> missing = ListFolder(share_ + "\\nothing\\");
  ASSERT_FALSE(missing.ok());
  // A missing folder gives kErrorPathNotFound, a missing file in an existing folder
  // kErrorFileNotFound.
  EXPECT_EQ(missing.status().code(), kErrorPathNotFound);
  EXPECT_EQ(GetFileInfo(share_ + "\\docs\\none.txt").status().code(), kErrorFileNotFound);
}

TEST_F(SmbFilesTest, CopyFromShareKeepsContentsAndTimeAndReportsProgress) {
  // Seventeen bytes past 3 MiB, so the last piece read is short; at least four progress calls are
  // expected, which needs the source to be read in more than three pieces.
  const std::string contents(3 * 1024 * 1024 + 17, 'x');
  PutOnShare("big.bin", contents);
  Connect();
  int calls = 0;
  std::uint64_t last = 0;
  Status copied = CopyFileEx(share_ + "\\big.bin", "E:\\big.bin", Overwrite::kNo,
                             [&](const CopyProgress& p) {
                               ++calls;
                               last = p.copied_bytes;
                               EXPECT_EQ(p.total_bytes, contents.size());
                               return true;
                             },
                             nullptr);
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(local_.Read("big.bin"), contents);
  EXPECT_GE(calls, 4);
  EXPECT_EQ(last, contents.size());
  // The store compares times to tell a changed file: the copy carries the
  // listing's time exactly.
  Result<std::vector<FileInfo>> listed = ListFolder(share_ + "\\");
  ASSERT_TRUE(listed.ok());
  // big.bin is the only file on the share, so front() is it; the local copy's time must equal the
  // listing's already rounded time to the nanosecond.
  EXPECT_EQ(HostMtimeNs(local_.Sub("big.bin")), listed->front().last_write_ns);
  EXPECT_EQ(TemporaryFiles(local_.path()), 0);

  // The target now exists, so a copy with Overwrite::kNo must refuse.
  EXPECT_EQ(CopyFileEx(share_ + "\\big.bin", "E:\\big.bin", Overwrite::kNo, nullptr, nullptr).code(),
            kErrorFileExists);
}

TEST_F(SmbFilesTest, CancelledOrFailedCopyLeavesNothing) {
  PutOnShare("big.bin", std::string(3 * 1024 * 1024, 'x'));
  Connect();
  std::atomic<bool> cancel{false};
  Status cancelled = CopyFileEx(share_ + "\\big.bin", "E:\\big.bin", Overwrite::kYes,
                                [&](const CopyProgress& p) {
                                  // Cancel is raised from inside the first callback that reports
                                  // bytes, so the copy stops partway through.
                                  if (p.copied_bytes > 0) cancel = true;
                                  return true;
                                },
                                &cancel);
  EXPECT_EQ(cancelled.code(), kErrorCancelled);
  // Neither the target nor a temporary file may be left after the cancel.
  EXPECT_FALSE(fs::exists(local_.Sub("big.bin")));
  EXPECT_EQ(TemporaryFiles(local_.path()), 0);

  Status missing = CopyFileEx(share_ + "\\none.bin", "E:\\none.bin", Overwrite::kYes, nullptr, nullptr);
  EXPECT_EQ(missing.code(), kErrorFileNotFound);
  EXPECT_EQ(TemporaryFiles(local_.path()), 0);
}

TEST_F(SmbFilesTest, FileWrittenWhileReadIsNeverKeptCutShort) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"cut short", [](const std::string& host) { fs::resize_file(host, 1000); }},
      {"grown", [](const std::string& host) { std::ofstream(host, std::ios::app) << "more"; }},
  };
  Connect();
  // Written once before the loop: a copy that fails with Overwrite::kYes must still leave this old
  // target in place in both cases.
  local_.Write("f.bin", "old copy");
  for (const auto& c : cases) {
    // Rewritten every round, undoing the previous case's change.
    PutOnShare("f.bin", std::string(3 * 1024 * 1024, 'x'));
    bool changed = false;
    Status copied = CopyFileEx(share_ + "\\f.bin", "E:\\f.bin", Overwrite::kYes,
                               [&](const CopyProgress& p) {
                                 // The flag makes the change happen once, on the first callback
                                 // that reports bytes.
                                 if (p.copied_bytes > 0 && !changed) {
                                   c.change(OnShare("f.bin"));
                                   changed = true;
                                 }
                                 return true;
                               },
                               nullptr);
    EXPECT_EQ(copied.code(), kErrorSharingViolation) << c.name;
    EXPECT_EQ(local_.Read("f.bin"), "old copy") << c.name;
    EXPECT_EQ(TemporaryFiles(local_.path()), 0) << c.name;
  }
}

TEST_F(SmbFilesTest, WritingToTheShareGoesThroughATemporaryName) {
  Connect();
  local_.Write("back.txt", "restored text");
  // The sub-second part, 123456000 ns, is a whole number of 100 ns steps, so the time can come
  // back exactly.
  const std::int64_t stamp = 1700000000123456000;
  ASSERT_TRUE(SetFileTimes("E:\\back.txt", stamp, kKeepTime).ok());

  // The target folder is made first: copying into a missing folder fails with kErrorPathNotFound,
  // as checked below.
  ASSERT_TRUE(CreateFolders(share_ + "\\to\\deep").ok());
  int temporaries_seen = 0;
  Status copied = CopyFileEx("E:\\back.txt", share_ + "\\to\\deep\\back.txt", Overwrite::kNo,
                             [&](const CopyProgress& p) {
                               if (p.copied_bytes > 0) {
                                 // Partway through, exactly one temporary name is expected in the
                                 // target folder and the final name not yet.
                                 temporaries_seen = TemporaryFiles(OnShare("to/deep"));
                                 EXPECT_FALSE(fs::exists(OnShare("to/deep/back.txt")));
                               }
                               return true;
                             },
                             nullptr);
  ASSERT_TRUE(copied.ok()) << copied.message();
  EXPECT_EQ(temporaries_seen, 1);
  std::ifstream in(OnShare("to/deep/back.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "restored text");
  EXPECT_EQ(HostMtimeNs(OnShare("to/deep/back.txt")), stamp);
  EXPECT_EQ(TemporaryFiles(OnShare("to/deep")), 0);

  // Replacing and refusing to replace.
  local_.Write("back.txt", "second");
  EXPECT_EQ(CopyFileEx("E:\\back.txt", share_ + "\\to\\deep\\back.txt", Overwrite::kNo, nullptr, nullptr).code(),
            kErrorFileExists);
  ASSERT_TRUE(CopyFileEx("E:\\back.txt", share_ + "\\to\\deep\\back.txt", Overwrite::kYes, nullptr, nullptr).ok());
  std::ifstream again(OnShare("to/deep/back.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "second");

  EXPECT_EQ(CopyFileEx("E:\\back.txt", share_ + "\\nofolder\\x.txt", Overwrite::kYes, nullptr, nullptr).code(),
            kErrorPathNotFound);

  // The shell copy of a restore: folders made; a copy that must not replace
  // takes a free name.
  ASSERT_TRUE(ShellCopy("E:\\back.txt", share_ + "\\new\\back.txt", ShellCollision::kRename).ok());
  // The second finds back.txt taken and, with ShellCollision::kRename, takes "back (2).txt".
  ASSERT_TRUE(ShellCopy("E:\\back.txt", share_ + "\\new\\back.txt", ShellCollision::kRename).ok());
  EXPECT_TRUE(fs::exists(OnShare("new/back.txt")));
  EXPECT_TRUE(fs::exists(OnShare("new/back (2).txt")));
}

TEST_F(SmbFilesTest, FolderAndFileOperations) {
  Connect();
  ASSERT_TRUE(CreateFolders(share_ + "\\a\\b\\c").ok());
  EXPECT_TRUE(fs::is_directory(OnShare("a/b/c")));
  // Making folders that already exist succeeds.
  EXPECT_TRUE(CreateFolders(share_ + "\\a\\b").ok());  // existing
  PutOnShare("a/file", "f");
  // A path through an existing file fails with kErrorAlreadyExists rather than making anything.
  EXPECT_EQ(CreateFolders(share_ + "\\a\\file\\x").code(), kErrorAlreadyExists);

  ASSERT_TRUE(SetFileTimes(share_ + "\\a\\file", 1600000000000000000, kKeepTime).ok());
  EXPECT_EQ(HostMtimeNs(OnShare("a/file")), 1600000000000000000);

  // Both names are on the same share, so this is a rename.
  ASSERT_TRUE(MoveFile(share_ + "\\a\\file", share_ + "\\a\\b\\moved", Overwrite::kNo).ok());
  EXPECT_TRUE(fs::exists(OnShare("a/b/moved")));
  EXPECT_FALSE(fs::exists(OnShare("a/file")));

  ASSERT_TRUE(WriteFileAtomic(share_ + "\\a\\settings.ini", "[x]\n").ok());
  Result<std::string> read = ReadWholeFile(share_ + "\\a\\settings.ini");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "[x]\n");

  ASSERT_TRUE(DeleteFile(share_ + "\\a\\b\\moved").ok());
  EXPECT_FALSE(fs::exists(OnShare("a/b/moved")));
  // Deleting the same file twice gives kErrorFileNotFound the second time.
  EXPECT_EQ(DeleteFile(share_ + "\\a\\b\\moved").code(), kErrorFileNotFound);
  EXPECT_TRUE(RemoveFolder(share_ + "\\a\\b\\c").ok());
  EXPECT_FALSE(fs::exists(OnShare("a/b/c")));
  // ShellDelete removes "a" with settings.ini and folder b still inside it.
  ASSERT_TRUE(ShellDelete(share_ + "\\a").ok());
  EXPECT_FALSE(fs::exists(OnShare("a")));
}

TEST_F(SmbFilesTest, ShareThatGoesAwayGivesErrorsNotEmptyListings) {
  PutOnShare("docs/a.txt", "a");
  Connect();
  ASSERT_TRUE(ListFolder(share_ + "\\docs\\").ok());
  // The server goes away while the session is still open.
  server_.Stop();

  Result<std::vector<FileInfo>> listed = ListFolder(share_ + "\\docs\\");
  ASSERT_FALSE(listed.ok());
  // Not one of the codes that say the folder is gone.
  EXPECT_NE(listed.status().code(), kErrorFileNotFound);
  EXPECT_NE(listed.status().code(), kErrorPathNotFound);
  EXPECT_NE(listed.status().code(), kErrorNoMoreFiles);
  EXPECT_FALSE(CopyFileEx(share_ + "\\docs\\a.txt", "E:\\a.txt", Overwrite::kYes, nullptr, nullptr).ok());
  EXPECT_FALSE(fs::exists(local_.Sub("a.txt")));
  EXPECT_EQ(TemporaryFiles(local_.path()), 0);

  // The session comes back with the server.
  ASSERT_EQ(server_.Launch(), "");
  EXPECT_TRUE(ListFolder(share_ + "\\docs\\").ok());
}

TEST_F(SmbFilesTest, ShareTableEntryWinsOverTheNetwork) {
  local_.Write("mounted/here.txt", "h");
  PutOnShare("there.txt", "t");
  // The share table entry sends share_ to the host folder "mounted", so the listing shows here.txt
  // and not there.txt from the network.
  ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kSharesKey, share_, local_.Sub("mounted")).ok());
  Result<std::vector<FileInfo>> listed = ListFolder(share_ + "\\");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "here.txt");
  // A path that maps through the share table has no SMB location.
  EXPECT_FALSE(internal::SmbLocate(share_ + "\\x").has_value());
}

TEST_F(SmbFilesTest, DriveMappedToShareIsRemoteAndReachesIt) {
  PutOnShare("docs/a.txt", "a");
  // G: names a share that is not in the share table, so it is reached over SMB.
  ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "G:", share_).ok());
  Connect();
  EXPECT_EQ(GetDriveType("G:\\"), DriveType::kRemote);
  EXPECT_EQ(GetDriveType(share_ + "\\"), DriveType::kRemote);
  Result<std::vector<FileInfo>> listed = ListFolder("G:\\docs\\");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().name, "a.txt");
}

TEST_F(SmbFilesTest, ClientFilesStayInAPrivateFolderWithoutTheCredentials) {
  Connect();
  const std::string folder = internal::SmbPrivateFolder();
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner may read, write or enter the private folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(folder + "/.smb/smb.conf"));
  // Every regular file under the private folder is searched for the password text.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find(SmbServer::kPassword), std::string::npos) << entry.path();
  }
}

// Runs without the fixture, so no server is started and no drive is mapped.
TEST(SmbLocationTest, PathsAndUrls) {
  vek::testing::TempSystemRoot root;
  const struct {
    const char* path;
    const char* windows;  // nullptr: not on an SMB share
    const char* url;
  } cases[] = {
      {"\\\\nas\\photos\\2024\\a b%.jpg", "\\\\nas\\photos\\2024\\a b%.jpg", "smb://nas/photos/2024/a%20b%25.jpg"},
      {"\\\\nas\\photos\\x\\..\\..\\y\\.\\z", "\\\\nas\\photos\\y\\z", "smb://nas/photos/y/z"},
      {"\\\\nas\\photos\\", "\\\\nas\\photos", "smb://nas/photos"},
      {"//nas/photos/a?b#", "\\\\nas\\photos\\a?b#", "smb://nas/photos/a%3Fb%23"},
      {"\\\\nas\\", nullptr, nullptr},
      {"\\\\nas", nullptr, nullptr},
      {"C:\\data", nullptr, nullptr},
      {"relative\\x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::optional<internal::SmbLocation> location = internal::SmbLocate(c.path);
    // ASSERT stops the whole test at the first path whose kind is wrong.
    ASSERT_EQ(location.has_value(), c.windows != nullptr) << c.path;
    if (!location) continue;
    EXPECT_EQ(location->WindowsPath(), c.windows);
    EXPECT_EQ(location->Url(), c.url);
  }
}

}  // namespace
}  // namespace vek::platform
