/*
 * Decides whether a Windows-form path leads to a share reached over SMB and, if so, takes it apart
 * into server, share and the names below the share. SmbLocate reads the cached path table once per
 * call. A drive letter is looked up in the drive table and its UNC target is joined with the rest
 * of the path; any other text is parsed as a UNC path. A share listed in the share table is local
 * and yields nothing. ParseUncName is the common parser, AppendNames normalises the names below
 * the share, and Location::Of keeps the given path beside whatever SmbLocate found.
 */
#include "platform/location.h"

#include <memory>

#include "platform/path_count.h"
#include "platform/paths.h"
#include "platform/smb_files.h"

namespace vek::platform {
namespace internal {
namespace {

// Both slash forms count, so "//srv/share" and backslash forms parse alike, and mixed forms do
// too.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends the names of `path` to `names`: "." is dropped and ".." goes up,
// never above the share.
void AppendNames(std::string_view path, std::vector<std::string>& names) {
  // Splits at each separator, and a run of separators gives empty names, which are skipped. With
  // names {"x"} and path "a//../b/.": "a" is pushed, the empty name is skipped, ".." pops "a", "b"
  // is pushed and "." is skipped, giving {"x","b"}.
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view name = path.substr(0, end);
    // Drops the separator along with the name, unless the name ran to the end of the text.
    path.remove_prefix(end < path.size() ? end + 1 : end);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
}

// "\\server\share\rest" taken apart; nothing without a server and a share.
std::optional<SmbLocation> ParseUnc(std::string_view path) {
  std::string_view rest;
  std::optional<UncName> name = ParseUncName(path, &rest);
  // A bare server name has an empty share, so it is not a location.
  if (!name || name->share.empty()) return std::nullopt;
  SmbLocation location;
  location.server = std::move(name->server);
  location.share = std::move(name->share);
  AppendNames(rest, location.names);
  return location;
}

// A linear scan of the share table's names, compared with NamesEqualIgnoringCase against the
// "\\server\share" form built by ShareName.
bool InShareTable(const PathTable& table, const std::string& share) {
  for (const auto& [name, folder] : table.shares) {
    if (NamesEqualIgnoringCase(name, share)) return true;
  }
  return false;
}

}  // namespace

std::optional<UncName> ParseUncName(std::string_view text, std::string_view* rest) {
  // Needs two leading separators and at least one more character, so two separators alone are
  // refused.
  if (text.size() < 3 || !IsSeparator(text[0]) || !IsSeparator(text[1])) return std::nullopt;
  text.remove_prefix(2);
  std::string parts[2];
  // Separators before the server and before the share are skipped, so "///srv//share" still gives
  // "srv" and "share".
  for (std::string& part : parts) {
    while (!text.empty() && IsSeparator(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    part = std::string(text.substr(0, end));
    text.remove_prefix(end);
  }
  // An empty server, as in "///", is refused; an empty share is allowed and left for callers to
  // reject.
  if (parts[0].empty()) return std::nullopt;
  for (const std::string& part : parts) {
    if (part == "." || part == "..") return std::nullopt;
  }
  // rest starts at the separator after the share, or is empty; AppendNames skips that separator as
  // an empty name.
  if (rest != nullptr) *rest = text;
  return UncName{std::move(parts[0]), std::move(parts[1])};
}

std::string SmbLocation::ShareName() const { return "\\\\" + server + "\\" + share; }

std::string SmbLocation::WindowsPath() const {
  std::string path = ShareName();
  for (const std::string& name : names) path += "\\" + name;
  return path;
}

std::string SmbLocation::Url() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto append = [](std::string& url, std::string_view name) {
    // Only ASCII letters, digits and "-._~" pass through. Every other byte, including each byte of
    // a multi-byte UTF-8 name, becomes "%" and two upper-case hex digits: a space gives "%20", and
    // a "/" inside a name gives "%2F".
    for (unsigned char c : name) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~') {
        url += static_cast<char>(c);
      } else {
        url += '%';
        url += kHex[c >> 4];
        url += kHex[c & 15];
      }
    }
  };
  std::string url = "smb://";
  append(url, server);
  url += '/';
  append(url, share);
  for (const std::string& name : names) {
    url += '/';
    append(url, name);
  }
  return url;
}

// The parent of a share root is the share root itself.
SmbLocation SmbLocation::Parent() const {
  SmbLocation parent = *this;
  if (!parent.names.empty()) parent.names.pop_back();
  return parent;
}

SmbLocation SmbLocation::Child(std::string_view name) const {
  SmbLocation child = *this;
  child.names.emplace_back(name);
  return child;
}

// Only a mapping that failed with kErrorBadNetPath is tried over SMB; any other status yields
// nothing without reading the table.
std::optional<SmbLocation> SmbLocate(std::string_view windows_path, const Status& mapping) {
  if (mapping.code() != kErrorBadNetPath) return std::nullopt;
  return SmbLocate(windows_path);
}

std::optional<SmbLocation> SmbLocate(std::string_view windows_path) {
  // Counted on every call, before any of the returns below.
  CountShareResolution();
  std::shared_ptr<const PathTable> table = CachedPathTable();
  std::optional<SmbLocation> location;
  // A ":" as the second character marks a drive letter. A lower-case letter is upper-cased before
  // the look-up, so "z:\x" and "Z:\x" find the same drive entry.
  if (windows_path.size() >= 2 && windows_path[1] == ':') {
    // A drive letter mapped to a share.
    const char letter = static_cast<char>(windows_path[0] >= 'a' && windows_path[0] <= 'z'
                                              ? windows_path[0] - 'a' + 'A'
                                              : windows_path[0]);
    auto it = table->drives.find(letter);
    if (it == table->drives.end()) return std::nullopt;
    location = ParseUnc(it->second);
    // The text after the drive letter and colon is appended below the share the drive maps to; a
    // drive whose target does not parse as a share yields nothing.
    if (location) AppendNames(windows_path.substr(2), location->names);
  } else {
    location = ParseUnc(windows_path);
  }
  // A share in the share table is served from a host folder, so it stays local even when it is
  // reached through a drive letter.
  if (!location || InShareTable(*table, location->ShareName())) return std::nullopt;
  return location;
}

}  // namespace internal

Location Location::Of(std::string_view windows_path) {
  Location location;
  location.windows_ = std::string(windows_path);
  location.share_ = internal::SmbLocate(windows_path);
  return location;
}

}  // namespace vek::platform
