#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/network.h"
#include "platform/registry.h"
#include "platform/file_system.h"
#include "platform/files_local.h"
#include "platform/location.h"
#include "platform/path_count.h"

namespace vek::platform {
namespace {

// U+F05C in UTF-8: the stand-in for a host "\" inside a Windows name.
constexpr std::string_view kBackslashStandIn = "\xEF\x81\x9C";
// U+F05D in UTF-8: put before a U+F05C or U+F05D that a host name holds
// itself, so that the two stand-ins stay apart from real characters.
constexpr std::string_view kStandInQuote = "\xEF\x81\x9D";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Next code point of UTF-8 text; a byte that does not start a valid sequence
// stands for itself (in a range no valid code point uses) so that such names
// still compare byte for byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0x110000 + b0;
  }
  if (i + extra >= s.size()) {
    ++i;
    return 0x110000 + b0;
  }
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0x110000 + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += extra + 1;
  return cp;
}

}  // namespace

char32_t FoldCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
      return c | 1;  // upper case at even code points
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
      return (c & 1) ? c + 1 : c;  // upper case at odd code points
    }
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

namespace {

std::u32string FoldedName(std::string_view name) {
  std::u32string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) out.push_back(FoldCase(NextCodePoint(name, i)));
  return out;
}

// Splits on the separators, dropping empty parts and "."; ".." removes the
// previous part but never goes above the start.
void AppendNormalized(std::string_view text, bool windows, std::vector<std::string>& parts) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && !(windows ? IsSeparator(text[j]) : text[j] == '/')) ++j;
    std::string_view part = text.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
}

// A Windows path taken apart: its root (a drive letter or a share name) and
// the components below it.
struct WindowsParts {
  char drive = 0;         // set for a drive path
  std::string share;      // "\\server\share" for a UNC path
  std::vector<std::string> components;
};

Result<WindowsParts> SplitWindowsPath(std::string_view path) {
  WindowsParts parts;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // Server and share are taken as written; "." and ".." act only below.
    std::string_view rest = path.substr(2);
    std::string names[2];
    for (std::string& name : names) {
      while (!rest.empty() && IsSeparator(rest[0])) rest.remove_prefix(1);
      size_t end = 0;
      while (end < rest.size() && !IsSeparator(rest[end])) ++end;
      name = std::string(rest.substr(0, end));
      rest.remove_prefix(end);
      if (name.empty() || name == "." || name == "..") {
        return Status::Error(kErrorBadNetPath, "no share in network path: " + std::string(path));
      }
    }
    parts.share = "\\\\" + names[0] + "\\" + names[1];
    AppendNormalized(rest, true, parts.components);
    return parts;
  }
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') {
    parts.drive = AsciiUpper(path[0]);
    AppendNormalized(path.substr(2), true, parts.components);
    return parts;
  }
  return Status::Error(kErrorPathNotFound, "not an absolute path: " + std::string(path));
}

std::string TrimHostFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

const std::string* FindShare(const PathTable& table, std::string_view share) {
  for (const auto& [name, folder] : table.shares) {
    if (NamesEqualIgnoringCase(name, share)) return &folder;
  }
  return nullptr;
}

// The host folder of a path's root and the host names below it.
struct HostParts {
  std::string root;
  std::vector<std::string> names;
};

Result<HostParts> MapToHostParts(const PathTable& table, std::string_view windows_path) {
  internal::CountHostResolution();
  Result<WindowsParts> split = SplitWindowsPath(windows_path);
  if (!split.ok()) return split.status();
  HostParts out;
  std::vector<std::string> components = std::move(split->components);
  std::string share = split->share;
  if (split->drive != 0) {
    auto it = table.drives.find(split->drive);
    if (it == table.drives.end() || it->second.empty()) {
      return Status::Error(kErrorPathNotFound, "drive not mapped: " + std::string(windows_path));
    }
    if (it->second.size() >= 2 && IsSeparator(it->second[0]) && IsSeparator(it->second[1])) {
      // A drive mapped to a share: continue below the share.
      Result<WindowsParts> remote = SplitWindowsPath(it->second);
      if (!remote.ok()) return remote.status();
      share = remote->share;
      remote->components.insert(remote->components.end(), components.begin(), components.end());
      components = std::move(remote->components);
    } else {
      out.root = TrimHostFolder(it->second);
    }
  }
  if (!share.empty()) {
    const std::string* folder = FindShare(table, share);
    if (folder == nullptr) {
      return Status::Error(kErrorBadNetPath, "network path not found: " + std::string(windows_path));
    }
    // A share that requires an account opens to UNC paths only once the
    // logon session is connected to it (network.h).
    if (split->drive == 0 && !ShareAccessible(share)) {
      return Status::Error(kErrorAccessDenied, "network share not connected: " + share);
    }
    out.root = TrimHostFolder(*folder);
  }
  out.names.reserve(components.size());
  for (const std::string& c : components) out.names.push_back(WindowsNameToHost(c));
  return out;
}

