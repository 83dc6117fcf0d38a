// Starting engine runs: the command line, its priority and the account it
// runs under.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/status.h"

namespace vek::service {

// The account a run logs on with.
struct RunAsAccount {
  std::string user;
  std::string domain;
  std::string password;
  bool operator==(const RunAsAccount&) const = default;
};

struct LaunchRequest {
  std::string command_line;
  platform::ProcessPriority priority = platform::ProcessPriority::kNormal;
  std::optional<RunAsAccount> account;  // none: the service's own account
};

// Starts processes for the service; the service never waits for them.
class Launcher {
 public:
  virtual ~Launcher();
  // The process id of the started program (0 when not known);
  // kErrorLogonFailure when the account is refused, other codes when the
  // program cannot be started.
  virtual Result<int> Start(const LaunchRequest& request) = 0;
};

// The real one: logs the account on (PAM) and starts the program as that
// user with a clean environment, hidden (standard streams on /dev/null).
class ProcessLauncher : public Launcher {
 public:
  Result<int> Start(const LaunchRequest& request) override;
};

// How the account is given to the logon.
enum class AccountForm {
  kSplit,        // user without the domain prefix (scheduled runs)
  kWholeAsUser,  // the whole account text, domain prefix included, as user
};

// The run-as account of a session from "sessions.vek" ("RunAsUserBool",
// "RunAsUser") and the credential store "security.vek" in the sessions
// folder; nothing when the session runs under the service's account. An
// account of "-=default=-" or empty is the store's default account.
// on_invalid_store is called when the store cannot be deciphered.
std::optional<RunAsAccount> ResolveRunAsAccount(std::string_view sessions_folder, std::string_view session,
                                                AccountForm form,
                                                const std::function<void()>& on_invalid_store = {});

}  // namespace vek::service
