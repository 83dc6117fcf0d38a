// Fuzz target of the mail-item reader: any bytes placed in the store as a
// ".msg" file are read, or refused with an error, without a crash, and a
// message that reads converts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mailbox/cfb.h"
#include "mailbox/mime.h"
#include "mailbox/msg.h"
#include "mailbox/rfc822.h"
#include "mailbox/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vek::mailbox;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vek::Result<std::string> mime = MsgFileToMime(bytes, "item.msg");
  // A message built from the item's properties is MIME; an item made from an
  // Internet message gives that message back as it was kept.
  if (mime.ok() && mime->find("MIME-Version: 1.0\n") == std::string::npos) {
    vek::Result<MsgItem> item = ReadMsg(bytes);
    if (!item.ok() || !OriginalMessage(*item)) std::abort();
  }
  (void)DecompressRtf(bytes);
  if (size > 16) (void)DecompressRtf(bytes.substr(size / 2));
  return 0;
}
