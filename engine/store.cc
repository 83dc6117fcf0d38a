/*
 * Turns source folders and file names into places in a backup store under a drive's Backup root,
 * whose Current, History and Database trees mirror each other by map path. Names that a folder
 * cannot hold as they are, or that clash with another name in letter case only, are escaped by
 * EscapeName and read back by SourceName. StoreNames and KeepApartFromStoreTwins choose each
 * entry's store name, checking it against the other entries and against a StoreFolderListing of
 * what the store already holds. StoreFolderListing is a case-blind open-addressing table, read
 * from a folder or from a text record tied to the folder's change time. StoreFileOps copies, moves
 * and deletes through the platform layer and times all of this work in one TransferClock, while
 * the index functions keep each entry's numbered versions in an INI section and record, trim and
 * walk them up the folder tree.
 */
#include "engine/store.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <unordered_set>

#include "engine/index_batch.h"
#include "engine/store_guard.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

// True for a letter and a colon at the start, as in "C:" or "c:\x"; a text shorter than two
// characters is never a drive path.
bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The INI key of an entry's k-th version, as in HistoryKey(3) == "History3"; versions are numbered
// from 1.
std::string HistoryKey(std::int64_t k) { return "History" + std::to_string(k); }

}  // namespace

// Sums the wall time during which at least one timed operation runs, so overlapping operations
// from several threads count once. Example: one copy from 0 to 10 ms and another from 5 to 20 ms
// add 20 ms, not 25.
class StoreFileOps::TransferClock {
 public:
  // A stretch of operations begins with the first one under way and ends
  // when none is left.
  void Begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first of overlapping operations starts the stretch; later ones just raise the
    // count.
    if (busy_++ == 0) since_ = std::chrono::steady_clock::now();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stretch is added only when the last running operation ends, so a total read mid-stretch
    // leaves out the running part.
    if (--busy_ == 0) {
      total_ms_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since_).count();
    }
  }
  double total_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_ms_;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the total is cleared: a stretch under way keeps its start and is added in full when it
    // ends, including the part before the reset.
    total_ms_ = 0;
  }
  void Add(double ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    // For time measured elsewhere; it is added at once, whether or not a stretch is under way.
    total_ms_ += ms;
  }

 private:
  // Mutable so that the const total_ms() can lock it.
  mutable std::mutex mutex_;
  // Operations under way; since_ holds the start of the current stretch only while this is above
  // zero.
  int busy_ = 0;
  std::chrono::steady_clock::time_point since_;
  double total_ms_ = 0;
};

namespace {

// Counts one store operation into the transfer time while it is under way.
class TransferTimer {
 public:
  // Begin here and End in the destructor pair up on every exit of the timed method, including
  // early returns.
  explicit TransferTimer(StoreFileOps::TransferClock& clock) : clock_(clock) { clock_.Begin(); }
  ~TransferTimer() { clock_.End(); }

 private:
  StoreFileOps::TransferClock& clock_;
};

}  // namespace

namespace {

// A name that starts or ends with one of these bytes is escaped (see NeedsEscape).
constexpr std::string_view kNameBlanks = " \t\r\v\f";
// Punctuation kept as it is by EscapeName. '%' is not among it, so a literal '%' is always written
// as %25 and SourceName can decode without ambiguity.
constexpr std::string_view kPlainMarks = "-._~!#$&'()+,;@^`{}";

bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Precondition: `length` is the nonzero value Utf8SequenceLength returned for position i. The lead
// byte's payload bits are masked by length and each continuation byte adds six bits.
char32_t CodePointAt(std::string_view text, std::size_t i, std::size_t length) {
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  if (length == 1) return b0;
  char32_t cp = b0 & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

// Bytes that stand as they are in an escaped name.
bool PlainAscii(char c) {
  // Upper-case ASCII letters are not plain, so EscapeName writes 'A' as %41; an escaped name
  // therefore differs from its case twin's escape even where the file system ignores case.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kPlainMarks.find(c) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Returns the byte length (1 to 4) of a well-formed UTF-8 sequence at i, or 0 for a bad lead byte,
// a truncated sequence or a bad continuation byte. Precondition: i < text.size(). Lead bytes 0xC0,
// 0xC1 and 0xF5 and above fall outside every range below.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const unsigned char b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return length;
}


// True when a source name cannot be stored as it is; an empty name never needs the escape. The
// cheap checks run first and the UTF-8 scan runs last.
bool NeedsEscape(std::string_view name) {
  if (name.empty()) return false;
  if (kNameBlanks.find(name.front()) != std::string_view::npos ||
      kNameBlanks.find(name.back()) != std::string_view::npos) {
    return true;
  }
  // One look at every byte: control bytes (never part of a longer UTF-8
  // sequence) and "]" need the escape at once; the rest is looked into only
  // where a byte says it may matter.
  bool beyond_ascii = false;
  bool equals_sign = false;
  for (const char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Returns at the first such byte, before any of the later checks.
    if (IsControlByte(b) || c == ']') return true;
    beyond_ascii |= b >= 0x80;
    equals_sign |= c == '=';
  }
  // The '=' flag can stand in for both prefix searches only because each prefix holds '='; the
  // assert keeps that true if a prefix changes.
  static_assert(kGhostPrefix.find('=') != std::string_view::npos && kEscapePrefix.find('=') != std::string_view::npos);
  // A ghost prefix anywhere, or an escape prefix at the start, would let the source name read as a
  // ghost or escaped store name; both tests ignore case.
  if (equals_sign &&
      (FindIgnoreCase(name, kGhostPrefix) != std::string_view::npos || StartsWithIgnoreCase(name, kEscapePrefix))) {
    return true;
  }
  // A name equal to the index file's name, or starting with the platform's temporary-name prefix,
  // is escaped; both tests ignore case.
  if (EqualsIgnoreCase(name, kIndexFileName) || StartsWithIgnoreCase(name, platform::kTemporaryNamePrefix)) {
    return true;
  }
  // Only names with a byte of 0x80 or more can hold malformed UTF-8, which is escaped.
  if (beyond_ascii) {
    for (std::size_t i = 0; i < name.size();) {
      const std::size_t length = Utf8SequenceLength(name, i);
      if (length == 0) return true;
      i += length;
    }
  }
  return false;
}

// Writes kEscapePrefix, then each character in one of three ways. Lower-case letters, digits and
// kPlainMarks stay as they are; a well-formed multi-byte character from U+00A0 up that case
// folding leaves unchanged keeps its bytes; anything else becomes %xx per byte in lower-case hex.
// Example: "Ab" becomes the prefix followed by "%41b", and a lone byte 0xFF becomes "%ff".
std::string EscapeName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kEscapePrefix);
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8SequenceLength(name, i);
    if (length == 1 && PlainAscii(name[i])) {
      out += name[i++];
      continue;
    }
    if (length > 1) {
      const char32_t cp = CodePointAt(name, i, length);
      // A character that folds to another one, such as an upper-case letter, is escaped as ASCII
      // upper case is; U+0080 to U+009F are C1 controls and are escaped too.
      if (cp >= 0xA0 && platform::FoldCase(cp) == cp) {
        out.append(name.substr(i, length));
        i += length;
        continue;
      }
    }
    // Every byte of anything else, one at a time.
    const std::size_t bytes = length == 0 ? 1 : length;
    for (std::size_t k = 0; k < bytes; ++k) {
      const unsigned char c = static_cast<unsigned char>(name[i + k]);
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    i += bytes;
  }
  return out;
}

