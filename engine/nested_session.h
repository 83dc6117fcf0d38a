// A session item that runs another session: the engine starts a second
// engine process for it and waits for that run's completion marker.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_context.h"
#include "platform/clock.h"

namespace vek::engine {

struct MarkerWait {
  std::string messages_folder;     // program folder + "\Messages"
  std::string session;             // the nested session's name
  int child_pid = 0;               // the engine started for it
  platform::CivilTime launched;    // local time noted just before the start
  // Called between two looks at the folder; the default sleeps 200 ms, so
  // the wait never spins the processor.
  std::function<void()> pause;
};

// Waits until a marker of the session appears whose minute is the launch
// minute or later (the child names it after its own start minute, which may
// be a later one than the launch), then deletes it and returns true. Returns
// false, without waiting longer, once the child process has ended without
// leaving such a marker. Markers of earlier minutes are left alone.
bool WaitForCompletionMarker(const MarkerWait& wait);

// The session named by a nested item: the text from its 10th character up to
// the first "\" ("session: Daily\*.*" names Daily).
std::string NestedSessionName(std::string_view item);

// The engines of one chain of nested session items tell one another which
// sessions run above them: each engine started for an item gets, in this
// environment variable, the names of the sessions of its chain, outermost
// first, one per line.
inline constexpr const char* kSessionChainVariable = "VEK_SESSION_CHAIN";

// The sessions running in this process's chain: the inherited ones and
// `own_session` last.
std::vector<std::string> SessionChain(std::string_view own_session);

// Runs a nested session item: starts the engine program of the program
// folder with the session's name, logs "Session: <name>", and waits for its
// marker; when the child ends without one, logs that and goes on. A session
// already running in this chain (letter case ignored) is not started again:
// "Session: <name> is already running in this chain" is logged and the run
// fails, since it would otherwise start engines without end.
void RunNestedSession(EngineContext& ctx, std::string_view item);

}  // namespace vek::engine
