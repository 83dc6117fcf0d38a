#include "send/local_mail.h"

#include <ctime>

#include "platform/pipe_process.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace vek::send {

std::string SendmailCommand() {
  std::string command = platform::Registry::Default()
                            .ReadString(platform::Hive::kLocalMachine, kMailKey, kSendmailValue)
                            .value_or("");
  return command.empty() ? std::string(kDefaultSendmail) : command;
}

MailStatus SendByLocalMail(const MailRequest& request) {
  // The program reads the recipients from the headers: a line break in an
  // address would add recipients or headers of its own.
  if (EnvelopeAddress(request.to).empty() || !IsSafeHeaderValue(request.to) ||
      !IsSafeHeaderValue(request.from)) {
    return MailStatus::kLocalMailFailed;
  }
  std::vector<std::string> argv = platform::SplitWindowsArguments(SendmailCommand());
  Result<std::string> message = ComposeMessage(request, std::time(nullptr));
  if (!message.ok()) return MailStatus::kLocalMailFailed;
  Result<int> exit_code = platform::RunWithStdin(argv, *message);
  return exit_code.ok() && *exit_code == 0 ? MailStatus::kSent : MailStatus::kLocalMailFailed;
}

}  // namespace vek::send