// Twins are always escaped, even when the name alone would not need it.
std::string StoreName(std::string_view source_name, CaseTwin twin) {
  if (twin == CaseTwin::kYes || NeedsEscape(source_name)) return EscapeName(source_name);
  return std::string(source_name);
}

// Returns the store name of each entry, in order. An entry is escaped when its own name needs it
// or when another entry of the same list equals it ignoring case. When `hashes` is given, it
// receives AsciiFoldedHash of each returned store name, ready for StoreFolderListing lookups.
std::vector<std::string> StoreNames(const std::vector<platform::FileInfo>& entries,
                                    std::vector<std::size_t>* hashes) {
  const std::size_t count = entries.size();
  std::vector<bool> twin(count, false);
  // Names of ASCII letters only (the usual case) are twins exactly when
  // they are equal without regard to ASCII case: each name is hashed once,
  // into an open table of the entries' places (no folded copies, no nodes).
  const bool ascii = std::all_of(entries.begin(), entries.end(), [](const platform::FileInfo& entry) {
    return std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return (c & 0x80) == 0; });
  });
  std::vector<std::size_t> folded_hashes(count);
  // Folded hashes are needed by the table below or as the caller's output; for non-ASCII lists
  // without `hashes`, none are computed.
  if (ascii || hashes != nullptr) {
    for (std::size_t i = 0; i < count; ++i) folded_hashes[i] = AsciiFoldedHash{}(entries[i].name);
  }
  if (ascii) {
    // A power of two at least twice the count and at least 16, so a probe always meets a free
    // slot; for example, 20 entries give 64 slots.
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    // Slots hold an entry's position as 32 bits; kEmpty marks a free slot.
    constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    std::vector<std::uint32_t> table(size, kEmpty);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < count; ++i) {
      // Linear probing from the hash's low bits. Equal hashes are confirmed by a case-blind
      // compare, so a hash collision between different names never marks twins.
      std::size_t at = folded_hashes[i] & mask;
      for (;; at = (at + 1) & mask) {
        const std::uint32_t j = table[at];
        if (j == kEmpty) {
          table[at] = static_cast<std::uint32_t>(i);
          break;
        }
        // A later twin marks both entries and is not inserted; a third name with the same fold
        // meets the first one again and is marked too.
        if (folded_hashes[j] == folded_hashes[i] && EqualsIgnoreCase(entries[j].name, entries[i].name)) {
          twin[i] = twin[j] = true;
          break;
        }
      }
    }
  } else {
    // Each name is folded once.
    std::vector<std::u32string> folded;
    folded.reserve(count);
    // The views point into `folded`, which is fully built before the first view is taken, so they
    // stay valid.
    std::unordered_map<std::u32string_view, int> seen;
    seen.reserve(count);
    for (const platform::FileInfo& entry : entries) folded.push_back(platform::CaseFoldedName(entry.name));
    for (const std::u32string& name : folded) ++seen[name];
    // Full Unicode case folding here, so names that differ in non-ASCII letter case are twins as
    // well.
    for (std::size_t i = 0; i < count; ++i) twin[i] = seen[folded[i]] > 1;
  }
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(StoreName(entries[i].name, twin[i] ? CaseTwin::kYes : CaseTwin::kNo));
    // An unchanged name keeps the hash computed above; only escaped names are hashed again.
    if (hashes != nullptr && names.back() != entries[i].name) folded_hashes[i] = AsciiFoldedHash{}(names.back());
  }
  if (hashes != nullptr) *hashes = std::move(folded_hashes);
  return names;
}

