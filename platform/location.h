// Where a Windows-form path leads: the one place that decides, from the
// drive and share tables (paths.h), whether a path lies on the local file
// system (a drive letter mapped to a host folder, or a share listed in the
// share table) or on a share reached over SMB (any other UNC path, or a
// drive letter mapped to such a share).
//
// With ResolveHostPath (paths.h), where a local path becomes a host path,
// this is the one place a Windows path is taken apart; the functions of
// files.h place their paths here and go through the door of
// file_system.h.
//
// A Location is made once from a path and needs no file system access: the
// tables are read from the cached path table. Callers that do several
// operations on one path keep the Location and pass it on. The host path
// of a local location is found by the local file system when it acts on it
// (ResolveHostPath, or the open folder it already holds), so that a folder
// resolved once is not resolved again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::platform {

namespace internal {

// A path on a share served over SMB.
struct SmbLocation {
  std::string server;
  std::string share;
  std::vector<std::string> names;  // below the share

  // "\\server\share" and the full Windows form of the path.
  std::string ShareName() const;
  std::string WindowsPath() const;
  // smb://server/share/a/b with every name percent-encoded.
  std::string Url() const;
  bool IsShareRoot() const { return names.empty(); }
  SmbLocation Parent() const;
  SmbLocation Child(std::string_view name) const;
};

// The server and share at the start of a "\\server\share\..." text; the
// share is empty for a bare "\\server", which names a server and no place.
// `rest`, when given, receives what follows the share. Nothing for a text
// that is not a network name, or whose server or share is "." or "..".
// Every network name of the layer is taken apart here (Location::Of, the
// connections of network.h).
struct UncName {
  std::string server;
  std::string share;
  std::string ShareName() const { return "\\\\" + server + "\\" + share; }
};
std::optional<UncName> ParseUncName(std::string_view text, std::string_view* rest = nullptr);

}  // namespace internal

class Location {
 public:
  // The location of a Windows-form path. A path that maps to no drive or
  // share is a local location; the local file system reports the error when
  // it is used (as the layer always has: kErrorPathNotFound or
  // kErrorBadNetPath).
  static Location Of(std::string_view windows_path);

  // The path as the caller gave it.
  const std::string& windows() const { return windows_; }
  bool on_share() const { return share_.has_value(); }
  // REQUIRES: on_share().
  const internal::SmbLocation& share() const { return *share_; }

 private:
  std::string windows_;
  std::optional<internal::SmbLocation> share_;
};

}  // namespace vek::platform
