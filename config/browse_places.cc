/*
 * Turns the drive and share tables into the browser's starting places. Each drive C: to Z: becomes
 * "X:" with path "X:\", and a network drive's caption also shows its target. The shares follow,
 * each under its own name. CurrentBrowsePlaces feeds in the live tables, and FolderOfAddress cuts
 * a typed address down to its folder.
 */
#include "config/browse_places.h"

namespace vek::config {

std::vector<BrowsePlace> BrowsePlaces(const std::vector<platform::DriveEntry>& drives,
                                      const std::vector<platform::ShareEntry>& shares) {
  std::vector<BrowsePlace> places;
  for (const platform::DriveEntry& drive : drives) {
    // A:, B: and any value outside C to Z are skipped.
    if (drive.letter < 'C' || drive.letter > 'Z') continue;
    BrowsePlace place;
    place.caption = std::string(1, drive.letter) + ":";
    place.path = place.caption + "\\";
    place.network = drive.network;
    if (drive.network) place.caption += " (" + drive.target + ")";
    places.push_back(std::move(place));
  }
  for (const platform::ShareEntry& share : shares) {
    // A share is always a network place whose path is its name plus "\".
    places.push_back({share.name, share.name + "\\", true});
  }
  return places;
}

std::vector<BrowsePlace> CurrentBrowsePlaces() {
  const Result<std::vector<platform::DriveEntry>> drives = platform::ListDrives();
  const Result<std::vector<platform::ShareEntry>> shares = platform::ListShares();
  // A table that fails to read counts as empty, so failed drives still leave the shares listed and
  // the reverse.
  return BrowsePlaces(drives.ok() ? *drives : std::vector<platform::DriveEntry>{},
                      shares.ok() ? *shares : std::vector<platform::ShareEntry>{});
}

std::string FolderOfAddress(const std::string& address, bool is_folder) {
  std::string folder = address;
  if (!is_folder) {
    // A file address is cut after its last backslash. A bare name such as "a.txt" has none and
    // gives an empty folder, which gets no "\" below.
    const std::size_t slash = folder.rfind('\\');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
  }
  if (!folder.empty() && !folder.ends_with('\\')) folder += '\\';
  return folder;
}

}  // namespace vek::config