// Inverse of EscapeName: a name without the escape prefix comes back unchanged. After the prefix,
// each '%' followed by two hex digits (either case) becomes that byte, and any other character is
// copied, so a stray '%' stays as itself. Example: the prefix followed by "%41b" gives "Ab".
std::string SourceName(std::string_view store_name) {
  if (!store_name.starts_with(kEscapePrefix)) return std::string(store_name);
  std::string out;
  for (std::size_t i = kEscapePrefix.size(); i < store_name.size(); ++i) {
    if (store_name[i] == '%' && i + 2 < store_name.size() && HexValue(store_name[i + 1]) >= 0 &&
        HexValue(store_name[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(store_name[i + 1]) * 16 + HexValue(store_name[i + 2]));
      i += 2;
    } else {
      out += store_name[i];
    }
  }
  return out;
}

namespace {

// Applies `change` to every component of `path` from position `start` on.
std::string ChangeComponents(std::string_view path, std::size_t start,
                             const std::function<std::string(std::string_view)>& change) {
  // The part before `start` (a drive or share root) is copied unchanged. Each later component is
  // replaced and its backslash kept, so a trailing backslash stays, and an empty component between
  // two backslashes reaches `change` as empty.
  std::string out(path.substr(0, start));
  while (start < path.size()) {
    std::size_t slash = path.find('\\', start);
    if (slash == std::string_view::npos) slash = path.size();
    out += change(path.substr(start, slash - start));
    if (slash < path.size()) out += '\\';
    start = slash + 1;
  }
  return out;
}

}  // namespace

// Escapes each folder name of a source path that needs it and leaves the root unchanged: "C:\" or
// "C:" for a drive, "\\server\share\" for a share. Case twins are not looked for here, only names
// that need escaping on their own.
std::string StoreFolderPath(std::string_view source_folder) {
  std::size_t start = 0;
  if (HasDriveLetter(source_folder)) {
    start = source_folder.size() > 2 && source_folder[2] == '\\' ? 3 : 2;
  } else if (source_folder.starts_with("\\\\")) {
    // Past the server and share names.
    std::size_t server_end = source_folder.find('\\', 2);
    // Example: in "\\srv\sh\a", server_end is 5 and share_end is 8, so escaping starts at "a". A
    // path with no backslash after the server or the share is left entirely as it is.
    std::size_t share_end = server_end == std::string_view::npos ? server_end : source_folder.find('\\', server_end + 1);
    start = share_end == std::string_view::npos ? source_folder.size() : share_end + 1;
  }
  return ChangeComponents(source_folder, start, [](std::string_view name) {
    return name.empty() ? std::string() : StoreName(name, CaseTwin::kNo);
  });
}

// Undoes StoreFolderPath one component at a time; SourceName leaves names without the escape
// prefix alone.
std::string SourcePath(std::string_view store_path) {
  return ChangeComponents(store_path, 0, [](std::string_view name) { return SourceName(name); });
}

// Resolves a path that may exist in the store under escaped component names. It returns the path
// itself when that path exists or when `start` is at or past its end. Otherwise each component
// after `start` is taken escaped only when its plain form is missing and its escaped form exists,
// each test built on the components chosen before it.
std::string FindStorePath(std::string_view path, std::size_t start) {
  auto held = [](std::string_view entry) {
    // GetFileInfo gets the path without a trailing backslash, so folder paths ending in one can be
    // tested.
    if (entry.ends_with('\\')) entry.remove_suffix(1);
    return platform::GetFileInfo(entry).ok();
  };
  if (start >= path.size() || held(path)) return std::string(path);
  std::string out(path.substr(0, start));
  while (start < path.size()) {
    std::size_t slash = path.find('\\', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view name = path.substr(start, slash - start);
    if (!name.empty() && !held(out + std::string(name)) && held(out + EscapeName(name))) {
      out += EscapeName(name);
    } else {
      out += name;
    }
    if (slash < path.size()) out += '\\';
    start = slash + 1;
  }
  return out;
}

std::string GhostName(std::string_view name) { return std::string(kGhostPrefix) + std::string(name); }

// Compared with exact case, unlike MarksOf below, which ignores case.
bool IsGhostName(std::string_view name) { return name.substr(0, kGhostPrefix.size()) == kGhostPrefix; }

// The folder part with its trailing backslash, as in "a\b\c" → "a\b\"; empty when there is no
// backslash.
std::string FolderOf(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The text after the last backslash: the whole path when there is none, empty when the path ends
// in one.
std::string NameOf(std::string_view path) {
  std::size_t slash = path.rfind('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Binds both questions to the live platform. The two functions can be filled otherwise, and
// MapSourceFolder checks each before calling it.
DriveFacts DriveFacts::FromPlatform() {
  DriveFacts facts;
  facts.is_network_drive = [](char drive) {
    // A drive root such as "Z:\", NUL-terminated for the platform call.
    const char root[] = {drive, ':', '\\', '\0'};
    return platform::GetDriveType(root) == platform::DriveType::kRemote;
  };
  facts.remote_name = [](char drive) -> std::optional<std::string> {
    return platform::RemoteName(drive);
  };
  return facts;
}

// True for the shadow folder itself (with or without a trailing backslash) and for anything inside
// it, ignoring ASCII case. A shadow folder that is only a backslash matches nothing.
bool IsInShadowFolder(std::string_view path, std::string_view shadow_folder) {
  std::string shadow = WithTrailingBackslash(shadow_folder);
  if (shadow == "\\") return false;
  return StartsWithIgnoreCase(path, shadow) || AsciiLower(WithTrailingBackslash(path)) == AsciiLower(shadow);
}

// In a folder whose path contains "Configuration Files\" (exact case), every file except .rst is
// taken; elsewhere only .msg and .enc files and info.vek. The extension runs from the last dot of
// the lower-cased name, so "a.tar.MSG" counts as .msg.
bool IsShadowFolderFileTaken(std::string_view source_path) {
  const std::string name = AsciiLower(NameOf(source_path));
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string::npos ? "" : std::string_view(name).substr(dot);
  if (FolderOf(source_path).find("Configuration Files\\") != std::string::npos) return extension != ".rst";
  return extension == ".msg" || extension == ".enc" || name == "info.vek";
}

// Gives the map path, relative to the store's trees, for a source folder. Shadow folder content
// goes under kOutlookShadowLabel, and a share path keeps its server and share as the first
// components. A mapped drive is first replaced by its remote share; other drive paths become
// "C\..." under settings.host_label unless the drive is a network drive. Example: with host label
// H, "C:\Data\" maps to "H\C\Data\", and "Z:\x\" on a drive mapped to "\\srv\sh" maps to
// "srv\sh\x\".
std::string MapSourceFolder(std::string_view source_folder, const MapSettings& settings,
                            const DriveFacts& drives) {
  // Only the folder part is kept, so an argument without a trailing backslash loses its last
  // component.
  std::string folder = FolderOf(source_folder);
  if (IsInShadowFolder(folder, settings.shadow_folder)) {
    std::string shadow = WithTrailingBackslash(settings.shadow_folder);
    // Whatever follows the shadow folder; empty for the shadow folder itself.
    std::string rest = folder.size() > shadow.size() ? folder.substr(shadow.size()) : std::string();
    return std::string(kOutlookShadowLabel) + "\\" + StoreFolderPath(rest);
  }
  if (HasDriveLetter(folder) && drives.remote_name) {
    if (std::optional<std::string> remote = drives.remote_name(folder[0])) {
      std::string unc = *remote;
      while (!unc.empty() && unc.back() == '\\') unc.pop_back();
      // The drive letter and colon are replaced by the share name; trailing backslashes of the
      // remote name were removed so that no double backslash appears.
      folder = unc + folder.substr(2);
    }
  }
  folder = StoreFolderPath(folder);
  if (folder.starts_with("\\\\")) return folder.substr(2);
  if (HasDriveLetter(folder)) {
    std::string without_colon = folder.substr(0, 1) + folder.substr(2);
    // A drive that is_network_drive reports as remote gets no host label; any other drive goes
    // under "<host_label>\".
    bool network = drives.is_network_drive && drives.is_network_drive(folder[0]);
    return network ? without_colon : settings.host_label + "\\" + without_colon;
  }
  return settings.host_label + "\\" + folder;
}

// Example: host "h" and remote folder "/pub/a" give kFtpLabel + "\h\pub\a\". Forward slashes
// become backslashes, and leading ones are dropped so the server root is not an empty component.
// The host name itself is not escaped.
std::string MapFtpFolder(std::string_view ftp_host, std::string_view remote_folder) {
  std::string remote(remote_folder);
  for (char& c : remote) {
    if (c == '/') c = '\\';
  }
  while (!remote.empty() && remote.front() == '\\') remote.erase(0, 1);
  // The server's folder names are kept as any source's names are.
  remote = ChangeComponents(remote, 0, [](std::string_view name) {
    return name.empty() ? std::string() : StoreName(name, CaseTwin::kNo);
  });
  std::string map = std::string(kFtpLabel) + "\\" + std::string(ftp_host) + "\\" + remote;
  return WithTrailingBackslash(map);
}

// Drops every backslash that follows another one, except within the first two characters, so the
// leading "\\" of a share path survives. Example: "X:\a\\b" gives "X:\a\b".
std::string CollapseDoubleBackslashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i >= 2 && path[i] == '\\' && out.back() == '\\') continue;
    out += path[i];
  }
  return out;
}

// All store paths hang under "<drive>:\Backup\", and the Current, History and Database trees below
// share the same map paths.
StoreLayout::StoreLayout(char drive) : root_(std::string(1, drive) + ":\\Backup\\") {}

std::string StoreLayout::current_root() const { return root_ + "Current\\"; }
std::string StoreLayout::database_root() const { return root_ + "Database\\"; }
std::string StoreLayout::history_root() const { return root_ + "History\\"; }

// The root and Current are readable by all; History and Database only by administrators.
void PrepareStoreFolders(const StoreLayout& layout) {
  platform::SetUpFolder(layout.root(), platform::FolderAccess::kReadableByAll);
  platform::SetUpFolder(layout.current_root(), platform::FolderAccess::kReadableByAll);
  platform::SetUpFolder(layout.history_root(), platform::FolderAccess::kAdministrators);
  platform::SetUpFolder(layout.database_root(), platform::FolderAccess::kAdministrators);
}

std::string StoreLayout::CurrentFolder(std::string_view map) const {
  return CollapseDoubleBackslashes(current_root() + std::string(map));
}

std::string StoreLayout::CurrentPath(std::string_view map, std::string_view name) const {
  return CollapseDoubleBackslashes(current_root() + std::string(map) + std::string(name));
}

std::string StoreLayout::HistoryFolder(std::string_view run_log_name) const {
  return history_root() + std::string(run_log_name) + "\\";
}

std::string StoreLayout::HistoryPath(std::string_view run_log_name, std::string_view map,
                                     std::string_view name) const {
  return CollapseDoubleBackslashes(HistoryFolder(run_log_name) + std::string(map) + std::string(name));
}

std::string StoreLayout::DatabaseFolder(std::string_view map) const {
  return CollapseDoubleBackslashes(database_root() + std::string(map));
}

// The index file of the Database folder matching `map`; the version functions below keep one
// section per entry name in it.
std::string StoreLayout::IndexPath(std::string_view map) const {
  return DatabaseFolder(map) + std::string(kIndexFileName);
}

// The clock is held behind a pointer because it owns a mutex, which cannot be moved; this is what
// lets StoreFileOps have defaulted moves.
StoreFileOps::StoreFileOps() : clock_(std::make_unique<TransferClock>()) {}
StoreFileOps::StoreFileOps(Options options)
    : options_(std::move(options)), clock_(std::make_unique<TransferClock>()) {}
StoreFileOps::~StoreFileOps() = default;
StoreFileOps::StoreFileOps(StoreFileOps&&) noexcept = default;
StoreFileOps& StoreFileOps::operator=(StoreFileOps&&) noexcept = default;

double StoreFileOps::transfer_ms() const { return clock_->total_ms(); }
void StoreFileOps::ResetTransferTime() { clock_->Reset(); }
void StoreFileOps::AddTransferTime(double ms) { clock_->Add(ms); }

// Progress is reported only for copies on the run thread. Other copies get a static empty
// function, so the returned reference stays valid.
const platform::CopyProgressFn& StoreFileOps::ProgressOn(CopyOn on) const {
  static const platform::CopyProgressFn kNone;
  return on == CopyOn::kRunThread ? options_.progress : kNone;
}

// Returns 0 on success or the platform error code. Any failure other than cancellation is retried
// once after the destination's folders are created, and the retry's code is returned. Both
// attempts count into the transfer time.
std::uint32_t StoreFileOps::Copy(std::string_view from, std::string_view to, CopyOn on) {
  TransferTimer timer(*clock_);
  const platform::CopyProgressFn& progress = ProgressOn(on);
  Status status = platform::CopyFileEx(from, to, platform::Overwrite::kYes, progress, options_.cancel);
  if (status.ok()) return 0;
  if (status.code() == kErrorCancelled) return status.code();
  platform::CreateFolders(FolderOf(to));
  status = platform::CopyFileEx(from, to, platform::Overwrite::kYes, progress, options_.cancel);
  return status.code();
}

// The same plan as the path form, but the first try uses the open folder handles and `target`; the
// retry goes by full Windows paths and passes no `target`.
std::uint32_t StoreFileOps::Copy(const platform::OpenFolder& from, std::string_view from_name,
                                 const platform::OpenFolder& to, std::string_view to_name,
                                 platform::TargetName target, CopyOn on) {
  TransferTimer timer(*clock_);
  const platform::CopyProgressFn& progress = ProgressOn(on);
  Status status = platform::CopyFileEx(from, from_name, to, to_name, platform::Overwrite::kYes, progress,
                                       options_.cancel, target);
  if (status.ok() || status.code() == kErrorCancelled) return status.code();
  platform::CreateFolders(to.windows_path());
  return platform::CopyFileEx(from.windows_path() + std::string(from_name), to.windows_path() + std::string(to_name),
                              platform::Overwrite::kYes, progress, options_.cancel)
      .code();
}

// A move with the same single retry after creating the destination folder; cancellation is not
// checked here.
std::uint32_t StoreFileOps::Move(std::string_view from, std::string_view to) {
  TransferTimer timer(*clock_);
  Status status = platform::ShellMove(from, to);
  if (status.ok()) return 0;
  platform::CreateFolders(FolderOf(to));
  return platform::ShellMove(from, to).code();
}

// MoveFileBetween is tried first. On any failure the folders are created and a shell move by full
// paths is tried, and its code is returned.
std::uint32_t StoreFileOps::Move(const platform::OpenFolder& from, std::string_view from_name,
                                 const platform::OpenFolder& to, std::string_view to_name) {
  TransferTimer timer(*clock_);
  if (platform::MoveFileBetween(from, from_name, to, to_name).ok()) return 0;
  platform::CreateFolders(to.windows_path());
  return platform::ShellMove(from.windows_path() + std::string(from_name), to.windows_path() + std::string(to_name))
      .code();
}

// Errors from either way are not reported, and the time still counts.
void StoreFileOps::Delete(std::string_view path) {
  TransferTimer timer(*clock_);
  if (options_.recycle == Recycle::kYes) {
    platform::MoveToTrash(path);
  } else {
    platform::ShellDelete(path);
  }
}

Status StoreFileOps::CreateFolders(std::string_view path) {
  TransferTimer timer(*clock_);
  return platform::CreateFolders(path);
}

// Creates and opens the folder on the first call only. Later calls return the cached handle, or
// null if that one attempt failed, without trying again.
const platform::OpenFolder* HistoryFolder::Get(StoreFileOps& ops) {
  if (!tried_) {
    tried_ = true;
    ops.CreateFolders(path_);
    Result<platform::OpenFolder> opened = platform::OpenFolder::Open(path_);
    if (opened.ok()) folder_ = std::move(*opened);
  }
  return folder_ ? &*folder_ : nullptr;
}

// A missing folder or path reads as an empty listing, not an error; any other listing failure is
// returned.
Result<StoreFolderListing> StoreFolderListing::Read(std::string_view windows_folder) {
  StoreFolderListing listing;
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(windows_folder, platform::ListDetail::kBasic);
  if (!entries.ok()) {
    std::uint32_t code = entries.status().code();
    if (code == kErrorFileNotFound || code == kErrorPathNotFound) return listing;
    return entries.status();
  }
  listing.Reserve(entries->size());
  for (platform::FileInfo& info : *entries) listing.Put(std::move(info));
  return listing;
}

namespace {
// A record is this header, the folder's change time and entry count, one line per entry, then
// kListingRecordEnd; the end line lets a cut-off record be told from a whole one.
constexpr std::string_view kListingRecordHeader = "VEK listing 1 ";
constexpr std::string_view kListingRecordEnd = "end\n";

// Whether the eight bytes of `chunk` are all decimal digits.
bool EightDigits(std::uint64_t chunk) {
  return ((chunk & 0xF0F0F0F0F0F0F0F0) | (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
         0x3333333333333333;
}
// The value of eight decimal digits, the first in the lowest byte.
std::uint32_t ValueOfEightDigits(std::uint64_t chunk) {
  static_assert(std::endian::native == std::endian::little);
  chunk = ((chunk & 0x0F0F0F0F0F0F0F0F) * 2561) >> 8;
  chunk = ((chunk & 0x00FF00FF00FF00FF) * 6553601) >> 16;
  return static_cast<std::uint32_t>(((chunk & 0x0000FFFF0000FFFF) * 42949672960001) >> 32);
}

// A decimal integer at the start of `text`, followed by `separator`; the
// text is moved past both. Plain decimal digits, as ListingRecordText writes
// them (a minus sign for a negative time), read in one pass.
template <class Integer>
bool TakeNumber(std::string_view& text, char separator, Integer* out) {
  const char* at = text.data();
  const char* const end = at + text.size();
  bool negative = false;
  // Only signed types take a minus sign; for an unsigned type a '-' is no digit, and the read
  // fails.
  if constexpr (std::is_signed_v<Integer>) {
    if (at < end && *at == '-') {
      negative = true;
      ++at;
    }
  }
  using Unsigned = std::make_unsigned_t<Integer>;
  Unsigned value = 0;
  const char* const digits = at;
  // Eight digits at a time while there are (times have nineteen).
  if constexpr (sizeof(Unsigned) == 8) {
    while (end - at >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, at, 8);
      if (!EightDigits(chunk)) break;
      Unsigned scaled;
      // Overflow of the unsigned accumulator fails the read instead of wrapping.
      if (__builtin_mul_overflow(value, Unsigned{100000000}, &scaled) ||
          __builtin_add_overflow(scaled, static_cast<Unsigned>(ValueOfEightDigits(chunk)), &value)) {
        return false;
      }
      at += 8;
    }
  }
  for (; at < end && *at >= '0' && *at <= '9'; ++at) {
    if (__builtin_mul_overflow(value, Unsigned{10}, &value) ||
        __builtin_add_overflow(value, static_cast<Unsigned>(*at - '0'), &value)) {
      return false;
    }
  }
  // At least one digit is required, and the separator must follow the digits directly; text that
  // ends in digits fails.
  if (at == digits || at == end || *at != separator) return false;
  // One more than the largest positive value is the smallest negative.
  constexpr Unsigned kMax = static_cast<Unsigned>(std::numeric_limits<Integer>::max());
  // Example for int64: "-9223372036854775808" gives value 2^63, one above kMax, and is accepted as
  // the minimum; the same digits without the sign are refused.
  if (value > kMax + (negative ? 1 : 0)) return false;
  *out = negative ? static_cast<Integer>(Unsigned{0} - value) : static_cast<Integer>(value);
  // Moves past the digits and the separator.
  text.remove_prefix(static_cast<std::size_t>(at + 1 - text.data()));
  return true;
}
}  // namespace

std::string ListingRecordText(std::int64_t folder_change_ns, const std::vector<platform::FileInfo>& entries) {
  // One line per entry: attributes, size, the four times, then the name's
  // length and the name itself (a name may hold any byte but "/").
  // Written straight into one text: a run that records a whole tree makes
  // thousands of these.
  std::string text;
  // An estimate only: the header's numbers plus about 112 bytes per entry. Longer text just grows
  // the string.
  text.reserve(kListingRecordHeader.size() + 48 + entries.size() * 112);
  text += kListingRecordHeader;
  // 24 bytes hold any 64-bit integer in decimal, sign included.
  char number[24];
  auto put = [&](auto value, char separator) {
    const std::to_chars_result written = std::to_chars(number, number + sizeof number, value);
    text.append(number, written.ptr);
    text += separator;
  };
  put(folder_change_ns, ' ');
  put(entries.size(), '\n');
  for (const platform::FileInfo& e : entries) {
    put(e.attributes, ' ');
    put(e.size, ' ');
    put(e.last_write_ns, ' ');
    put(e.last_access_ns, ' ');
    put(e.creation_ns, ' ');
    put(e.change_ns, ' ');
    // The length lets ListingFromRecord take the name without looking for a delimiter, so a name
    // may hold spaces, ':' or newlines.
    put(e.name.size(), ':');
    text += e.name;
    text += '\n';
  }
  text += kListingRecordEnd;
  return text;
}

// Reads a record written by ListingRecordText, or gives nothing when the record is malformed,
// overflows, is cut short, has trailing text or repeats a name. The record counts only for the
// folder change time it was taken at: any other time, or a time of 0, rejects it.
std::optional<StoreFolderListing> ListingFromRecord(std::string_view text, std::int64_t folder_change_ns) {
  if (!text.starts_with(kListingRecordHeader) || !text.ends_with(kListingRecordEnd)) return std::nullopt;
  text.remove_prefix(kListingRecordHeader.size());
  text.remove_suffix(kListingRecordEnd.size());
  std::int64_t taken_at = 0;
  std::uint64_t count = 0;
  if (!TakeNumber(text, ' ', &taken_at) || !TakeNumber(text, '\n', &count)) return std::nullopt;
  if (taken_at != folder_change_ns || folder_change_ns == 0) return std::nullopt;
  StoreFolderListing listing;
  // Every entry takes a line of at least 16 bytes: a damaged count reserves
  // no more than the text can hold.
  listing.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, text.size() / 16)));
  for (std::uint64_t i = 0; i < count; ++i) {
    platform::FileInfo e;
    std::size_t length = 0;
    // Each line must give six numbers, then a nonzero name length, then that many bytes followed
    // by a newline.
    if (!TakeNumber(text, ' ', &e.attributes) || !TakeNumber(text, ' ', &e.size) ||
        !TakeNumber(text, ' ', &e.last_write_ns) || !TakeNumber(text, ' ', &e.last_access_ns) ||
        !TakeNumber(text, ' ', &e.creation_ns) || !TakeNumber(text, ' ', &e.change_ns) ||
        !TakeNumber(text, ':', &length) || text.size() < length + 1 || text[length] != '\n' || length == 0) {
      return std::nullopt;
    }
    e.name = std::string(text.substr(0, length));
    text.remove_prefix(length + 1);
    // A name a folder can hold: a planted record never leads elsewhere.
    if (e.name == "." || e.name == ".." || e.name.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos) {
      return std::nullopt;
    }
    listing.Put(std::move(e));
  }
  // Put replaces a name already present (ignoring case), so a record that names one file twice
  // ends up with fewer entries than its count and is refused.
  if (!text.empty() || listing.size() != count) return std::nullopt;
  return listing;
}

