// A session item that runs another session: the engine starts a second
// engine process for it and waits for that run's completion marker.
#pragma once

#include <functional>
#include <string>
#include <string_view>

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

// Runs a nested session item: starts the engine program of the program
// folder with the session's name, logs "Session: <name>", and waits for its
// marker; when the child ends without one, logs that and goes on.
void RunNestedSession(EngineContext& ctx, std::string_view item);

}  // namespace vek::engine