std::string JoinHostParts(const HostParts& parts) {
  std::string out = parts.root;
  for (const std::string& n : parts.names) out = JoinHost(out, n);
  return out;
}

// Folder listings used for case-insensitive look-ups, reused while the
// folder's modification time and inode are unchanged: checking many missing
// names in one unchanged folder (ghost look-ups) lists it once.
class FolderCaseCache {
 public:
  // The existing entry of `folder` equal to `name` ignoring case (the
  // smallest in byte order when there are several), or nothing.
  std::optional<std::string> Find(const std::string& folder, std::string_view name) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = Lookup(folder, st);
    if (entry == nullptr) return std::nullopt;
    auto it = entry->names.find(FoldedName(name));
    if (it == entry->names.end() || it->second.empty()) return std::nullopt;
    return *it->second.begin();
  }

  // Keeps a listing current across a change the layer itself made, so that
  // filling a large folder does not list it again for every new name. A
  // change by another process at the same moment may go unseen until the
  // folder changes again; the cost is at worst a name created in another
  // letter case.
  void Note(const std::string& folder, const std::string& name, bool added) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [path, entry] : entries_) {
      if (path != folder) continue;
      struct stat st;
      if (::stat(folder.c_str(), &st) != 0 || st.st_dev != entry.dev || st.st_ino != entry.ino) {
        return;
      }
      entry.mtime_ns = MtimeNs(st);
      std::u32string key = FoldedName(name);
      if (added) {
        entry.names[key].insert(name);
      } else if (auto it = entry.names.find(key); it != entry.names.end()) {
        it->second.erase(name);
      }
      return;
    }
  }

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    std::int64_t mtime_ns;
    std::unordered_map<std::u32string, std::set<std::string>> names;
  };
  static constexpr size_t kMaxFolders = 32;

  static std::int64_t MtimeNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }

  Entry* Lookup(const std::string& folder, const struct stat& st) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != folder) continue;
      if (it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
          it->second.mtime_ns == MtimeNs(st)) {
        entries_.splice(entries_.begin(), entries_, it);
        return &entries_.front().second;
      }
      entries_.erase(it);
      break;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return nullptr;
    Entry entry{st.st_dev, st.st_ino, MtimeNs(st), {}};
    while (struct dirent* de = ::readdir(dir)) {
      std::string_view n = de->d_name;
      if (n == "." || n == "..") continue;
      entry.names[FoldedName(n)].emplace(n);
    }
    ::closedir(dir);
    entries_.emplace_front(folder, std::move(entry));
    if (entries_.size() > kMaxFolders) entries_.pop_back();
    return &entries_.front().second;
  }

  std::mutex mutex_;
  std::list<std::pair<std::string, Entry>> entries_;
};

FolderCaseCache& CaseCache() {
  static FolderCaseCache* cache = new FolderCaseCache();
  return *cache;
}

// Replaces each name that does not exist in the exact case by an existing
// one differing only in case. The first missing name without such a twin
// ends the search: everything below it is new and keeps the case given.
std::string ResolveCase(const HostParts& parts) {
  std::string full = JoinHostParts(parts);
  struct stat st;
  if (::lstat(full.c_str(), &st) == 0 || errno != ENOENT) return full;
  std::string current = parts.root;
  size_t i = 0;
  // Most missing paths are new names in an existing folder: when the
  // folder exists as written, every name above the last one does too.
  if (parts.names.size() >= 2) {
    std::string parent = full.substr(0, full.find_last_of('/'));
    if (::lstat(parent.c_str(), &st) == 0) {
      current = std::move(parent);
      i = parts.names.size() - 1;
    }
  }
  for (; i < parts.names.size(); ++i) {
    std::string next = JoinHost(current, parts.names[i]);
    if (::lstat(next.c_str(), &st) == 0) {
      current = std::move(next);
      continue;
    }
    if (errno != ENOENT) break;
    std::optional<std::string> twin = CaseCache().Find(current, parts.names[i]);
    if (!twin) break;
    current = JoinHost(current, *twin);
  }
  for (; i < parts.names.size(); ++i) current = JoinHost(current, parts.names[i]);
  return current;
}