// Equal for names that differ in ASCII letter case only. Names of up to 256 bytes are folded on
// the stack and longer ones into a string. Both paths give the same value because std::hash gives
// equal results for a string and a string_view with the same characters.
std::size_t AsciiFoldedHash::operator()(std::string_view name) const {
  // The lower-case bytes, hashed as the standard library hashes texts.
  char folded[256];
  if (name.size() > sizeof folded) return std::hash<std::string>{}(AsciiLower(name));
  for (std::size_t i = 0; i < name.size(); ++i) folded[i] = AsciiLower(name[i]);
  return std::hash<std::string_view>{}(std::string_view(folded, name.size()));
}

namespace {
// The ghost and escape marks of a store name.
struct NameMarks {
  bool ghost;
  bool escaped;
};
// The escape mark is looked for after any ghost prefix, so a ghost of an escaped name counts as
// both; both tests ignore case.
NameMarks MarksOf(std::string_view name) {
  const bool ghost = StartsWithIgnoreCase(name, kGhostPrefix);
  return {ghost, StartsWithIgnoreCase(name.substr(ghost ? kGhostPrefix.size() : 0), kEscapePrefix)};
}
}  // namespace

// Keeps room for `count` live entries at a load of at most one half.
void StoreFolderListing::Reserve(std::size_t count) {
  if (count * 2 > slots_.size()) Grow(count);
}

