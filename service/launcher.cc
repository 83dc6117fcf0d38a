/*
 * Starts engine runs and works out the account they run under. ProcessLauncher::Start optionally
 * logs an account on, then starts the command line hidden and returns without waiting for the
 * process. ResolveRunAsAccount reads a session's run-as settings and the credential store in the
 * sessions folder, and builds the RunAsAccount that a LaunchRequest carries into Start.
 */
#include "service/launcher.h"

#include "common/ini.h"
#include "common/security.h"
#include "engine/names.h"
#include "platform/accounts.h"

namespace vek::service {

Launcher::~Launcher() = default;

// A refused logon returns its status before any process starts. The token lives in an optional
// that lasts to the end of the method, because options.user points into it and StartProcess still
// needs it. The result is the started process id.
Result<int> ProcessLauncher::Start(const LaunchRequest& request) {
  platform::ProcessOptions options;
  options.window = platform::ProcessWindow::kHidden;
  options.priority = request.priority;
  options.wait = platform::ProcessWait::kNo;
  std::optional<platform::LogonToken> token;
  if (request.account) {
    Result<platform::LogonToken> logon =
        platform::LogonUser(request.account->user, request.account->domain, request.account->password);
    if (!logon.ok()) return logon.status();
    token = std::move(*logon);
    options.user = &*token;
  }
  Result<platform::StartedProcess> started = platform::StartProcess(request.command_line, options);
  if (!started.ok()) return started.status();
  return started->pid;
}

// Returns nothing unless "RunAsUserBool" is set for the session. Otherwise the account name is
// mapped through the store, the password is looked up, and the name is split at its first
// backslash. For "DOM\x" the domain is "DOM"; kSplit gives user "x", while kWholeAsUser keeps
// "DOM\x" as the user. A name without a backslash leaves the domain empty.
std::optional<RunAsAccount> ResolveRunAsAccount(std::string_view sessions_folder, std::string_view session,
                                                AccountForm form, const std::function<void()>& on_invalid_store) {
  const IniFile sessions(std::string(sessions_folder) + std::string(engine::kSessionsFile));
  if (!sessions.ReadBool(session, "RunAsUserBool", false)) return std::nullopt;
  std::string account = sessions.ReadString(session, "RunAsUser", kDefaultAccountName);

  bool invalid = false;
  TCryptedFile store(std::string(sessions_folder) + std::string(kSecurityFileName),
                     [&invalid](SecurityProblem problem, const Status&) {
                       if (problem == SecurityProblem::kInvalidStore) invalid = true;
                     });
  // The default account is the store's default user name and password.
  const bool is_default = account.empty() || account == kDefaultAccountName;
  account = store.UserName(account);
  RunAsAccount out;
  out.password = store.Password(is_default ? kDefaultAccountName : std::string_view(account), {});
  // The callback runs after both store reads, so it is called at most once even if the store
  // reports a problem on each read.
  if (invalid && on_invalid_store) on_invalid_store();
  const size_t slash = account.find('\\');
  if (slash != std::string::npos) out.domain = account.substr(0, slash);
  out.user = (form == AccountForm::kWholeAsUser || slash == std::string::npos) ? account : account.substr(slash + 1);
  return out;
}

}  // namespace vek::service