bool IsFolder(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The nearest existing folder of a mapped path, never above its root.
Result<std::string> NearestExisting(const HostParts& parts) {
  HostParts p = parts;
  p.root = p.root.empty() ? "/" : p.root;
  std::string resolved = ResolveCase(p);
  // Strip names from the end until something exists.
  std::string current = resolved;
  size_t keep = p.names.size();
  struct stat st;
  while (::stat(current.c_str(), &st) != 0) {
    if (keep == 0) return Status::Error(kErrorPathNotFound, p.root + ": drive folder missing");
    --keep;
    size_t slash = current.find_last_of('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
  return current;
}

}  // namespace

DriveType DriveTypeFromText(const std::optional<std::string>& text) {
  if (!text) return DriveType::kFixed;
  static const struct {
    const char* name;
    DriveType type;
  } kTypes[] = {{"fixed", DriveType::kFixed},
                {"removable", DriveType::kRemovable},
                {"remote", DriveType::kRemote},
                {"cdrom", DriveType::kCdrom}};
  for (const auto& t : kTypes) {
    if (NamesEqualIgnoringCase(*text, t.name)) return t.type;
  }
  return DriveType::kUnknown;
}

namespace {

std::string DriveName(char drive) { return std::string(1, drive) + ":"; }

void NoteHostEntry(const std::string& host_path, bool added) {
  size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return;
  CaseCache().Note(slash == 0 ? "/" : host_path.substr(0, slash), host_path.substr(slash + 1),
                   added);
}

}  // namespace

namespace internal {
void NoteEntryAdded(const std::string& host_path) { NoteHostEntry(host_path, true); }
void NoteEntryRemoved(const std::string& host_path) { NoteHostEntry(host_path, false); }

std::string HostParentOf(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string HostBaseOf(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}
}  // namespace internal

namespace {
// Whether a name holds nothing that the two forms write differently: no
// backslash and no byte that could begin a stand-in (the usual case, kept
// as it is without a look at each piece).
bool SameInBothForms(std::string_view name) {
  static_assert(kBackslashStandIn[0] == kStandInQuote[0]);
  for (const char c : name) {
    if (c == '\\' || c == kBackslashStandIn[0]) return false;
  }
  return true;
}
}  // namespace

std::string WindowsNameToHost(std::string_view name) {
  if (SameInBothForms(name)) return std::string(name);
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    std::string_view rest = name.substr(i);
    if (rest.starts_with(kStandInQuote) &&
        (rest.substr(kStandInQuote.size()).starts_with(kBackslashStandIn) ||
         rest.substr(kStandInQuote.size()).starts_with(kStandInQuote))) {
      // A stand-in that the host name holds itself.
      out.append(rest.substr(kStandInQuote.size(), 3));
      i += kStandInQuote.size() + 3;
    } else if (rest.starts_with(kBackslashStandIn)) {
      out += '\\';
      i += kBackslashStandIn.size();
    } else {
      out += name[i++];
    }
  }
  return out;
}

std::string HostNameToWindows(std::string_view name) {
  if (SameInBothForms(name)) return std::string(name);
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    std::string_view rest = name.substr(i);
    if (name[i] == '\\') {
      out += kBackslashStandIn;
      ++i;
    } else if (rest.starts_with(kBackslashStandIn) || rest.starts_with(kStandInQuote)) {
      out += kStandInQuote;
      out.append(rest.substr(0, 3));
      i += 3;
    } else {
      out += name[i++];
    }
  }
  return out;
}

std::u32string CaseFoldedName(std::string_view name) { return FoldedName(name); }

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

Status HostPathError(int err, const std::string& host_path, std::string_view context) {
  std::string message = std::string(context) + ": " + std::strerror(err);
  if (err == ENOTDIR) return Status::Error(kErrorPathNotFound, std::move(message));
  if (err == ENOENT) {
    size_t slash = host_path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : host_path.substr(0, slash));
    bool parent_ok = IsFolder(parent);
    return Status::Error(parent_ok ? kErrorFileNotFound : kErrorPathNotFound, std::move(message));
  }
  return Status::FromErrno(err, context);
}