// Rebuilds the slot table at a power of two at least twice `count` (at least 16) and reinserts
// every live slot by its entry's full hash. Removed marks are dropped, so used_slots_ restarts
// from zero. entries_ is left as it is, so removed entries stay in it and entry positions remain
// valid.
void StoreFolderListing::Grow(std::size_t count) {
  std::size_t size = 16;
  while (size < count * 2) size *= 2;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  used_slots_ = 0;
  const std::size_t mask = size - 1;
  for (const Slot& slot : old) {
    if (slot.entry == kFree || slot.entry == kRemoved) continue;
    std::size_t at = entries_[slot.entry].hash & mask;
    while (slots_[at].entry != kFree) at = (at + 1) & mask;
    slots_[at] = slot;
    ++used_slots_;
  }
}

// Returns the slot that holds `name` (ignoring ASCII case), or slots_.size() when the name is
// absent; an empty table returns 0, which equals its size. Slots keep the upper 32 bits of the
// hash, which turns away most mismatches before any name compare. Probing stops at a free slot and
// steps over removed ones; a free slot is always reached because used_slots_, which counts removed
// slots too, stays at or below half the table.
std::size_t StoreFolderListing::SlotOf(std::string_view name, std::size_t hash) const {
  if (slots_.empty()) return 0;
  const std::size_t mask = slots_.size() - 1;
  const auto bits = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.entry == kFree) return slots_.size();
    if (slot.entry != kRemoved && slot.hash == bits && EqualsIgnoreCase(entries_[slot.entry].info.name, name)) {
      return at;
    }
  }
}

