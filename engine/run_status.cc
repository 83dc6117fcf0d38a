/*
 * Packs a t_run_status into the fixed 241-byte record and unpacks it again, and sends records to
 * the monitor window through MonitorLink. Numbers are written byte by byte, low byte first. Texts
 * are cut by CutText and copied into a zero-filled array, so their NUL and padding come for free.
 * MonitorLink looks for its window once when it is made; each Send encodes the record and hands it
 * to SendCopyData with the link's timeout.
 */
#include "engine/run_status.h"

#include <cstring>

namespace vek::engine {
namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 at offset 52 gives 04 03 02
// 01 in bytes 52..55.
void PutU32(RunStatusBytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(std::string_view in, std::size_t at) {
  std::uint32_t value = 0;
  // Each char goes through uint8_t before widening, so a byte 0xFF adds 0xFF rather than a
  // sign-extended value.
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at + i])) << (8 * i);
  return value;
}

// The longest prefix of at most `limit` bytes that ends on a UTF-8 character
// boundary (texts that are not UTF-8 are cut at the limit).
std::string_view CutText(std::string_view text, std::size_t limit) {
  std::size_t end = text.size();
  if (end > limit) {
    end = limit;
    std::size_t back = end;
    while (back > 0 && (static_cast<std::uint8_t>(text[back]) & 0xC0) == 0x80) --back;
    // A UTF-8 character has at most three continuation bytes, so a longer run is not UTF-8 and
    // keeps the hard cut. Example: 50 'n' then C3 A9 with limit 51: text[51] is A9, back stops at
    // 50, and the cut keeps 50 bytes.
    if (end - back < 4) end = back;
  }
  // An embedded NUL ends the text early, since the decoder would stop there anyway.
  const std::size_t nul = text.substr(0, end).find('\0');
  return text.substr(0, nul == std::string_view::npos ? end : nul);
}

void PutText(RunStatusBytes& out, std::size_t at, std::string_view text, std::size_t limit) {
  const std::string_view cut = CutText(text, limit);
  // Copies only the text; its NUL and the rest of the field are zeros already in out.
  std::memcpy(out.data() + at, cut.data(), cut.size());
}

std::string GetText(std::string_view in, std::size_t at, std::size_t width) {
  std::string_view field = in.substr(at, width);
  return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

RunStatusBytes EncodeRunStatus(const t_run_status& status) {
  // Zero-initialised, so reserved bytes 81..83 and every byte after a text stay 0.
  RunStatusBytes out{};
  PutText(out, 0, status.session_name, kRunStatusNameText);
  PutU32(out, 52, status.updated);
  PutU32(out, 56, status.scanned);
  PutU32(out, 60, status.new_files);
  PutU32(out, 64, status.retry_entries);
  PutU32(out, 68, status.deleted);
  PutU32(out, 72, status.size_kb);
  PutU32(out, 76, status.rate_kb_per_second);
  out[80] = static_cast<std::uint8_t>(status.state);
  PutU32(out, 84, status.process_id);
  PutText(out, 88, status.folder, kRunStatusFolderText);
  return out;
}

std::optional<t_run_status> DecodeRunStatus(std::string_view bytes) {
  // A record of any other length is rejected instead of being read past its end.
  if (bytes.size() != kRunStatusSize) return std::nullopt;
  t_run_status status;
  // Text fields are read over their full widths (52 and 153 bytes) and stop at the first NUL; a
  // field without a NUL gives all its bytes.
  status.session_name = GetText(bytes, 0, 52);
  status.updated = GetU32(bytes, 52);
  status.scanned = GetU32(bytes, 56);
  status.new_files = GetU32(bytes, 60);
  status.retry_entries = GetU32(bytes, 64);
  status.deleted = GetU32(bytes, 68);
  status.size_kb = GetU32(bytes, 72);
  status.rate_kb_per_second = GetU32(bytes, 76);
  // The state byte is taken as it stands; bytes 81..83 are not read.
  status.state = static_cast<RunState>(static_cast<std::uint8_t>(bytes[80]));
  status.process_id = GetU32(bytes, 84);
  status.folder = GetText(bytes, 88, 153);
  return status;
}

// The owner filter limits the lookup to windows of the engine's own user or root; window_ stays
// empty when none is found, which makes Send look again per record.
MonitorLink::MonitorLink(platform::Registry& registry, int timeout_ms)
    : registry_(registry),
      timeout_ms_(timeout_ms),
      window_(platform::FindWindow(kMonitorClass, kMonitorCaption, std::nullopt,
                                   platform::WindowOwners::kOwnUserAndRoot)) {}

bool MonitorLink::Send(const t_run_status& status) {
  // After one timeout, every later record is refused without a wait.
  if (dropped_) return false;
  std::optional<platform::WindowHandle> target = window_;
  if (!target) {
    // Without a window from the start, each Send rereads "Monitor_On" and repeats the lookup; the
    // window found is not stored, so the next record looks it up again.
    if (!registry_.ReadBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_On", false)) return false;
    target = platform::FindWindow(kMonitorClass, kMonitorCaption, std::nullopt,
                                  platform::WindowOwners::kOwnUserAndRoot);
    if (!target) return false;
  }
  const RunStatusBytes bytes = EncodeRunStatus(status);
  const Status sent = platform::SendCopyData(
      *target, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), timeout_ms_,
      platform::WindowOwners::kOwnUserAndRoot);
  // Only a timeout drops the link; any other failure returns false and the next record is still
  // tried.
  if (sent.code() == platform::kErrorTimeout) dropped_ = true;
  return sent.ok();
}

}  // namespace vek::engine
