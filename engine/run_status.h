// The status record a run sends to the monitor window, and the link that
// sends it.
//
// Wire format (241 bytes, little-endian):
//   0   52  session name, NUL-terminated (at most 51 bytes of text)
//   52   4  files updated        56  4  files scanned (ghosts found in state 1)
//   60   4  new files            64  4  entries of the retry list
//   68   4  files marked deleted 72  4  copied size in KB (low 32 bits)
//   76   4  transfer rate, KB per second
//   80   1  state (RunState)     81  3  reserved, zero
//   84   4  process id
//   88 153  folder of the file last handled, without its trailing "\",
//           NUL-terminated (at most 150 bytes of text)
// Bytes after a text's NUL are zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/window_messages.h"

namespace vek::engine {

inline constexpr std::size_t kRunStatusSize = 241;
inline constexpr std::size_t kRunStatusNameText = 51;
inline constexpr std::size_t kRunStatusFolderText = 150;

inline constexpr std::string_view kMonitorClass = "TfrmVekMonitor";
inline constexpr std::string_view kMonitorCaption = "VEK - Monitor";

enum class RunState : std::uint8_t {
  kBackup = 0,      // backup started or running
  kCleanUp = 1,     // clean-up running
  kRestore = 2,     // restore running
  kFinished = 3,    // run finished: the monitor drops the run
  kRetryPass = 4,   // item loop done, retry pass starting
};

struct t_run_status {
  std::string session_name;
  std::uint32_t updated = 0;
  std::uint32_t scanned = 0;
  std::uint32_t new_files = 0;
  std::uint32_t retry_entries = 0;
  std::uint32_t deleted = 0;
  std::uint32_t size_kb = 0;
  std::uint32_t rate_kb_per_second = 0;
  RunState state = RunState::kBackup;
  std::uint32_t process_id = 0;
  std::string folder;  // already without its trailing "\"

  bool operator==(const t_run_status&) const = default;
};

using RunStatusBytes = std::array<std::uint8_t, kRunStatusSize>;

// Texts longer than their field are cut to the field (51 bytes of name, 150
// of folder) at a character boundary, so the NUL always fits and a UTF-8
// character is never split.
RunStatusBytes EncodeRunStatus(const t_run_status& status);
// The record from its bytes; nullopt when the size is not 241.
std::optional<t_run_status> DecodeRunStatus(std::string_view bytes);

// The low 32 bits of a 64-bit run total.
inline std::uint32_t Low32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

// Sends status records to the monitor window: the window found when the link
// was made, or, when there was none, a window looked up again before each
// record while the registry value "Monitor_On" is true. A missing monitor is
// not an error: nothing is sent. Only a window of root or of the engine's own
// user is told anything (what a run reports names its folders). A window
// that does not answer within `timeout_ms` is dropped for the rest of the
// run: later records go nowhere, so a stuck window costs one wait, not one
// per record.
class MonitorLink {
 public:
  explicit MonitorLink(platform::Registry& registry, int timeout_ms = platform::kDefaultSendTimeoutMs);
  // True when the record reached a monitor.
  bool Send(const t_run_status& status);
  bool found_at_start() const { return window_.has_value(); }
  bool dropped() const { return dropped_; }

 private:
  platform::Registry& registry_;
  int timeout_ms_;
  std::optional<platform::WindowHandle> window_;
  bool dropped_ = false;
};

}  // namespace vek::engine