const platform::FileInfo* StoreFolderListing::Find(std::string_view name) const {
  return Find(name, AsciiFoldedHash{}(name));
}

// `hash` must be AsciiFoldedHash of `name`, as StoreNames and KeepApartFromStoreTwins supply it.
const platform::FileInfo* StoreFolderListing::Find(std::string_view name, std::size_t hash) const {
  const std::size_t at = SlotOf(name, hash);
  return at < slots_.size() ? &entries_[slots_[at].entry].info : nullptr;
}

// Does nothing when the name is absent.
void StoreFolderListing::MarkSeen(std::string_view name, std::size_t hash) {
  const std::size_t at = SlotOf(name, hash);
  if (at < slots_.size()) entries_[slots_[at].entry].seen = true;
}

// A name already present, in any case, has its info replaced in place and keeps its slot and
// counts. Otherwise the table grows when one more used slot would pass half its size, sized for
// the live entries so removed marks are cleared. The new entry takes the first free or removed
// slot on its probe, and only a free slot raises used_slots_.
void StoreFolderListing::Put(platform::FileInfo info) {
  const std::size_t hash = AsciiFoldedHash{}(info.name);
  const std::size_t found = SlotOf(info.name, hash);
  if (found < slots_.size()) {
    entries_[slots_[found].entry].info = std::move(info);
    return;
  }
  if ((used_slots_ + 1) * 2 > slots_.size()) Grow(live_ + 1);
  const NameMarks marks = MarksOf(info.name);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].entry != kFree && slots_[at].entry != kRemoved) at = (at + 1) & mask;
  if (slots_[at].entry == kFree) ++used_slots_;
  slots_[at] = Slot{static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(hash >> 32)};
  entries_.push_back(Entry{std::move(info), hash, true, false});
  ++live_;
  if (marks.ghost) ++ghosts_;
  if (marks.escaped) ++escaped_;
}

