/*
 * Tests the file-system layer: the fault-injecting wrapper's forwarding and hook questions, the
 * choice of back-end by the drive and share tables, the refusal of open and private folders on
 * shares, the parsing of network names, and whether an installed fault reaches other threads.
 * RecordingFileSystem stands in as the inner back-end and notes the method name and path of every
 * call that reaches it. With it, a test can tell both whether a call got through the wrapper and
 * which path it carried. The location tests write the drive and share tables through the default
 * Registry under a TempSystemRoot before they build any Location.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/temp_dir.h"

namespace vek::platform {
namespace {

// A back-end that only notes which call reached it.
class RecordingFileSystem final : public FileSystem {
 public:
  // One entry per call that arrived, in call order: the method name, a space, and the Windows path
  // of its first location.
  std::vector<std::string> calls;

  Result<std::vector<FileInfo>> List(const Location& f, ListDetail) override { return Note("List", f); }
  Result<FileInfo> Info(const Location& p) override {
    Note("Info", p);
    return FileInfo();
  }
  // Note always returns Ok, so IsFile and IsFolder answer true here. The case table maps false to
  // an error so that a call which never arrived would show up.
  bool IsFile(const Location& p) override { return Note("IsFile", p).ok(); }
  bool IsFolder(const Location& p) override { return Note("IsFolder", p).ok(); }
  Status SetTimes(const Location& p, std::int64_t, std::int64_t) override { return Note("SetTimes", p); }
  Result<std::string> ReadWhole(const Location& p, std::uint64_t) override {
    Note("ReadWhole", p);
    return std::string();
  }
  Status WriteAtomic(const Location& p, std::string_view, unsigned, FileAccess) override {
    return Note("WriteAtomic", p);
  }
  Status CreatePath(const Location& f) override { return Note("CreatePath", f); }
  Status Delete(const Location& f) override { return Note("Delete", f); }
  Status RemoveEmpty(const Location& f) override { return Note("RemoveEmpty", f); }
  Status DeleteAll(const Location& p) override { return Note("DeleteAll", p); }
  // Only the source is recorded, matching the single path the wrapper gives its hook for a
  // two-path call.
  Status Move(const Location& a, const Location&, Overwrite) override { return Note("Move", a); }
  Status MoveShell(const Location& a, const Location&) override { return Note("MoveShell", a); }
  Status Copy(const Location& a, const Location&, Overwrite, const CopyProgressFn&, const std::atomic<bool>*) override {
    return Note("Copy", a);
  }
  Status CopyShell(const Location& a, const Location&, ShellCollision, const CopyProgressFn&,
                   const std::atomic<bool>*) override {
    return Note("CopyShell", a);
  }
  Status Append(const Location& f, std::string_view) override { return Note("Append", f); }
  Status SetAttributes(const Location& p, std::uint32_t) override { return Note("SetAttributes", p); }
  Result<VolumeSpace> Space(const Location& p) override {
    Note("Space", p);
    return VolumeSpace();
  }
  Result<std::unique_ptr<OpenedFile>> Open(const Location& p, OpenFor, std::string_view) override {
    Note("Open", p);
    return std::unique_ptr<OpenedFile>();
  }
  Result<std::unique_ptr<OpenedFile>> Lock(const Location& p, LockMode, LockTakeover*) override {
    Note("Lock", p);
    return std::unique_ptr<OpenedFile>();
  }
  Result<OpenFolder> OpenFolderAt(const Location& f) override {
    Note("OpenFolderAt", f);
    return OpenFolder();
  }
  Result<PrivateFolder> CreatePrivateFolder(const Location& p) override {
    Note("CreatePrivateFolder", p);
    return PrivateFolder();
  }

 private:
  // Returns Ok so that overrides returning Status can hand the note straight back.
  Status Note(const char* call, const Location& location) {
    calls.push_back(std::string(call) + " " + location.windows());
    return Status::Ok();
  }
};

// Lets the case table treat calls that return Result and calls that return Status alike.
template <typename T>
Status StatusOf(const Result<T>& r) {
  return r.ok() ? Status::Ok() : r.status();
}

// The wrapper asks its hook with the kind of each call and the path it acts
// on; a refused call never reaches the back-end, every other call does.
TEST(FaultInjectingFileSystemTest, ForwardsEveryCallAndFailsTheChosenOnes) {
  // Plain drive paths. The recorder never resolves them, so no drive table is needed for this
  // test.
  const Location a = Location::Of("C:\\a");
  const Location b = Location::Of("C:\\b");
  using Call = std::function<Status(FileSystem&)>;
  const struct {
    const char* name;
    Call call;
    std::optional<FileOp> op;  // nothing: the hook is not asked
  } cases[] = {
      {"List", [&](FileSystem& fs) { return StatusOf(fs.List(a, ListDetail::kFull)); }, FileOp::kRead},
      {"Info", [&](FileSystem& fs) { return StatusOf(fs.Info(a)); }, FileOp::kRead},
      {"ReadWhole", [&](FileSystem& fs) { return StatusOf(fs.ReadWhole(a, 10)); }, FileOp::kRead},
      {"Copy", [&](FileSystem& fs) { return fs.Copy(a, b, Overwrite::kNo, nullptr, nullptr); }, FileOp::kRead},
      {"CopyShell",
       [&](FileSystem& fs) { return fs.CopyShell(a, b, ShellCollision::kRename, nullptr, nullptr); }, FileOp::kRead},
      {"WriteAtomic", [&](FileSystem& fs) { return fs.WriteAtomic(a, "x", 0644, FileAccess::kAsBefore); },
       FileOp::kWrite},
      {"CreatePath", [&](FileSystem& fs) { return fs.CreatePath(a); }, FileOp::kCreate},
      {"Move", [&](FileSystem& fs) { return fs.Move(a, b, Overwrite::kYes); }, FileOp::kRename},
      {"MoveShell", [&](FileSystem& fs) { return fs.MoveShell(a, b); }, FileOp::kRename},
      {"Delete", [&](FileSystem& fs) { return fs.Delete(a); }, FileOp::kDelete},
      {"RemoveEmpty", [&](FileSystem& fs) { return fs.RemoveEmpty(a); }, FileOp::kDelete},
      {"DeleteAll", [&](FileSystem& fs) { return fs.DeleteAll(a); }, FileOp::kDelete},
      {"Append", [&](FileSystem& fs) { return fs.Append(a, "x"); }, FileOp::kWrite},
      {"Space", [&](FileSystem& fs) { return StatusOf(fs.Space(a)); }, FileOp::kRead},
      {"Open", [&](FileSystem& fs) { return StatusOf(fs.Open(a, OpenFor::kExclusive, {})); }, FileOp::kCreate},
      {"Open", [&](FileSystem& fs) { return StatusOf(fs.Open(a, OpenFor::kNew, "x")); }, FileOp::kWrite},
      {"Lock", [&](FileSystem& fs) { return StatusOf(fs.Lock(a, LockMode::kShared, nullptr)); }, std::nullopt},
      {"OpenFolderAt", [&](FileSystem& fs) { return StatusOf(fs.OpenFolderAt(a)); }, FileOp::kRead},
      {"CreatePrivateFolder", [&](FileSystem& fs) { return StatusOf(fs.CreatePrivateFolder(a)); }, FileOp::kCreate},
      {"SetTimes", [&](FileSystem& fs) { return fs.SetTimes(a, 0, 0); }, std::nullopt},
      {"SetAttributes", [&](FileSystem& fs) { return fs.SetAttributes(a, kAttrHidden); }, std::nullopt},
      {"IsFile", [&](FileSystem& fs) { return fs.IsFile(a) ? Status::Ok() : Status::Error(1, "no"); }, std::nullopt},
      {"IsFolder", [&](FileSystem& fs) { return fs.IsFolder(a) ? Status::Ok() : Status::Error(1, "no"); },
       std::nullopt},
  };
  // Every case runs once for each refused FileOp. Delete, for example, is refused on the kDelete
  // pass and must reach the recorder on the kRead, kWrite, kCreate and kRename passes.
  for (FileOp refused : {FileOp::kRead, FileOp::kWrite, FileOp::kCreate, FileOp::kRename, FileOp::kDelete}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      RecordingFileSystem inner;
      std::vector<std::string> asked;
      // A fresh recorder and wrapper for each case keep calls and asked from carrying over between
      // cases.
      FaultInjectingFileSystem wrapper(inner, [&](FileOp op, std::string_view path) {
        asked.push_back(std::string(path));
        // kErrorDiskFull serves only as a code the test can look for in the result.
        return op == refused ? Status::Error(kErrorDiskFull, "full") : Status::Ok();
      });
      const Status result = c.call(wrapper);
      // Calls with no op must not ask the hook at all. The others ask exactly once, with the first
      // path.
      EXPECT_EQ(asked, c.op ? std::vector<std::string>{"C:\\a"} : std::vector<std::string>{});
      // A nullopt op never equals refused, so the calls that skip the hook always take the
      // forwarding branch.
      if (c.op == refused) {
        EXPECT_EQ(result.code(), kErrorDiskFull);
        EXPECT_TRUE(inner.calls.empty());
      } else {
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(inner.calls, std::vector<std::string>{std::string(c.name) + " C:\\a"});
      }
    }
  }
}

// The drive and share tables decide, once, where a path lies.
TEST(LocationTest, TheTablesChooseTheBackEnd) {
  testing::TempSystemRoot root;
  Registry& reg = Registry::Default();
  // E: maps to a local folder under the temp root and F: to an SMB share. G: maps to a share that
  // the share table below turns back into a local folder.
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kDosDevicesKey, "E:", root.dir().Sub("e")).ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kDosDevicesKey, "F:", "\\\\nas\\photos").ok());
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kDosDevicesKey, "G:", "\\\\nas\\mounted").ok());
  // This share-table entry makes \\nas\mounted local, so both its UNC form and G: stay on the
  // local back-end.
  ASSERT_TRUE(reg.WriteString(Hive::kLocalMachine, kSharesKey, "\\\\nas\\mounted", root.dir().Sub("m")).ok());
  const struct {
    const char* path;
    bool on_share;
    const char* share_path;
  } cases[] = {
      {"E:\\Backup\\files.vek", false, nullptr},
      {"Q:\\not\\mapped", false, nullptr},
      {"\\\\nas\\mounted\\a.txt", false, nullptr},  // the share table wins
      {"G:\\a.txt", false, nullptr},
      {"\\\\nas\\photos\\2024\\a.jpg", true, "\\\\nas\\photos\\2024\\a.jpg"},
      {"F:\\2024\\..\\b.jpg", true, "\\\\nas\\photos\\b.jpg"},
      {"//other/share/x", true, "\\\\other\\share\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Location location = Location::Of(c.path);
    // A Location keeps the caller's text as written, even when it resolves somewhere else.
    EXPECT_EQ(location.windows(), c.path);
    ASSERT_EQ(location.on_share(), c.on_share);
    // Compares addresses: each back-end is a single object, so identity shows which one was
    // chosen.
    EXPECT_EQ(&FileSystemFor(location), c.on_share ? &SmbFileSystem() : &LocalFileSystem());
    if (c.on_share) {
      // The share path is normalised. F:\2024\..\b.jpg collapses to \\nas\photos\b.jpg, and
      // forward slashes become backslashes.
      EXPECT_EQ(location.share().WindowsPath(), c.share_path);
    }
  }
}

// Open folders and private folders go through the door like every other
// call: a local folder is opened and made, a share refuses both with a
// clear error (it keeps no descriptor, and its server decides who may enter
// a folder), and nothing is reached on the network for it.
TEST(LocationTest, OpenAndPrivateFoldersGoThroughTheBackEndOfTheirPlace) {
  testing::TempSystemRoot root;
  ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "E:", root.path()).ok());
  {
    Result<OpenFolder> opened = OpenFolder::Open("E:\\");
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    // A local open folder holds a real descriptor.
    EXPECT_GE(opened->fd(), 0);
    Result<PrivateFolder> made = PrivateFolder::Create("E:\\");
    ASSERT_TRUE(made.ok()) << made.status().message();
    EXPECT_TRUE(FolderExists(made->windows_path()));
  }
  const struct {
    const char* name;
    std::function<Status()> call;
  } refused[] = {
      {"open", [] { return StatusOf(OpenFolder::Open("\\\\127.0.0.1\\nowhere\\dir")); }},
      {"private", [] { return StatusOf(PrivateFolder::Create("\\\\127.0.0.1\\nowhere\\")); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Status status = c.call();
    // The refusal must carry kErrorNotSupported and name the share path, so a caller can tell
    // which place refused.
    EXPECT_EQ(status.code(), kErrorNotSupported) << status.message();
    EXPECT_NE(status.message().find("\\\\127.0.0.1\\nowhere"), std::string::npos) << status.message();
  }
}

// Network names as the connections take them: a bare server names no share.
TEST(LocationTest, NetworkNamesTakenApart) {
  // The table shows the parsing rules. Runs of separators between parts are skipped
  // ("//nas//photos/" gives share photos and rest "/"). A bare server parses with an empty share.
  // A . or .. part, or a path without two leading separators, is refused.
  const struct {
    const char* text;
    bool parsed;
    const char* server;
    const char* share;
    const char* rest;
  } cases[] = {
      {"\\\\nas\\photos\\2024\\a.jpg", true, "nas", "photos", "\\2024\\a.jpg"},
      {"\\\\nas\\photos", true, "nas", "photos", ""},
      {"\\\\nas", true, "nas", "", ""},
      {"\\\\nas\\", true, "nas", "", ""},
      {"//nas//photos/", true, "nas", "photos", "/"},
      {"\\\\", false, "", "", ""},
      {"\\\\\\\\share", true, "share", "", ""},
      {"\\\\..\\photos", false, "", "", ""},
      {"\\\\nas\\.", false, "", "", ""},
      {"C:\\photos", false, "", "", ""},
      {"\\nas\\photos", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string_view rest;
    // rest receives what follows the server and the share, with its leading separator.
    const std::optional<internal::UncName> name = internal::ParseUncName(c.text, &rest);
    ASSERT_EQ(name.has_value(), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(name->server, c.server);
    EXPECT_EQ(name->share, c.share);
    EXPECT_EQ(rest, c.rest);
  }
  // A location needs a share: a bare server is on no share.
  testing::TempSystemRoot root;
  // Parsing accepts a bare server, but a Location built from one lies on no share.
  EXPECT_FALSE(Location::Of("\\\\nas").on_share());
  EXPECT_TRUE(Location::Of("\\\\nas\\photos").on_share());
}

// The installed wrapper is the door for every thread: the backup lists
// folders on a helper thread, and its faults must reach that thread too.
TEST(FaultInjectingFileSystemTest, AnInstalledFaultReachesEveryThreadAndEndsWithItsScope) {
  testing::TempSystemRoot root;
  ASSERT_TRUE(Registry::Default().WriteString(Hive::kLocalMachine, kDosDevicesKey, "E:", root.path()).ok());
  // The listing runs on a new thread that is joined before returning. The result therefore shows
  // whether a hook installed on this thread is seen on another.
  auto list_on_another_thread = [] {
    Status listed;
    std::thread([&] {
      Result<std::vector<FileInfo>> entries = ListFolder("E:\\");
      listed = entries.ok() ? Status::Ok() : entries.status();
    }).join();
    return listed;
  };
  {
    // The hook refuses only reads of exactly E:\, and only while fault lives.
    ScopedFileFault fault([](FileOp op, std::string_view path) {
      return op == FileOp::kRead && path == "E:\\" ? Status::Error(kErrorNotReady, "gone") : Status::Ok();
    });
    EXPECT_EQ(list_on_another_thread().code(), kErrorNotReady);
  }
  // Once the scope has ended, the same listing succeeds, which shows the hook was removed.
  EXPECT_TRUE(list_on_another_thread().ok());
}

}  // namespace
}  // namespace vek::platform
