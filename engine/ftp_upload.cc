// Restores to an FTP server: the uploader of the restore pass. Files are
// streamed from the store. A file the server has already is treated as the
// copy mode says, as for a local restore: "Rename file" uploads under the
// first free name "name (2).ext", "Overwrite" replaces it, "Choose while
// copying" asks (and renames when nobody answers), "newer only" replaces it
// only with a later stored copy (by the listed time, to the minute), and
// "Restore only new" leaves alone every file the server lists (or
// "restore.vek" [FTPDate] names) in the target folder. Stored names go back
// as the server had them (the store's name escape reversed) when that name
// may be sent in an FTP command; otherwise the stored name is used.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ini.h"
#include "engine/ftp_transfer.h"
#include "engine/names.h"
#include "engine/restore_pass.h"
#include "engine/store.h"
#include "platform/file_reader.h"
#include "platform/files.h"

namespace vek::engine {
namespace {

constexpr std::string_view kRestoreFile = "restore.vek";

// "\a\b/c" -> "/a/b/c": a folder or file path on the server.
std::string ServerPath(std::string_view path) {
  std::string out = "/";
  for (char c : path) {
    const char d = c == '\\' ? '/' : c;
    if (d == '/' && !out.empty() && out.back() == '/') continue;
    out += d;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The name a stored entry takes on the server.
std::string RemoteName(std::string_view store_name) {
  std::string name = SourceName(store_name);
  return SafeRemoteName(name) ? name : std::string(store_name);
}

// A server path whose names are store names, with each name as RemoteName
// gives it.
std::string RemotePath(std::string_view path) {
  const std::string server = ServerPath(path);
  std::string out;
  for (std::size_t start = 1; start < server.size();) {
    std::size_t end = server.find('/', start);
    if (end == std::string::npos) end = server.size();
    out += "/" + RemoteName(std::string_view(server).substr(start, end - start));
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string LastOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string JoinServer(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

class FtpRestoreUploader : public RestoreUploader {
 public:
  FtpRestoreUploader(EngineContext& ctx, const RestoreRequest& request, FtpSession& session)
      : ctx_(ctx), request_(request), session_(session),
        mode_(DeriveCopyMode(request.duplicate, request.copy_only_newer, request.restore_new)) {}

  bool PrepareTarget(RestoreProgress& progress) override;
  void UploadFile(const std::string& source, const std::string& target, RestoreProgress& progress) override;
  void UploadFolder(const std::string& source_folder, const std::string& target, RestoreProgress& progress) override;
  bool CommandFailed() const override { return session_.failed(); }

 private:
  // The entries of a server folder, listed once; nullptr when it cannot
  // be listed (it does not exist).
  const std::vector<FtpListingEntry>* Listing(const std::string& folder);
  const FtpListingEntry* Find(const std::string& folder, const std::string& name);
  // Adds an entry to the folder's listing when it has been listed.
  void Remember(const std::string& folder, FtpListingEntry entry);
  // Makes `name` in `folder` when the folder holds no such folder yet.
  bool EnsureFolder(const std::string& folder, const std::string& name, RestoreProgress& progress);
  // The server's date text of a file, from the listing or "restore.vek"
  // [FTPDate]; nullopt when the server has no such file as far as known.
  std::optional<std::string> KnownDate(const std::string& folder, const std::string& name);
  // The name to upload a file under as the copy mode says; nullopt when
  // the file is not to be uploaded.
  std::optional<std::string> NameToUse(const std::string& source, const std::string& folder, const std::string& name,
                                       RestoreProgress& progress);
  void Upload(const std::string& source, const std::string& folder, const std::string& name,
              RestoreProgress& progress);
  // UploadFolder below a server path whose names are final.
  void UploadTree(const std::string& source_folder, const std::string& path, RestoreProgress& progress);

  EngineContext& ctx_;
  const RestoreRequest& request_;
  FtpSession& session_;
  const CopyMode mode_;
  std::map<std::string, std::optional<std::vector<FtpListingEntry>>> listings_;
};

const std::vector<FtpListingEntry>* FtpRestoreUploader::Listing(const std::string& folder) {
  auto found = listings_.find(folder);
  if (found == listings_.end()) {
    std::optional<std::vector<FtpListingEntry>> entries;
    if (session_.client().Cwd(folder).ok()) {
      session_.Timed(session_.client().last_ms());
      Result<std::string> text = session_.client().List(folder);
      if (text.ok()) {
        entries = ParseFtpListing(SplitListingLines(*text), ctx_.clock->NowLocal(), platform::GetRegionalSettings());
      }
    }
    session_.Timed(session_.client().last_ms());
    found = listings_.emplace(folder, std::move(entries)).first;
  }
  return found->second ? &*found->second : nullptr;
}

const FtpListingEntry* FtpRestoreUploader::Find(const std::string& folder, const std::string& name) {
  const std::vector<FtpListingEntry>* entries = Listing(folder);
  if (entries == nullptr) return nullptr;
  for (const FtpListingEntry& entry : *entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void FtpRestoreUploader::Remember(const std::string& folder, FtpListingEntry entry) {
  const auto found = listings_.find(folder);
  if (found == listings_.end() || !found->second) return;
  for (FtpListingEntry& known : *found->second) {
    if (known.name == entry.name) {
      known = std::move(entry);
      return;
    }
  }
  found->second->push_back(std::move(entry));
}

bool FtpRestoreUploader::EnsureFolder(const std::string& folder, const std::string& name,
                                      RestoreProgress& progress) {
  const FtpListingEntry* entry = Find(folder, name);
  if (entry != nullptr && entry->IsFolder()) return true;
  const Status made = session_.client().Mkd(folder, name);
  progress.AddTransferTime(session_.client().last_ms());
  if (!made.ok()) {
    // Somebody may have made it since the folder was listed.
    listings_.erase(folder);
    entry = Find(folder, name);
    if (entry != nullptr && entry->IsFolder()) return true;
    session_.Check(made);
    return false;
  }
  Remember(folder, {name, std::string(kFtpFolderSizeText), "", ""});
  listings_[JoinServer(folder, name)] = std::vector<FtpListingEntry>();
  return true;
}

bool FtpRestoreUploader::PrepareTarget(RestoreProgress& progress) {
  if (request_.ftp_location.empty()) return true;
  // Every folder of the target path below its first one is made when
  // missing (or, when that is not allowed, the restore ends).
  const std::string path = ServerPath(request_.ftp_path);
  std::vector<std::string> parts;
  for (std::size_t start = 1; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  std::string parent = parts.empty() ? "/" : "/" + parts[0];
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::string child = JoinServer(parent, parts[k]);
    if (Listing(parent) == nullptr) {
      progress.Log(parent + " : Directory doesn' exists.");
      progress.Fail();
    }
    const FtpListingEntry* entry = Find(parent, parts[k]);
    if (entry == nullptr || !entry->IsFolder()) {
      if (!request_.ftp_create_location) {
        progress.Log(child + " : Directory doesn' exists.");
        progress.Log("Path is wrong, directory not exists");
        return false;
      }
      session_.client().Mkd(parent, parts[k]);  // unchecked: uploads into it report a failure
      progress.AddTransferTime(session_.client().last_ms());
      listings_.erase(parent);
    }
    parent = child;
  }
  return true;
}

std::optional<std::string> FtpRestoreUploader::KnownDate(const std::string& folder, const std::string& name) {
  if (const FtpListingEntry* entry = Find(folder, name); entry != nullptr && !entry->IsFolder()) {
    return entry->date_text;
  }
  std::optional<std::string> date;
  const IniFile restore(ctx_.sessions_folder + std::string(kRestoreFile));
  const std::int64_t count = restore.ReadInteger("FTPDate", "ItemCount", 0);
  for (std::int64_t n = 1; n <= count; ++n) {
    if (restore.ReadString("FTPDate", "Item" + std::to_string(n), "") == name) {
      date = restore.ReadString("FTPDate", "ItemDate" + std::to_string(n), "");
    }
  }
  return date;
}

std::optional<std::string> FtpRestoreUploader::NameToUse(const std::string& source, const std::string& folder,
                                                         const std::string& name, RestoreProgress& progress) {
  if (mode_ == CopyMode::kNewOnly) {
    if (KnownDate(folder, name)) return std::nullopt;
    return name;
  }
  const FtpListingEntry* existing = Find(folder, name);
  if (existing == nullptr) return name;
  bool rename = mode_ == CopyMode::kRename;
  if (mode_ == CopyMode::kAsk) {
    const platform::Answer answer = progress.AskReplace(JoinServer(folder, name));
    if (answer == platform::Answer::kNo) return std::nullopt;
    rename = answer == platform::Answer::kNobody;
  } else if (mode_ == CopyMode::kNewer) {
    // The server's time is known to the minute.
    const std::optional<platform::CivilTime> listed = FtpDateTime(existing->date_text, ctx_.clock->NowLocal());
    const Result<platform::FileInfo> stored = platform::GetFileInfo(source);
    if (listed && stored.ok()) {
      platform::CivilTime stored_time = platform::LocalFromUnixNs(stored->last_write_ns);
      stored_time.second = 0;
      stored_time.millisecond = 0;
      if (!(stored_time > *listed)) return std::nullopt;
    }
  }
  if (!rename && !existing->IsFolder()) return name;
  for (int n = 2;; ++n) {
    std::string candidate = platform::CollisionName(name, n);
    if (Find(folder, candidate) == nullptr) return candidate;
  }
}

void FtpRestoreUploader::Upload(const std::string& source, const std::string& folder, const std::string& name,
                                RestoreProgress& progress) {
  const std::optional<std::string> put_name = NameToUse(source, folder, name, progress);
  if (!put_name) return;
  Result<platform::FileReader> reader = platform::FileReader::Open(source);
  std::uint64_t bytes = 0;
  Status put = reader.status();
  if (reader.ok()) {
    if (session_.add_ftp()) session_.Detail("PUT to" + session_.host() + folder + "/" + *put_name);
    const FtpSource read = [&](char* buffer, std::size_t size) -> std::ptrdiff_t {
      Result<std::size_t> n = reader->Read(buffer, size);
      if (!n.ok()) return -1;
      bytes += *n;
      return static_cast<std::ptrdiff_t>(*n);
    };
    put = session_.client().Put(folder, *put_name, read);
    progress.AddTransferTime(session_.client().last_ms());
    session_.Check(put);
  }
  if (!put.ok()) {
    progress.Log("Error in restoring file to FTP");
    progress.Fail();
    return;
  }
  Remember(folder, {*put_name, "", "", ""});
  progress.FileRestored(bytes, FolderOf(source));
}

void FtpRestoreUploader::UploadFile(const std::string& source, const std::string& target,
                                    RestoreProgress& progress) {
  const std::string path = RemotePath(target);
  Upload(source, ParentOf(path), LastOf(path), progress);
}

void FtpRestoreUploader::UploadFolder(const std::string& source_folder, const std::string& target,
                                      RestoreProgress& progress) {
  UploadTree(source_folder, RemotePath(target), progress);
}

void FtpRestoreUploader::UploadTree(const std::string& source_folder, const std::string& path,
                                    RestoreProgress& progress) {
  if (path != "/" && !EnsureFolder(ParentOf(path), LastOf(path), progress)) {
    progress.Log("Error in restoring file to FTP");
    progress.Fail();
    return;
  }
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(source_folder);
  if (!entries.ok()) return;
  for (const platform::FileInfo& entry : *entries) {
    if (progress.StopRequested()) return;
    if (entry.name.find(kGhostPrefix) != std::string::npos) continue;
    if (entry.is_directory()) {
      UploadTree(source_folder + entry.name + "\\", JoinServer(path, RemoteName(entry.name)), progress);
    } else if ((entry.attributes & platform::kAttrReparsePoint) == 0) {
      Upload(source_folder + entry.name, path, RemoteName(entry.name), progress);
    }
  }
}

}  // namespace

std::unique_ptr<RestoreUploader> MakeRestoreUploader(EngineContext& ctx, const RestoreRequest& request) {
  if (!ctx.ftp) return nullptr;
  return std::make_unique<FtpRestoreUploader>(ctx, request, *ctx.ftp);
}

}  // namespace vek::engine
