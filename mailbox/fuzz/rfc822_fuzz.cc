// Fuzz target of the Internet-message reader: any bytes of a mail file
// become an item without a crash, the item is written and read back, and
// the message it keeps is the message it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mailbox/mime.h"
#include "mailbox/msg.h"
#include "mailbox/rfc822.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vek::mailbox;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const MsgItem item = MessageToMsg(bytes);
  vek::Result<std::string> written = WriteMsg(item);
  if (!written.ok()) std::abort();
  vek::Result<MsgItem> back = ReadMsg(*written);
  if (!back.ok() || OriginalMessage(*back).value_or("") != bytes) std::abort();
  (void)MsgToMime(*back);
  (void)DecodeHeaderText(bytes.substr(0, 4096));
  (void)ParseMailDate(bytes.substr(0, 256));
  return 0;
}
