/*
 * Decodes the compressed RTF body of mail items. A 16-byte header gives the compressed size, the
 * raw size and the kind; the data after it is either the text itself or an LZ-style stream that
 * copies from a 4096-byte ring dictionary seeded with a preset RTF text.
 */
#include "mailbox/rtf.h"

#include <cstdint>

namespace vek::mailbox {
namespace {

// The dictionary's preset text.
constexpr std::string_view kPreset =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr std::uint32_t kCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t kUncompressed = 0x414C454D;  // "MELA"
constexpr std::size_t kMaxRtfBytes = 64u << 20;

// Reads little-endian; the caller must have checked that the four bytes from at exist.
std::uint32_t Get32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace

Result<std::string> DecompressRtf(std::string_view data) {
  if (data.size() < 16) return Status::Error(kErrorInvalidData, "damaged RTF body");
  const std::uint32_t comp_size = Get32(data, 0);
  const std::uint32_t raw_size = Get32(data, 4);
  const std::uint32_t type = Get32(data, 8);
  if (raw_size > kMaxRtfBytes) return Status::Error(kErrorInvalidData, "damaged RTF body: too large");
  // The compressed size counts the header's last 12 bytes.
  const std::size_t end = std::min<std::size_t>(data.size(), static_cast<std::size_t>(comp_size) + 4);
  // Stored text is cut to both the raw size and what the input holds.
  if (type == kUncompressed) return std::string(data.substr(16, std::min<std::size_t>(raw_size, end > 16 ? end - 16 : 0)));
  if (type != kCompressed) return Status::Error(kErrorInvalidData, "damaged RTF body: unknown kind");

  char dictionary[4096] = {};
  kPreset.copy(dictionary, kPreset.size());
  std::size_t write = kPreset.size();
  std::string out;
  out.reserve(raw_size);
  std::size_t at = 16;
  while (at < end && out.size() < raw_size) {
    // Control bits are read from lowest to highest: 0 means one literal byte, 1 means a two-byte
    // reference.
    const unsigned char control = static_cast<unsigned char>(data[at++]);
    for (int bit = 0; bit < 8 && at < end && out.size() < raw_size; ++bit) {
      if ((control & (1 << bit)) == 0) {
        const char c = data[at++];
        out.push_back(c);
        dictionary[write] = c;
        write = (write + 1) % 4096;
        continue;
      }
      if (at + 2 > end) return Status::Error(kErrorInvalidData, "damaged RTF body: cut short");
      // The reference is big-endian: the high 12 bits are the dictionary offset and the low 4 bits
      // the length minus 2. The bytes 0x12 0x34 give offset 0x123 and length 6.
      const unsigned reference = static_cast<unsigned char>(data[at]) << 8 | static_cast<unsigned char>(data[at + 1]);
      at += 2;
      std::size_t offset = reference >> 4;
      const std::size_t length = (reference & 0x0F) + 2;
      // A reference to the write position itself ends the text.
      if (offset == write) return out;
      // Copying byte by byte lets a reference overlap its own output and repeat bytes it has just
      // written.
      for (std::size_t i = 0; i < length && out.size() < raw_size; ++i) {
        const char c = dictionary[offset];
        out.push_back(c);
        dictionary[write] = c;
        write = (write + 1) % 4096;
        offset = (offset + 1) % 4096;
      }
    }
  }
  // Input that runs out without an end reference gives the text so far, not an error.
  return out;
}

}  // namespace vek::mailbox