// Fills `table` from the drive and share tables of `reg`.
static void LoadPathTableFrom(Registry& reg, PathTable& table);

PathTable LoadPathTable() {
  PathTable table;
  Registry& reg = Registry::Default();
  LoadPathTableFrom(reg, table);
  return table;
}

namespace {

// The drive table is read on every path mapping; it is parsed again only
// when the registry file is another file or has changed since. A run maps
// thousands of paths a second, so the file is looked at again only when
// the last look is older than kRecheck; a change this process made itself
// holds at once.
class PathTableCache {
 public:
  // A copy, so that a caller keeps a table that stays whole while another
  // thread refreshes the cache.
  std::shared_ptr<const PathTable> Get() {
    Registry& reg = Registry::Default();
    const std::string& file = reg.host_file();
    const std::uint64_t changes = internal::RegistryChangeCount();
    const std::int64_t now = CoarseNowNs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (table_ != nullptr && file == file_ && changes == changes_ && now - looked_ns_ < kRecheckNs) {
        return table_;
      }
    }
    struct stat st;
    const bool exists = ::stat(file.c_str(), &st) == 0;
    std::lock_guard<std::mutex> lock(mutex_);
    looked_ns_ = now;
    changes_ = changes;
    if (table_ != nullptr && file == file_ && exists == exists_ &&
        (!exists || (st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
                     StampNs(st.st_mtim) == mtime_ns_ && StampNs(st.st_ctim) == ctime_ns_))) {
      return table_;
    }
    auto table = std::make_shared<PathTable>();
    LoadPathTableFrom(reg, *table);
    file_ = file;
    exists_ = exists;
    if (exists) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      size_ = st.st_size;
      mtime_ns_ = StampNs(st.st_mtim);
      ctime_ns_ = StampNs(st.st_ctim);
    }
    table_ = std::move(table);
    return table_;
  }

 private:
  static constexpr std::int64_t kRecheckNs = 10'000'000;

  static std::int64_t StampNs(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  static std::int64_t CoarseNowNs() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return StampNs(t);
  }

  std::mutex mutex_;
  std::int64_t looked_ns_ = 0;
  std::uint64_t changes_ = 0;
  std::shared_ptr<const PathTable> table_;
  std::string file_;
  bool exists_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  std::int64_t mtime_ns_ = 0;
  std::int64_t ctime_ns_ = 0;
};

std::shared_ptr<const PathTable> CurrentPathTable() {
  static PathTableCache* cache = new PathTableCache();
  return cache->Get();
}

}  // namespace

std::shared_ptr<const PathTable> internal::CachedPathTable() { return CurrentPathTable(); }

namespace {
std::atomic<std::uint64_t> host_resolutions{0};
std::atomic<std::uint64_t> share_resolutions{0};
std::atomic<std::uint64_t> folder_opens{0};
}  // namespace

std::uint64_t internal::CountedFolderOpens() { return folder_opens.load(std::memory_order_relaxed); }
void internal::CountFolderOpen() { folder_opens.fetch_add(1, std::memory_order_relaxed); }

internal::PathResolutions internal::CountedPathResolutions() {
  return {host_resolutions.load(std::memory_order_relaxed), share_resolutions.load(std::memory_order_relaxed)};
}
void internal::CountHostResolution() { host_resolutions.fetch_add(1, std::memory_order_relaxed); }
void internal::CountShareResolution() { share_resolutions.fetch_add(1, std::memory_order_relaxed); }

static void LoadPathTableFrom(Registry& reg, PathTable& table) {
  for (const std::string& name : reg.ValueNames(Hive::kLocalMachine, kDosDevicesKey)) {
    if (name.size() != 2 || !IsAsciiLetter(name[0]) || name[1] != ':') continue;
    std::optional<std::string> value = reg.ReadString(Hive::kLocalMachine, kDosDevicesKey, name);
    if (value && !value->empty()) table.drives[AsciiUpper(name[0])] = *value;
  }
  if (table.drives.empty()) table.drives['C'] = "/";
  for (const std::string& name : reg.ValueNames(Hive::kLocalMachine, kSharesKey)) {
    std::optional<std::string> value = reg.ReadString(Hive::kLocalMachine, kSharesKey, name);
    if (value && !value->empty()) table.shares.emplace_back(name, *value);
  }
}

