/*
 * Runs each editor request as a short sequence of FTP client commands and collects the log lines
 * and results in an FtpOutcome. Log is the one place that records a command's outcome: it writes
 * six lines, clears ok on failure, and refreshes connected. Most steps stop at the first failed
 * command, but Connect goes on past a failed CDUP. Every request returns its outcome, failed or
 * not.
 */
#include "ftpedit/ftp_connection.h"

#include <cctype>

namespace vek::ftpedit {
namespace {

// The reply code of a reply line ("550 No such file" -> "550"); "0" when it
// has none.
std::string ReplyCode(const std::string& reply) {
  // Three leading digits are needed, so a reply such as "" or "OK" gives "0".
  if (reply.size() >= 3 && std::isdigit(static_cast<unsigned char>(reply[0])) &&
      std::isdigit(static_cast<unsigned char>(reply[1])) && std::isdigit(static_cast<unsigned char>(reply[2]))) {
    return reply.substr(0, 3);
  }
  return "0";
}

}  // namespace

bool FtpEditorConnection::Log(FtpRequest request, const Status& status, FtpOutcome* outcome) {
  std::vector<std::string>& log = outcome->log;
  log.push_back("Executing Requested Command");
  log.push_back(status.ok() ? "Command Success" : "Command Failure");
  log.push_back("Request " + std::to_string(static_cast<int>(request)) + " Done.");
  log.push_back("StatusCode = " + ReplyCode(client_.last_reply()));
  log.push_back("LastResponse was : '" + client_.last_reply() + "'");
  log.push_back(status.ok() ? std::string("No error")
                            : "Error = " + std::to_string(status.code()) + " (" + status.message() + ")");
  if (!status.ok()) outcome->ok = false;
  outcome->connected = client_.connected();
  return status.ok();
}

bool FtpEditorConnection::PwdInto(FtpOutcome* outcome) {
  Result<std::string> folder = client_.Pwd();
  // The folder is read only after a successful PWD.
  if (!Log(FtpRequest::kPwd, folder.ok() ? Status::Ok() : folder.status(), outcome)) return false;
  outcome->folder = *folder;
  outcome->log.push_back("Directory is \"" + *folder + "\"");
  return true;
}

bool FtpEditorConnection::ListInto(const std::string& folder, FtpOutcome* outcome) {
  // An empty folder lists "/".
  Result<std::string> listing = client_.List(folder.empty() ? std::string("/") : folder);
  if (!Log(FtpRequest::kDir, listing.ok() ? Status::Ok() : listing.status(), outcome)) return false;
  outcome->listing = std::move(*listing);
  outcome->log.push_back("[VEK] DIR");
  return true;
}

FtpOutcome FtpEditorConnection::Connect(const engine::FtpServer& server) {
  FtpOutcome outcome;
  if (!Log(FtpRequest::kConnect, client_.Connect(server), &outcome)) return outcome;
  // CDUP's result is logged, and a failure clears ok, but PWD and the listing still run.
  Log(FtpRequest::kCdUp, client_.CdUp(), &outcome);
  // Lists the folder PWD reported, since the client lists by absolute folder.
  if (PwdInto(&outcome)) ListInto(outcome.folder, &outcome);
  return outcome;
}

FtpOutcome FtpEditorConnection::Enter(const std::string& folder) {
  FtpOutcome outcome;
  const Status changed = client_.Cwd(folder);
  // A failed CWD, such as a 550 for a missing folder, ends the request early; connected still
  // comes from the client, so the caller can go on.
  if (!Log(FtpRequest::kCwd, changed, &outcome)) return outcome;
  outcome.log.push_back("Directory is \"" + folder + "\"");
  // The listing comes first, then PWD sets outcome.folder from the server, so it can differ from
  // the requested text, as when entering a link.
  if (ListInto(folder, &outcome)) PwdInto(&outcome);
  return outcome;
}

FtpOutcome FtpEditorConnection::Up() {
  FtpOutcome outcome;
  if (!Log(FtpRequest::kCdUp, client_.CdUp(), &outcome)) return outcome;
  // The client lists by absolute folder: ask where the climb led first.
  if (PwdInto(&outcome)) ListInto(outcome.folder, &outcome);
  return outcome;
}

FtpOutcome FtpEditorConnection::List(const std::string& folder) {
  FtpOutcome outcome;
  // The server's folder is not changed, and outcome.folder stays empty.
  ListInto(folder, &outcome);
  return outcome;
}

FtpOutcome FtpEditorConnection::Quit() {
  FtpOutcome outcome;
  Log(FtpRequest::kQuit, client_.Quit(), &outcome);
  // Marked disconnected whatever QUIT returned.
  outcome.connected = false;
  return outcome;
}

}  // namespace vek::ftpedit
