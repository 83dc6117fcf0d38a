/*
 * Runs a nested session as a child engine process and waits until it reports completion.
 * RunNestedSession takes the session name from the item and refuses a name already in the chain of
 * sessions inherited from parent engines. It then starts a hidden engine with that name and hands
 * on the chain through an environment variable. WaitForCompletionMarker polls the Messages folder
 * for that session's completion marker dated from the launch minute on, deleting the marker it
 * finds, and gives up once the child process has gone without one.
 */
#include "engine/nested_session.h"

#include <chrono>
#include <thread>

#include "engine/names.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

// Markers carry only the minute, so the launch is cut to its minute: a launch at 10:30:45 must
// still accept a marker named 10:30.
platform::CivilTime MinuteOf(platform::CivilTime t) {
  t.second = 0;
  t.millisecond = 0;
  return t;
}

// The marker of the session in the folder from `since` on, if any.
std::string FindMarker(const MarkerWait& wait, const platform::CivilTime& since) {
  const Result<std::vector<platform::FileInfo>> entries = platform::ListFolder(wait.messages_folder);
  if (!entries.ok()) return "";
  for (const platform::FileInfo& entry : *entries) {
    if (entry.is_directory()) continue;
    const std::optional<platform::CivilTime> minute = CompletionMarkerMinute(entry.name, wait.session);
    // Returns the first matching marker in listing order.
    if (minute && *minute >= since) return entry.name;
  }
  return "";
}

}  // namespace

bool WaitForCompletionMarker(const MarkerWait& wait) {
  platform::CreateFolders(wait.messages_folder);
  const platform::CivilTime since = MinuteOf(wait.launched);
  for (;;) {
    // Whether the child lives is asked before the folder is read: a child
    // that ended after writing its marker is then always seen with it.
    const bool child_alive = platform::ProcessExists(wait.child_pid);
    const std::string marker = FindMarker(wait, since);
    if (!marker.empty()) {
      // The marker is removed so a later wait for the same session in the same minute cannot take
      // this one.
      platform::DeleteFile(wait.messages_folder + "\\" + marker);
      return true;
    }
    if (!child_alive) return false;
    // The caller can replace the 200 ms sleep with its own pause.
    if (wait.pause) {
      wait.pause();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

std::string NestedSessionName(std::string_view item) {
  // The name follows the item's first nine characters and runs to the next backslash: nine
  // characters then "Daily\x" give "Daily"; shorter items give "".
  if (item.size() <= 9) return "";
  std::string_view name = item.substr(9);
  return std::string(name.substr(0, name.find('\\')));
}

std::vector<std::string> SessionChain(std::string_view own_session) {
  std::vector<std::string> chain;
  const std::optional<std::string> inherited = platform::EnvironmentVariable(kSessionChainVariable);
  if (inherited) {
    std::size_t start = 0;
    // Empty pieces are skipped, so "A\n\nB" gives A and B; the own session is always added last.
    while (start <= inherited->size()) {
      std::size_t end = inherited->find('\n', start);
      if (end == std::string::npos) end = inherited->size();
      if (end > start) chain.push_back(inherited->substr(start, end - start));
      start = end + 1;
    }
  }
  chain.emplace_back(own_session);
  return chain;
}

void RunNestedSession(EngineContext& ctx, std::string_view item) {
  const std::string name = NestedSessionName(item);
  const std::vector<std::string> chain = SessionChain(ctx.session_name);
  for (const std::string& running : chain) {
    // A case-insensitive match stops a session that would start itself again through the chain,
    // and marks this run failed.
    if (EqualsIgnoreCase(running, name)) {
      ctx.log.WriteLine("Session: " + name + " is already running in this chain");
      ctx.success = false;
      return;
    }
  }
  std::string chain_text;
  for (const std::string& running : chain) chain_text += running + "\n";
  // Drops the final "\n"; the chain is never empty, since it holds at least the own session.
  chain_text.pop_back();
  MarkerWait wait;
  wait.messages_folder = MessagesFolder(ctx.program_folder);
  wait.session = name;
  // Taken before the child starts, so the child's marker can never carry an earlier minute than
  // this.
  wait.launched = ctx.clock->NowLocal();

  Result<platform::ResolvedCommand> program =
      platform::ResolveCommandLine("\"" + ctx.program_folder + "\\Vek.exe\"");
  Result<platform::StartedProcess> started = Status::Error(kErrorFileNotFound, "engine program not found");
  if (program.ok()) {
    // The name goes over as one argument: nothing in it is parsed again.
    program->arguments = {name};
    platform::ProcessOptions options;
    options.window = platform::ProcessWindow::kHidden;
    options.environment = {{kSessionChainVariable, chain_text}};
    started = platform::StartProgram(*program, options);
  }
  ctx.log.WriteLine("Session: " + name);
  if (!started.ok()) {
    ctx.log.WriteLine("Session: " + name + " could not be started. " + started.status().message());
    return;
  }
  wait.child_pid = started->pid;
  // A child ending without a marker is only logged here; the run's success flag is not changed.
  if (!WaitForCompletionMarker(wait)) {
    ctx.log.WriteLine("Session: " + name + " ended without its completion marker.");
  }
}

}  // namespace vek::engine