Result<std::string> MapWindowsPath(const PathTable& table, std::string_view windows_path) {
  Result<HostParts> parts = MapToHostParts(table, windows_path);
  if (!parts.ok()) return parts.status();
  return JoinHostParts(*parts);
}

std::string MapHostPath(const PathTable& table, std::string_view host_path) {
  if (host_path.empty() || host_path[0] != '/') return std::string();
  std::vector<std::string> names;
  AppendNormalized(host_path, false, names);

  // Best candidate: most matching host components; drives before shares,
  // letters in order (the map is ordered).
  size_t best_len = 0;
  bool found = false;
  std::string best_root;
  auto consider = [&](const std::string& folder, const std::string& root) {
    if (folder.empty() || folder[0] != '/') return;
    std::vector<std::string> prefix;
    AppendNormalized(folder, false, prefix);
    if (prefix.size() > names.size()) return;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i] != names[i]) return;
    }
    if (!found || prefix.size() > best_len) {
      found = true;
      best_len = prefix.size();
      best_root = root;
    }
  };
  for (const auto& [letter, folder] : table.drives) {
    if (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) continue;
    consider(folder, DriveName(letter));
  }
  for (const auto& [share, folder] : table.shares) consider(folder, share);
  if (!found) return std::string();

  std::string out = best_root;
  bool is_drive = out.size() == 2 && out[1] == ':';
  if (best_len == names.size()) return is_drive ? out + "\\" : out;
  for (size_t i = best_len; i < names.size(); ++i) {
    out += '\\';
    out += HostNameToWindows(names[i]);
  }
  return out;
}

namespace {

// The host folder below which no link is followed; empty when none.
struct RefusedLinks {
  std::mutex mutex;
  std::string host_folder;
};

RefusedLinks& Refused() {
  static RefusedLinks* refused = new RefusedLinks();
  return *refused;
}

}  // namespace

Status RefuseLinksBelow(std::string_view windows_folder) {
  Result<std::string> host = ToHostPath(windows_folder);
  RefusedLinks& refused = Refused();
  std::lock_guard<std::mutex> lock(refused.mutex);
  refused.host_folder.clear();
  if (!host.ok()) return host.status();
  refused.host_folder = *host;
  while (refused.host_folder.size() > 1 && refused.host_folder.back() == '/') refused.host_folder.pop_back();
  return Status::Ok();
}

void ClearRefusedLinks() {
  RefusedLinks& refused = Refused();
  std::lock_guard<std::mutex> lock(refused.mutex);
  refused.host_folder.clear();
}

namespace internal {

bool LinksRefusedAt(std::string_view host_path) {
  RefusedLinks& refused = Refused();
  std::lock_guard<std::mutex> lock(refused.mutex);
  const std::string& folder = refused.host_folder;
  if (folder.empty()) return false;
  const bool root = folder == "/";
  return host_path.size() > folder.size() + (root ? 0 : 1) && host_path.substr(0, folder.size()) == folder &&
         (root || host_path[folder.size()] == '/');
}

int OpenWithoutLinks(int dir_fd, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how));
}

int OpenAsWritten(std::string_view windows_path, int flags, std::string* host_path) {
  Result<HostParts> parts = MapToHostParts(*CurrentPathTable(), windows_path);
  if (!parts.ok()) {
    errno = ENOENT;
    return -1;
  }
  std::string full = JoinHostParts(*parts);
  if (full.empty() || full.front() != '/') {
    errno = ENOENT;
    return -1;
  }
  const int fd = OpenWithoutLinks(AT_FDCWD, full, flags | O_CLOEXEC);
  if (fd >= 0) *host_path = std::move(full);
  return fd;
}

