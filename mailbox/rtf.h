// The compressed RTF body of mail items ("LZFu", or "MELA" for stored
// uncompressed).
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::mailbox {

// The RTF text. The output never grows past the size the header gives.
Result<std::string> DecompressRtf(std::string_view data);

}  // namespace vek::mailbox
