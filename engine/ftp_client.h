// An FTP client on one control connection (libcurl underneath), used
// synchronously: every operation is one command or transfer that returns
// success or failure.
//
// Folders are always given as absolute remote paths ("/pub/docs"); the
// client changes to a folder (CWD) only when the server's current folder
// differs, and again after anything that may have cost it the connection
// (a failed command, a silent new login), so a transfer never lands in
// another folder than the one asked for.
//
// Security: a password goes to the server only over TLS with a checked
// certificate. With FtpTls::kTry the session is encrypted (AUTH TLS) and
// the server's certificate checked; a server without TLS is refused before
// the login, unless the login is anonymous (user "anonymous" or "ftp"),
// which then goes in plain text. kRequire refuses a server without TLS
// whatever the login; kOff never asks (and sends the password in clear).
// The password is handed to libcurl only; the protocol trace is read for
// reply codes and never kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vek::engine {

enum class FtpTls { kTry, kRequire, kOff };

// A listing is read up to these bounds; a longer one is refused with
// kFtpListingTooLong (a server that never ends its listing cannot fill the
// memory).
inline constexpr std::size_t kFtpListingMaxBytes = 16u << 20;
inline constexpr std::size_t kFtpListingMaxLines = 200000;
inline constexpr std::uint32_t kFtpListingTooLong = 0x2000F001;

// How the client waited for the server over its life. A wait is one poll
// for the sockets libcurl names (or for its next timer). An unwatched wait
// is one in which libcurl named no socket, so that only the clock could end
// it; a stalled wait is an unwatched wait of kFtpStallMs or more, time lost
// with nothing to wait for. The client keeps unwatched waits to about a
// millisecond, so it has no stalled ones.
inline constexpr double kFtpStallMs = 900;
struct FtpWaitStats {
  std::uint64_t performs = 0;  // commands and transfers handed to libcurl
  std::uint64_t waits = 0;
  std::uint64_t unwatched = 0;
  std::uint64_t stalled = 0;
  double longest_unwatched_ms = 0;
};

struct FtpServer {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  FtpTls tls = FtpTls::kTry;
  std::string ca_file;  // host path of extra trusted certificates; empty: the system's
};

// Receives the bytes of a download; false stops the transfer.
using FtpSink = std::function<bool(std::string_view bytes)>;
// Fills up to `size` bytes of an upload; returns how many (0 at the end),
// or nullopt-like -1 to stop.
using FtpSource = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

class FtpClient {
 public:
  FtpClient();
  ~FtpClient();
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Opens the control connection and logs in. A failure's message says why
  // in a line for the log (the library's error and the server's reply,
  // never the password).
  Status Connect(const FtpServer& server);
  bool connected() const { return connected_; }
  // QUIT and close. Failure when the server did not answer it.
  Status Quit();

  Status Cwd(std::string_view folder);
  // The server's current folder (the answer to PWD).
  Result<std::string> Pwd();
  Status CdUp();
  // Creates `name` in `folder`.
  Status Mkd(std::string_view folder, std::string_view name);
  // The LIST answer of a folder, as the server sent it; kFtpListingTooLong
  // beyond the bounds above.
  Result<std::string> List(std::string_view folder);
  Status Get(std::string_view folder, std::string_view name, const FtpSink& sink);
  Status Put(std::string_view folder, std::string_view name, const FtpSource& source);

  // The folder the server is in as far as the client knows; empty when
  // unknown.
  const std::string& folder() const { return folder_; }
  // Milliseconds the last operation took.
  double last_ms() const { return last_ms_; }
  // The server's last reply line (a "5xx ..." text after a failure).
  const std::string& last_reply() const { return last_reply_; }
  const FtpWaitStats& wait_stats() const { return wait_stats_; }

 private:
  struct Trace;
  // Runs the handle's command or transfer to its end; libcurl's result.
  int Perform();
  // Frees the handles (QUIT on a connection still open).
  void Close();
  // One command of its own (no transfer); the reply code decides.
  Status Command(std::string command, int expect_class, std::string* reply = nullptr);
  // A transfer in the current folder; `reconnected` tells whether it had
  // to log in again.
  Status Transfer(std::string_view name, bool upload, bool* reconnected);
  // A transfer of a file in `folder`, changing there first.
  Status TransferIn(std::string_view folder, std::string_view name, bool upload);
  void SetUrl(std::string_view name);
  // The log line of a failed Connect (`code` is libcurl's).
  std::string ConnectFailure(int code, const FtpServer& server) const;

  void* handle_ = nullptr;  // CURL*
  void* multi_ = nullptr;   // CURLM*, holding the connection between operations
  FtpWaitStats wait_stats_;
  std::unique_ptr<Trace> trace_;
  FtpServer server_;
  bool connected_ = false;
  std::string folder_;
  std::string last_reply_;
  double last_ms_ = 0;
  std::string listing_;
  std::size_t listing_lines_ = 0;
  bool listing_too_long_ = false;
  const FtpSink* sink_ = nullptr;
  const FtpSource* source_ = nullptr;
};

}  // namespace vek::engine
