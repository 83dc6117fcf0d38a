/*
 * Builds the marker facts and lock holder from the run context, and paces the run's contact with
 * the registry, the hidden window and the monitor. PollStop reads the registry at most once per
 * kStopPollInterval, but reads it at once after Sent has delivered a record, as tracked by
 * record_since_poll_. SendFileProgress leaves out records that fall within kProgressInterval of
 * the last one, and ShowNextFile clears that time so the next record goes out. Every record passes
 * through Sent, which stamps the time of the send.
 */
#include "engine/engine_context.h"

namespace vek::engine {

RunMarkerFacts MarkerFactsOf(const EngineContext& ctx) {
  RunMarkerFacts facts;
  facts.run_log_name = ctx.log.run_log_name();
  facts.session_name = ctx.session_name;
  facts.sessions_folder = ctx.sessions_folder;
  facts.log_file = ctx.log.path();
  facts.flag_file = ctx.flag_file;
  facts.host_label = ctx.host_label;
  return facts;
}

StoreLockHolder StoreLockHolderOf(const EngineContext& ctx) {
  StoreLockHolder holder;
  holder.computer = ctx.host_label;
  holder.session = ctx.session_name;
  holder.process_id = ctx.process_id;
  return holder;
}

bool StopRequested(platform::Registry& registry, int process_id) {
  // A stop flag that is unset or false ends the check before the id is read.
  if (!registry.ReadBool(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_Stop", false)) return false;
  const std::optional<std::uint32_t> id =
      registry.ReadInteger(platform::Hive::kLocalMachine, platform::kKey180, "Monitor_StopID");
  // Both ids are widened to 64 bits before the compare, so a negative process_id never matches.
  return id.has_value() && static_cast<std::int64_t>(*id) == process_id;
}

bool EngineContext::PollStop() {
  // A stop, once seen, keeps the registry from being read again; with no registry, the flag alone
  // answers.
  if (registry == nullptr || stop.stop) return stop.stop;
  const SteadyTime now = std::chrono::steady_clock::now();
  // The registry read is skipped only when there was an earlier poll, no record has been sent
  // since, and less than 50 ms have passed. For example, polls at 0 ms and 30 ms with no record
  // between them: the second returns false without a read.
  if (last_stop_poll_ && !record_since_poll_ && now - *last_stop_poll_ < kStopPollInterval) return false;
  last_stop_poll_ = now;
  record_since_poll_ = false;
  if (StopRequested(*registry, process_id)) stop.stop = true;
  return stop.stop;
}

void EngineContext::PumpMessages() {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (last_pump_ && now - *last_pump_ < kMessagePumpInterval) return;
  last_pump_ = now;
  if (window != nullptr) {
    // Drains the waiting messages with a zero wait, ending when Poll returns zero or less.
    while (window->Poll(0) > 0) {
    }
  }
}

void EngineContext::SendStatus(RunState state, std::string_view folder) {
  if (monitor == nullptr) return;
  t_run_status status;
  status.session_name = status_name;
  status.updated = Low32(counters.updated);
  status.scanned = Low32(counters.scanned);
  status.new_files = Low32(counters.new_files);
  status.retry_entries = Low32(counters.retry_list.size());
  status.deleted = Low32(counters.deleted);
  status.size_kb = Low32(counters.size_kb);
  status.rate_kb_per_second = Low32(counters.rate_kb_per_second);
  status.state = state;
  status.process_id = static_cast<std::uint32_t>(process_id);
  // Only one trailing backslash is removed, so "C:\Data\" becomes "C:\Data".
  if (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  status.folder = std::string(folder);
  Sent(status);
}

void EngineContext::SendFileProgress(std::string_view folder, RunState state) {
  if (monitor == nullptr) return;
  if (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  // With no earlier record, as after ShowNextFile, the record is always sent.
  if (last_record_ && std::chrono::steady_clock::now() - *last_record_ < kProgressInterval) return;
  SendStatus(state, folder);
}

bool EngineContext::Sent(const t_run_status& status) {
  const bool sent = monitor->Send(status);
  // The time is stamped even when the send fails, so a failed send also holds back file progress.
  last_record_ = std::chrono::steady_clock::now();
  if (sent) record_since_poll_ = true;
  return sent;
}

void EngineContext::SendNotice(RunState state) {
  if (monitor == nullptr) return;
  // Only the name, state and process id are set here; the counters and folder keep the values
  // t_run_status gives them.
  t_run_status status;
  status.session_name = status_name;
  status.state = state;
  status.process_id = static_cast<std::uint32_t>(process_id);
  Sent(status);
}

}  // namespace vek::engine
