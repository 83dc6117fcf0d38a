// The places the backup window's browser starts from: the machine as the
// drive table names it (C: and every mapped drive) and the network places
// of the share table, in Windows form. No window toolkit here.
#pragma once

#include <string>
#include <vector>

#include "platform/drive_table.h"

namespace vek::config {

struct BrowsePlace {
  std::string caption;  // "C:", "N: (\\srv\docs)", "\\srv\docs"
  std::string path;     // "C:\", "N:\", "\\srv\docs\"
  bool network = false;
};

// Drives in letter order (A: and B: left out), then the shares.
std::vector<BrowsePlace> BrowsePlaces(const std::vector<platform::DriveEntry>& drives,
                                      const std::vector<platform::ShareEntry>& shares);

// The places of the layer's tables now.
std::vector<BrowsePlace> CurrentBrowsePlaces();

// The folder part of a typed address: "C:\data\a.txt" gives "C:\data\" when
// that is not a folder itself; a folder gets its trailing "\".
std::string FolderOfAddress(const std::string& address, bool is_folder);

}  // namespace vek::config