// Leaves a removed mark in the slot so that probes for later names still pass over it. The entry
// is only flagged dead, and used_slots_ is not lowered.
void StoreFolderListing::Remove(std::string_view name) {
  const std::size_t at = SlotOf(name, AsciiFoldedHash{}(name));
  if (at >= slots_.size()) return;
  Entry& entry = entries_[slots_[at].entry];
  const NameMarks marks = MarksOf(entry.info.name);
  if (marks.ghost) --ghosts_;
  if (marks.escaped) --escaped_;
  entry.live = false;
  slots_[at].entry = kRemoved;
  --live_;
}

// Adjusts store names already chosen by StoreNames so that an entry does not take over a store
// item that belongs to another name. An unescaped name is escaped when the store holds a
// different-case name that is not the same file, holds a ghost of it under another case, or
// already holds its escaped form or that form's ghost. `found`, when given, receives the store
// item each unescaped entry maps to, or null; `hashes` is kept in step with any name that changes.
void KeepApartFromStoreTwins(const std::vector<platform::FileInfo>& entries, std::vector<std::string>& store_names,
                             const StoreFolderListing& store, std::vector<const platform::FileInfo*>* found,
                             std::vector<std::size_t>* hashes) {
  // The store looks names up without regard to case: an entry found under
  // another case is another name's.
  auto other_case = [&](const std::string& name) {
    const platform::FileInfo* in_store = store.Find(name);
    return in_store != nullptr && in_store->name != name;
  };
  auto held = [&](const std::string& name) {
    const platform::FileInfo* in_store = store.Find(name);
    return in_store != nullptr && in_store->name == name;
  };
  if (found != nullptr) found->assign(entries.size(), nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = store_names[i];
    if (name != entries[i].name) continue;  // escaped already
    const platform::FileInfo* in_store = hashes != nullptr ? store.Find(name, (*hashes)[i]) : store.Find(name);
    // A file renamed in letter case only (same time and size) is the same
    // file: it keeps its copy and record.
    const bool same_file = in_store != nullptr && !in_store->is_directory() && !entries[i].is_directory() &&
                           in_store->last_write_ns == entries[i].last_write_ns && in_store->size == entries[i].size;
    // Example: an entry "Report.txt" while the store holds "report.txt" of another size is
    // escaped; with the same size and write time it keeps using "report.txt".
    bool apart = in_store != nullptr && in_store->name != name && !same_file;
    // has_ghosts() and has_escaped() skip these lookups for stores that hold no such names.
    if (!apart && store.has_ghosts()) apart = other_case(GhostName(name));
    // Only when the plain name is not held exactly, so an entry stored earlier under its escaped
    // name stays escaped.
    if (!apart && store.has_escaped() && !(in_store != nullptr && in_store->name == name)) {
      const std::string escaped = EscapeName(name);
      apart = held(escaped) || (store.has_ghosts() && held(GhostName(escaped)));
    }
    if (apart) {
      store_names[i] = EscapeName(entries[i].name);
      if (hashes != nullptr) (*hashes)[i] = AsciiFoldedHash{}(store_names[i]);
    } else if (found != nullptr) {
      (*found)[i] = in_store;
    }
  }
}

// The number of versions recorded for `entry`; 0 when the key is missing or not positive.
std::int64_t VersionCount(const BigIniFile& index, std::string_view entry) {
  // Counts this large are looked at against the section: every version
  // needs a key of its own, so a larger count is damage and is cut to what
  // the section holds (a planted count must not keep a loop going).
  constexpr std::int64_t kPlausibleCount = 4096;
  const std::int64_t n = index.ReadInteger(entry, kHistoriesNumberKey, 0);
  if (n <= 0) return 0;
  if (n <= kPlausibleCount) return n;
  return std::min<std::int64_t>(n, static_cast<std::int64_t>(index.ReadSection(entry).size()));
}

bool HasVersionOf(const BigIniFile& index, std::string_view entry, std::string_view run_log_name) {
  const std::int64_t n = VersionCount(index, entry);
  // Run names are compared ignoring case.
  for (std::int64_t k = 1; k <= n; ++k) {
    if (EqualsIgnoreCase(index.ReadString(entry, HistoryKey(k), ""), run_log_name)) return true;
  }
  return false;
}

// Appends one version: with 2 recorded, it writes History3 = run_log_name, sets the count to 3 and
// returns 3.
std::int64_t RecordVersion(BigIniFile& index, std::string_view entry, std::string_view run_log_name) {
  std::int64_t n = VersionCount(index, entry) + 1;
  index.WriteInteger(entry, kHistoriesNumberKey, n);
  index.WriteString(entry, HistoryKey(n), run_log_name);
  return n;
}

// Drops the oldest versions so that `keep` remain; a negative keep, or one at least the count,
// changes nothing. Example: with 5 versions and keep 2, History1 to History3 and their files are
// deleted, History4 and History5 move to History1 and History2, and the count becomes 2.
void TrimVersions(BigIniFile& index, std::string_view entry, std::int64_t keep,
                  const TrimContext& context) {
  std::int64_t n = VersionCount(index, entry);
  if (keep < 0 || keep >= n) return;
  std::int64_t excess = n - keep;
  for (std::int64_t k = 1; k <= excess; ++k) {
    std::string run = index.ReadString(entry, HistoryKey(k), "");
    index.DeleteKey(entry, HistoryKey(k));
    // An empty key is dropped without touching any file.
    if (run.empty()) continue;
    if (!IsRunLogName(run)) {
      // A damaged or planted record names no run folder: nothing is
      // deleted on its word.
      if (context.log) {
        context.log("Damaged index record " + std::string(entry) + " " + HistoryKey(k) + "=" + run + " in " +
                    context.layout->IndexPath(context.map) + " was passed over.");
      }
      continue;
    }
    // The version file sits in the History tree of the run that made it, at the same map and name.
    std::string version = context.layout->HistoryPath(run, context.map, entry);
    // A version already gone is skipped without a log line.
    if (!platform::FileExists(version)) continue;
    if (context.ops != nullptr) context.ops->Delete(version);
    if (context.log) {
      context.log("File " + version + " was deleted. Its history number: " + std::to_string(k + keep));
    }
  }
  // Each key is read and deleted before it is rewritten lower down; since k − excess < k, the
  // target is either already deleted or already moved, so no unmoved key is overwritten.
  for (std::int64_t k = excess + 1; k <= n; ++k) {
    std::string run = index.ReadString(entry, HistoryKey(k), "");
    index.DeleteKey(entry, HistoryKey(k));
    index.WriteString(entry, HistoryKey(k - excess), run);
  }
  index.WriteInteger(entry, kHistoriesNumberKey, keep);
}