Status CheckFolderLinks(const std::string& root, const std::string& path) {
  if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return Status::Ok();
  size_t last = path.find_last_of('/');
  if (last == std::string::npos || last <= root.size()) return Status::Ok();  // no folder below root
  size_t begin = root.size();
  while (begin < path.size() && path[begin] == '/') ++begin;
  const std::string folders = path.substr(begin, last - begin);
  if (folders.empty()) return Status::Ok();
  // The common case in one call: no link at all on the way.
  int root_fd = ::open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return Status::Ok();  // the operation itself reports the missing root
  const int fd = OpenWithoutLinks(root_fd, folders, O_PATH | O_CLOEXEC);
  const int err = fd < 0 ? errno : 0;
  if (fd >= 0) ::close(fd);
  ::close(root_fd);
  if (fd >= 0 || (err != ELOOP && err != ENOSYS && err != EPERM && err != E2BIG)) return Status::Ok();
  // A link on the way (or no openat2 here): look at each folder.
  std::string current = root.empty() || root == "/" ? std::string() : root;
  size_t i = 0;
  while (i < folders.size()) {
    size_t j = folders.find('/', i);
    if (j == std::string::npos) j = folders.size();
    if (j > i) {
      current += "/" + folders.substr(i, j - i);
      struct stat st;
      if (::lstat(current.c_str(), &st) != 0) return Status::Ok();
      if (S_ISLNK(st.st_mode) && st.st_uid != 0) {
        return Status::Error(kErrorAccessDenied, path + ": the way leads through a link not owned by root (" +
                                                     current + ")");
      }
      if (S_ISLNK(st.st_mode) && LinksRefusedAt(current)) {
        return Status::Error(kErrorAccessDenied,
                             path + ": the way leads through " + std::string(kLinkInStoreText) + " (" + current + ")");
      }
    }
    i = j + 1;
  }
  return Status::Ok();
}

}  // namespace internal

Result<std::string> ToHostPath(std::string_view windows_path) {
  Result<HostLocation> location = ResolveHostPath(windows_path);
  if (!location.ok()) return location.status();
  return std::move(location->path);
}

Result<HostLocation> ResolveHostPath(std::string_view windows_path) {
  Result<HostParts> parts = MapToHostParts(*CurrentPathTable(), windows_path);
  if (!parts.ok()) return parts.status();
  HostLocation location;
  location.root = parts->root;
  location.path = ResolveCase(*parts);
  if (Status links = internal::CheckFolderLinks(location.root, location.path); !links.ok()) return links;
  return location;
}

std::string ToWindowsPath(std::string_view host_path) {
  return MapHostPath(*CurrentPathTable(), host_path);
}

std::optional<std::string> RemoteName(char drive) {
  std::shared_ptr<const PathTable> table = CurrentPathTable();
  auto it = table->drives.find(AsciiUpper(drive));
  if (it == table->drives.end()) return std::nullopt;
  const std::string& value = it->second;
  if (value.size() >= 2 && IsSeparator(value[0]) && IsSeparator(value[1])) return value;
  return std::nullopt;
}

DriveType GetDriveType(std::string_view windows_path) {
  Result<WindowsParts> split = SplitWindowsPath(windows_path);
  if (!split.ok()) return DriveType::kNoRootDir;
  std::shared_ptr<const PathTable> table = CurrentPathTable();
  std::string root_path = split->drive != 0 ? DriveName(split->drive) + "\\" : split->share;
  Result<HostParts> root = MapToHostParts(*table, root_path);
  // A share reached over SMB is remote when the server shows its root.
  if (!root.ok() && root.status().code() == kErrorBadNetPath) {
    if (const Location share = Location::Of(root_path); share.on_share()) {
      return FileSystemFor(share).Info(share).ok() ? DriveType::kRemote : DriveType::kNoRootDir;
    }
  }
  if (!root.ok() || !IsFolder(JoinHostParts(*root))) return DriveType::kNoRootDir;
  if (split->drive == 0) return DriveType::kRemote;
  if (RemoteName(split->drive)) return DriveType::kRemote;
  return DriveTypeFromText(
      Registry::Default().ReadString(Hive::kLocalMachine, kDriveTypesKey, DriveName(split->drive)));
}

Status CheckMediumMounted(std::string_view host_folder) {
  // The nearest folder that exists: a folder still to be made lies on the
  // file system of the folder above it.
  std::string folder(host_folder.empty() ? "/" : host_folder);
  struct statx own;
  while (::statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &own) != 0) {
    if (errno != ENOENT || folder == "/") return HostPathError(errno, folder, folder);
    const size_t slash = folder.find_last_of('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  }
  struct statx top;
  if (::statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &top) != 0) return HostPathError(errno, "/", "/");
  // A kernel that keeps no mount ids cannot tell; the folder then counts.
  if ((own.stx_mask & STATX_MNT_ID) == 0 || (top.stx_mask & STATX_MNT_ID) == 0) return Status::Ok();
  if (own.stx_mnt_id != top.stx_mnt_id) return Status::Ok();
  return Status::Error(kErrorNotReady, "no medium is mounted at " + folder + ": " + std::string(host_folder) +
                                           " is on the root file system");
}

