// The FTP store editor's connection: each request is a few commands of the
// engine's FTP client, run synchronously (the window runs them on a thread
// of their own), with the log lines they leave and the listing they fetched.
//
// Log lines of every command: "Executing Requested Command", then "Command
// Success" or "Command Failure", "Request <n> Done.", "StatusCode = <code>",
// "LastResponse was : '<reply>'", "Error = <n> (<text>)" or "No error";
// after a folder change or query "Directory is \"<folder>\"", after a
// listing "[VEK] DIR". The listing is kept in memory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/ftp_client.h"

namespace vek::ftpedit {

// Request numbers of the log.
enum class FtpRequest : int { kCwd = 4, kConnect = 5, kDir = 7, kQuit = 15, kPwd = 31, kCdUp = 33 };

struct FtpOutcome {
  bool ok = true;                      // every command of the request succeeded
  bool connected = false;              // the connection after the request
  std::string folder;                  // the server's folder (PWD), when known
  std::optional<std::string> listing;  // the LIST answer, when fetched
  std::vector<std::string> log;
};

class FtpEditorConnection {
 public:
  // Logs in, climbs one folder (CDUP), asks the folder (PWD) and lists it.
  FtpOutcome Connect(const engine::FtpServer& server);
  // Changes to an absolute folder, lists it and asks the folder.
  FtpOutcome Enter(const std::string& folder);
  // Climbs one folder, lists it and asks the folder.
  FtpOutcome Up();
  // Lists a folder without moving the window's view.
  FtpOutcome List(const std::string& folder);
  // QUIT and close.
  FtpOutcome Quit();
  bool connected() const { return client_.connected(); }

 private:
  // Logs one command's outcome; returns status.ok().
  bool Log(FtpRequest request, const Status& status, FtpOutcome* outcome);
  bool ListInto(const std::string& folder, FtpOutcome* outcome);
  bool PwdInto(FtpOutcome* outcome);

  engine::FtpClient client_;
};

}  // namespace vek::ftpedit