namespace {

// Names of the subfolders of a folder, letter case folded; empty when the
// folder cannot be listed.
std::unordered_set<std::string> SubfolderKeys(const std::string& folder) {
  std::unordered_set<std::string> keys;
  Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(folder, platform::ListDetail::kNames);
  if (!entries.ok()) return keys;
  for (const platform::FileInfo& info : *entries) {
    // Lowered with AsciiLower so that Current names can be matched while ignoring ASCII case.
    if (info.is_directory()) keys.insert(AsciiLower(info.name));
  }
  return keys;
}

// An index the directory history changes, as the batch leaves it: the
// walk's rewrites wait in the batch, unflushed.
BigIniFile OpenHistoryIndex(const std::string& path, const IndexBatch* batch) {
  return batch != nullptr ? batch->Open(path) : BigIniFile(path);
}

// Step one of the directory history: `map` is a folder of the Current tree
// whose History counterpart exists. A subfolder whose counterpart is missing
// has none below it either, so the walk only descends where the run left
// versions.
// Writes back an index the directory history changed: into the batch when
// there is one.
void CloseHistoryIndex(BigIniFile& index, IndexBatch* batch, IndexWriteFailures* failures) {
  // With a batch, the write is left to the batch, and a failure shows only when it commits;
  // without one, a failed close is recorded together with the index path.
  if (batch != nullptr) {
    batch->Close(index);
  } else if (Status closed = index.Close(); !closed.ok()) {
    failures->emplace_back(index.path(), closed);
  }
}

// Records a version of this run for every Current subfolder of `map` that has a History folder for
// the run, then does the same below each of them; ghost folders are skipped. `map` must end in a
// backslash.
void RecordSubfolderHistory(const StoreLayout& layout, const std::string& map,
                            std::string_view run_log_name, IndexBatch* batch, IndexWriteFailures* failures) {
  // Most folders have no versions of this run: their History counterpart
  // is looked at first.
  std::unordered_set<std::string> in_history =
      SubfolderKeys(layout.HistoryPath(run_log_name, map, ""));
  // With no History subfolders for this run, nothing below needs a record, and Current is not
  // listed at all.
  if (in_history.empty()) return;
  Result<std::vector<platform::FileInfo>> entries =
      platform::ListFolder(layout.CurrentFolder(map), platform::ListDetail::kNames);
  if (!entries.ok()) return;
  std::vector<std::string> recorded;
  for (const platform::FileInfo& info : *entries) {
    if (!info.is_directory() || IsGhostName(info.name)) continue;
    // A Current subfolder counts only when the run's History tree has one of the same name,
    // ignoring ASCII case.
    if (in_history.count(AsciiLower(info.name)) == 0) continue;
    recorded.push_back(info.name);
  }
  if (recorded.empty()) return;
  // The folder first: an index in a missing folder could not be written.
  platform::CreateFolders(layout.DatabaseFolder(map));
  BigIniFile index = OpenHistoryIndex(layout.IndexPath(map), batch);
  // All versions of one folder go through one open index, which is closed before the walk goes
  // deeper.
  for (const std::string& name : recorded) RecordVersion(index, name, run_log_name);
  CloseHistoryIndex(index, batch, failures);
  for (const std::string& name : recorded) {
    RecordSubfolderHistory(layout, map + name + "\\", run_log_name, batch, failures);
  }
}

}  // namespace

// Records a version of this run for the subfolders of `map`, and for each folder on the way down
// to `map` whose History counterpart for the run exists, each in the index of the folder above it.
// Example: for "srv\sh\x\", "srv" is recorded in the root index, "sh" in that of "srv\" and "x" in
// that of "srv\sh\". Returns every index write that failed.
IndexWriteFailures RecordDirectoryHistory(const StoreLayout& layout, std::string_view map,
                                          std::string_view run_log_name, IndexBatch* batch) {
  IndexWriteFailures failures;
  // The walk below relies on this trailing backslash: every component ends at a backslash that is
  // found, so `slash` is never npos.
  std::string item_map = WithTrailingBackslash(map);
  RecordSubfolderHistory(layout, item_map, run_log_name, batch, &failures);

  std::string above;  // the map of the folder above the current prefix
  std::size_t start = 0;
  while (start < item_map.size()) {
    std::size_t slash = item_map.find('\\', start);
    std::string component = item_map.substr(start, slash - start);
    start = slash + 1;
    // Empty components from doubled backslashes are skipped and leave `above` unchanged.
    if (component.empty()) continue;
    std::string prefix = above + component + "\\";
    if (platform::FolderExists(layout.HistoryPath(run_log_name, prefix, ""))) {
      // The Database folder above is created first so that its index can be written.
      platform::CreateFolders(layout.DatabaseFolder(above));
      // The root index holds a section for every part of the store, which
      // runs of other computers change at the same time: it is changed
      // under the store's claim lock.
      std::optional<Result<platform::LockFile>> root_lock;
      if (above.empty()) root_lock.emplace(TakeClaimLock(layout.root()));
      // Without the lock, the root index is not touched, and the failure is returned with its
      // path.
      if (root_lock && !root_lock->ok()) {
        failures.emplace_back(layout.IndexPath(above), root_lock->status());
      } else {
        // The root index is written at once: a rewrite of it waiting in
        // the batch takes its place first.
        if (root_lock && batch != nullptr && batch->Holds(layout.IndexPath(above))) {
          for (auto& failure : batch->Commit()) failures.push_back(std::move(failure));
        }
        // Under the lock, the index bypasses the batch. It is closed before root_lock goes out of
        // scope at the end of the enclosing block, so the write happens while the lock is held.
        BigIniFile index = OpenHistoryIndex(layout.IndexPath(above), root_lock ? nullptr : batch);
        RecordVersion(index, component, run_log_name);
        CloseHistoryIndex(index, root_lock ? nullptr : batch, &failures);
      }
    }
    above = prefix;
  }
  return failures;
}

}  // namespace vek::engine