Result<VolumeSpace> GetVolumeSpace(std::string_view windows_path) {
  return Files().Space(Location::Of(windows_path));
}

Result<VolumeSpace> local::VolumeSpaceOf(std::string_view windows_path) {
  Result<HostParts> parts = MapToHostParts(*CurrentPathTable(), windows_path);
  if (!parts.ok()) return parts.status();
  Result<std::string> folder = NearestExisting(*parts);
  if (!folder.ok()) return folder.status();
  // A removable drive is there only with its medium: its folder on the root
  // file system is the empty place the medium is mounted over.
  if (Result<WindowsParts> split = SplitWindowsPath(windows_path); split.ok() && split->drive != 0 &&
      DriveTypeFromText(Registry::Default().ReadString(Hive::kLocalMachine, kDriveTypesKey,
                                                       DriveName(split->drive))) == DriveType::kRemovable) {
    if (Status medium = CheckMediumMounted(parts->root); !medium.ok()) return medium;
  }
  struct statvfs vfs;
  if (::statvfs(folder->c_str(), &vfs) != 0) return HostPathError(errno, *folder, *folder);
  VolumeSpace space;
  // Root may also write into the blocks the file system keeps back from
  // other users, so for root they are free space, not used space.
  const std::uint64_t free_blocks = ::geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
  space.free_bytes = free_blocks * vfs.f_frsize;
  space.total_bytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  return space;
}

Result<std::string> GetFileSystemName(std::string_view windows_path) {
  Result<WindowsParts> split = SplitWindowsPath(windows_path);
  if (!split.ok()) return split.status();
  Registry& reg = Registry::Default();
  std::vector<std::string> override_names;
  if (split->drive != 0) {
    override_names.push_back(DriveName(split->drive));
    if (std::optional<std::string> remote = RemoteName(split->drive)) {
      Result<WindowsParts> remote_split = SplitWindowsPath(*remote);
      if (remote_split.ok()) override_names.push_back(remote_split->share);
    }
  } else {
    override_names.push_back(split->share);
  }
  for (const std::string& name : override_names) {
    std::optional<std::string> forced = reg.ReadString(Hive::kLocalMachine, kFileSystemsKey, name);
    if (forced && !forced->empty()) return *forced;
  }

  Result<HostParts> parts = MapToHostParts(*CurrentPathTable(), windows_path);
  if (!parts.ok()) return parts.status();
  Result<std::string> folder = NearestExisting(*parts);
  if (!folder.ok()) return folder.status();
  struct statfs fs;
  if (::statfs(folder->c_str(), &fs) != 0) return HostPathError(errno, *folder, *folder);

  static const struct {
    std::uint64_t magic;
    const char* name;
  } kFileSystems[] = {
      {0xEF53, "NTFS"},          // ext2, ext3, ext4
      {0x58465342, "NTFS"},      // xfs
      {0x9123683E, "NTFS"},      // btrfs
      {0x01021994, "NTFS"},      // tmpfs
      {0x858458F6, "NTFS"},      // ramfs
      {0xF2F52010, "NTFS"},      // f2fs
      {0x2FC12FC1, "NTFS"},      // zfs
      {0x794C7630, "NTFS"},      // overlay
      {0x7366746E, "NTFS"},      // ntfs3
      {0x5346544E, "NTFS"},      // ntfs
      {0x4D44, "FAT"},           // vfat, msdos
      {0x2011BAB0, "FAT"},       // exfat
      {0x6969, "NFS"},
      {0xFF534D42, "CIFS"},
      {0xFE534D42, "SMB2"},
      {0x65735546, "FUSE"},
      {0x9660, "CDFS"},
      {0x15013346, "UDF"},
  };
  std::uint64_t magic = static_cast<std::uint64_t>(fs.f_type) & 0xFFFFFFFFu;
  for (const auto& f : kFileSystems) {
    if (f.magic == magic) return std::string(f.name);
  }
  return std::string("UNKNOWN");
}

}  // namespace vek::platform
