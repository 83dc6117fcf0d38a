#include "engine/ftp_client.h"

#include <curl/curl.h>

#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <type_traits>

#include "platform/dynlib.h"
#include "platform/text.h"

namespace vek::engine {
namespace {

constexpr long kTimeoutSeconds = 30;
// The longest single wait for the server's sockets; libcurl's own timers
// (connect, reply and speed limits) shorten it.
constexpr long kWaitMs = 1000;
// A wait in which libcurl names no socket to watch: only time can end it,
// so it is kept short (see Perform).
constexpr long kUnwatchedWaitMs = 1;

// libcurl is opened when the first connection is made: the runs that reach
// no FTP server (most of them) pay neither its start-up time nor its
// memory. The names leave out "curl_" (curl.h makes curl_easy_setopt a
// macro).
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_escape) easy_escape = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_timeout) multi_timeout = nullptr;
  decltype(&::curl_multi_fdset) multi_fdset = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
};

// The library, set up once; null when it cannot be loaded. It stays
// loaded for the life of the process.
const CurlLibrary* LoadCurl() {
  static const CurlLibrary* const loaded = []() -> const CurlLibrary* {
    Result<platform::DynamicLibrary> library = platform::DynamicLibrary::OpenSystem("libcurl.so.4");
    if (!library.ok()) return nullptr;
    auto functions = std::make_unique<CurlLibrary>();
    auto resolve = [&](auto& function, const char* name) {
      auto found = library->Function<std::remove_reference_t<decltype(function)>>(name);
      if (found.ok()) function = *found;
      return found.ok();
    };
    const bool complete =
        resolve(functions->global_init, "curl_global_init") && resolve(functions->easy_init, "curl_easy_init") &&
        resolve(functions->easy_setopt, "curl_easy_setopt") &&
        resolve(functions->easy_cleanup, "curl_easy_cleanup") && resolve(functions->easy_escape, "curl_easy_escape") &&
        resolve(functions->easy_strerror, "curl_easy_strerror") && resolve(functions->free, "curl_free") &&
        resolve(functions->slist_append, "curl_slist_append") &&
        resolve(functions->slist_free_all, "curl_slist_free_all") &&
        resolve(functions->multi_init, "curl_multi_init") &&
        resolve(functions->multi_add_handle, "curl_multi_add_handle") &&
        resolve(functions->multi_remove_handle, "curl_multi_remove_handle") &&
        resolve(functions->multi_perform, "curl_multi_perform") &&
        resolve(functions->multi_timeout, "curl_multi_timeout") &&
        resolve(functions->multi_fdset, "curl_multi_fdset") && resolve(functions->multi_poll, "curl_multi_poll") &&
        resolve(functions->multi_info_read, "curl_multi_info_read") &&
        resolve(functions->multi_cleanup, "curl_multi_cleanup");
    if (!complete || functions->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    // Never closed: handles may live until the process ends.
    (void)new platform::DynamicLibrary(std::move(*library));
    return functions.release();
  }();
  return loaded;
}

// Only reached through a handle, which exists once the library is loaded.
const CurlLibrary& Curl() { return *LoadCurl(); }

bool IsFinalReply(std::string_view line) {
  return line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' &&
         line[2] >= '0' && line[2] <= '9' && line[3] == ' ';
}

std::string_view WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

Status Failure(std::string text) { return Status::Error(1, std::move(text)); }

}  // namespace

// What the protocol trace showed of the command being watched: its final
// reply. Nothing else of the trace is kept (it holds the password).
struct FtpClient::Trace {
  std::string watch;   // the command sent, e.g. "CWD /pub"
  bool sent = false;
  bool logged_in = false;  // a login took place (a new connection)
  int code = 0;
  std::string reply;

  void Reset(std::string command) {
    watch = std::move(command);
    sent = false;
    logged_in = false;
    code = 0;
    reply.clear();
  }

  static int Callback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* trace = static_cast<Trace*>(user);
    const std::string_view text = WithoutLineEnd(std::string_view(data, size));
    if (type == CURLINFO_HEADER_OUT) {
      if (!trace->watch.empty() && text == trace->watch) trace->sent = true;
      if (text.starts_with("USER ")) trace->logged_in = true;
    } else if (type == CURLINFO_HEADER_IN) {
      // Several reply lines may come in one piece.
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = WithoutLineEnd(text.substr(start, end - start));
        if (IsFinalReply(line)) {
          trace->reply = std::string(line);
          if (trace->sent && trace->code == 0) trace->code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        }
        start = end + 1;
      }
    }
    return 0;
  }
};

FtpClient::FtpClient() : trace_(std::make_unique<Trace>()) {}

FtpClient::~FtpClient() { Quit(); }

void FtpClient::SetUrl(std::string_view name) {
  CURL* h = static_cast<CURL*>(handle_);
  std::string host = server_.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = "ftp://" + host + ":" + std::to_string(server_.port) + "/";
  if (!name.empty()) {
    char* escaped = Curl().easy_escape(h, name.data(), static_cast<int>(name.size()));
    if (escaped != nullptr) url += escaped;
    Curl().free(escaped);
  }
  Curl().easy_setopt(h, CURLOPT_URL, url.c_str());
}

std::string FtpClient::ConnectFailure(int code, const FtpServer& server) const {
  const CURLcode rc = static_cast<CURLcode>(code);
  std::string why;
  if (rc == CURLE_USE_SSL_FAILED) {
    why = server.tls == FtpTls::kRequire
              ? "The server offers no TLS (FTPTLS=Require); nothing was sent."
              : "The server offers no TLS; the password is not sent in clear (FTPTLS=Off would send it).";
  } else if (rc == CURLE_PEER_FAILED_VERIFICATION) {
    why = "The server's certificate is not trusted (FTPCAFile names further certificates); the password was not sent.";
  } else if (rc == CURLE_LOGIN_DENIED) {
    why = "The server refused the login.";
  } else {
    why = std::string("Connection failed: ") + Curl().easy_strerror(rc) + ".";
  }
  std::string reply = last_reply_;
  // A server may echo what it was sent.
  if (!server.password.empty() && server.password != "  ") {
    for (std::size_t at = reply.find(server.password); at != std::string::npos; at = reply.find(server.password)) {
      reply.replace(at, server.password.size(), "***");
    }
  }
  if (!reply.empty()) why += " Server's last reply: " + reply;
  return why;
}

Status FtpClient::Connect(const FtpServer& server) {
  Quit();
  server_ = server;
  const auto started = std::chrono::steady_clock::now();
  if (LoadCurl() == nullptr) return Failure("cannot load the FTP client library (libcurl)");
  CURL* h = Curl().easy_init();
  if (h == nullptr) return Failure("cannot start the FTP client");
  CURLM* multi = Curl().multi_init();
  if (multi == nullptr) {
    Curl().easy_cleanup(h);
    return Failure("cannot start the FTP client");
  }
  handle_ = h;
  multi_ = multi;
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  Curl().easy_setopt(h, CURLOPT_USERNAME, server.user.c_str());
  Curl().easy_setopt(h, CURLOPT_PASSWORD, server.password.c_str());
  const bool anonymous = server.user.empty() || EqualsIgnoreCase(server.user, "anonymous") ||
                         EqualsIgnoreCase(server.user, "ftp");
  // A password only over TLS: "Try" insists on it unless the login is
  // anonymous.
  const long tls = server.tls == FtpTls::kOff                    ? CURLUSESSL_NONE
                   : server.tls == FtpTls::kTry && anonymous      ? CURLUSESSL_TRY
                                                                  : CURLUSESSL_ALL;
  Curl().easy_setopt(h, CURLOPT_USE_SSL, tls);
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.ca_file.empty()) Curl().easy_setopt(h, CURLOPT_CAINFO, server.ca_file.c_str());
  Curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  Curl().easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kTimeoutSeconds);
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_VERBOSE, 1L);
  Curl().easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Trace::Callback);
  Curl().easy_setopt(h, CURLOPT_DEBUGDATA, trace_.get());
  SetUrl("");
  Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  trace_->Reset("");
  const CURLcode rc = static_cast<CURLcode>(Perform());
  last_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  last_reply_ = trace_->reply;
  if (rc != CURLE_OK) {
    Close();
    return Failure(ConnectFailure(rc, server));
  }
  connected_ = true;
  folder_.clear();
  return Status::Ok();
}

Status FtpClient::Quit() {
  if (handle_ == nullptr) return Status::Ok();
  const auto started = std::chrono::steady_clock::now();
  Close();
  const bool was_connected = connected_;
  connected_ = false;
  folder_.clear();
  last_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return was_connected ? Status::Ok() : Failure("not connected");
}

void FtpClient::Close() {
  if (handle_ == nullptr) return;
  // The connection lives in the multi handle's cache: closing that sends
  // QUIT on a connection still open.
  Curl().easy_cleanup(static_cast<CURL*>(handle_));
  Curl().multi_cleanup(static_cast<CURLM*>(multi_));
  handle_ = nullptr;
  multi_ = nullptr;
}

// libcurl's own loop (curl_easy_perform) waits up to a second whenever the
// transfer names no socket to watch and sets no timer. libcurl 7.88 does
// exactly that after a passive-mode reply (227/229) that arrived together
// with the sending of EPSV or PASV, as it does from a server that answers
// at once: the data connection is set up but not yet started, so that wait
// runs out its whole second before the connect begins. This loop drives the
// transfer itself and never waits long on nothing: such a wait ends after
// a millisecond and libcurl is asked to go on.
int FtpClient::Perform() {
  CURL* h = static_cast<CURL*>(handle_);
  CURLM* multi = static_cast<CURLM*>(multi_);
  if (Curl().multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_FAILED_INIT;
  for (;;) {
    int running = 0;
    const CURLMcode performed = Curl().multi_perform(multi, &running);
    if (performed != CURLM_OK) {
      result = performed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = Curl().multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
      }
      break;
    }
    long timer = -1;
    Curl().multi_timeout(multi, &timer);
    if (timer == 0) continue;
    fd_set read_set, write_set, error_set;
    FD_ZERO(&read_set);
    FD_ZERO(&write_set);
    FD_ZERO(&error_set);
    int highest = -1;
    Curl().multi_fdset(multi, &read_set, &write_set, &error_set, &highest);
    const bool unwatched = highest < 0;
    long wait = timer < 0 ? kWaitMs : std::min(timer, kWaitMs);
    if (unwatched) wait = std::min(wait, kUnwatchedWaitMs);
    const auto started = std::chrono::steady_clock::now();
    int ready = 0;
    Curl().multi_poll(multi, nullptr, 0, static_cast<int>(wait), &ready);
    const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    ++wait_stats_.waits;
    if (unwatched) {
      ++wait_stats_.unwatched;
      wait_stats_.longest_unwatched_ms = std::max(wait_stats_.longest_unwatched_ms, waited);
      if (waited >= kFtpStallMs) ++wait_stats_.stalled;
    }
  }
  Curl().multi_remove_handle(multi, h);
  ++wait_stats_.performs;
  return result;
}

Status FtpClient::Command(std::string command, int expect_class, std::string* reply) {
  const auto started = std::chrono::steady_clock::now();
  if (handle_ == nullptr) return Failure("not connected");
  CURL* h = static_cast<CURL*>(handle_);
  // "*" keeps the connection when the server refuses the command; the
  // reply code read from the trace decides.
  curl_slist* quote = Curl().slist_append(nullptr, ("*" + command).c_str());
  SetUrl("");
  Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  Curl().easy_setopt(h, CURLOPT_UPLOAD, 0L);
  Curl().easy_setopt(h, CURLOPT_QUOTE, quote);
  trace_->Reset(command);
  const CURLcode rc = static_cast<CURLcode>(Perform());
  Curl().easy_setopt(h, CURLOPT_QUOTE, nullptr);
  Curl().slist_free_all(quote);
  last_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  last_reply_ = trace_->reply;
  if (reply != nullptr) *reply = trace_->reply;
  if (trace_->logged_in) folder_.clear();
  if (rc != CURLE_OK) {
    folder_.clear();
    return Failure(Curl().easy_strerror(rc));
  }
  connected_ = true;
  if (trace_->code / 100 != expect_class) return Failure(trace_->reply.empty() ? "no reply" : trace_->reply);
  return Status::Ok();
}

Status FtpClient::Cwd(std::string_view folder) {
  Status status = Command("CWD " + std::string(folder), 2);
  folder_ = status.ok() ? std::string(folder) : std::string();
  return status;
}

Result<std::string> FtpClient::Pwd() {
  std::string reply;
  Status status = Command("PWD", 2, &reply);
  if (!status.ok()) return status;
  // 257 "/path" is the current directory. (a quote inside is doubled)
  const std::size_t open = reply.find('"');
  if (open == std::string::npos) return Failure("no folder in the reply");
  std::string folder;
  for (std::size_t i = open + 1; i < reply.size(); ++i) {
    if (reply[i] == '"') {
      if (i + 1 < reply.size() && reply[i + 1] == '"') {
        folder += '"';
        ++i;
        continue;
      }
      break;
    }
    folder += reply[i];
  }
  return folder;
}

Status FtpClient::CdUp() {
  folder_.clear();
  return Command("CDUP", 2);
}

Status FtpClient::Mkd(std::string_view folder, std::string_view name) {
  // By its whole path, so that a new login (which lands in the entry
  // folder) cannot put it elsewhere.
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  return Command("MKD " + path + std::string(name), 2);
}

Status FtpClient::Transfer(std::string_view name, bool upload, bool* reconnected) {
  CURL* h = static_cast<CURL*>(handle_);
  SetUrl(name);
  Curl().easy_setopt(h, CURLOPT_NOBODY, 0L);
  Curl().easy_setopt(h, CURLOPT_UPLOAD, upload ? 1L : 0L);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, this);
  Curl().easy_setopt(h, CURLOPT_READDATA, this);
  Curl().easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* client = static_cast<FtpClient*>(user);
        const std::string_view bytes(data, size * count);
        if (client->sink_ == nullptr) {
          for (char c : bytes) client->listing_lines_ += c == '\n' ? 1 : 0;
          if (client->listing_.size() + bytes.size() > kFtpListingMaxBytes ||
              client->listing_lines_ > kFtpListingMaxLines) {
            client->listing_too_long_ = true;
            return 0;
          }
          client->listing_.append(bytes);
        } else if (!(*client->sink_)(bytes)) {
          return 0;
        }
        return size * count;
      });
  Curl().easy_setopt(
      h, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
        auto* client = static_cast<FtpClient*>(user);
        const std::ptrdiff_t n = (*client->source_)(buffer, size * count);
        return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
      });
  trace_->Reset("");
  const CURLcode rc = static_cast<CURLcode>(Perform());
  Curl().easy_setopt(h, CURLOPT_UPLOAD, 0L);
  *reconnected = trace_->logged_in;
  last_reply_ = trace_->reply;
  if (*reconnected) folder_.clear();
  if (rc != CURLE_OK) {
    // The connection may be gone: the next operation changes folder anew.
    folder_.clear();
    return Failure(Curl().easy_strerror(rc));
  }
  return Status::Ok();
}

Result<std::string> FtpClient::List(std::string_view folder) {
  const auto started = std::chrono::steady_clock::now();
  Status status = Status::Ok();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (folder_ != folder) {
      status = Cwd(folder);
      if (!status.ok()) break;
    }
    listing_.clear();
    listing_lines_ = 0;
    listing_too_long_ = false;
    sink_ = nullptr;
    bool reconnected = false;
    status = Transfer("", false, &reconnected);
    if (listing_too_long_) {
      listing_.clear();
      listing_.shrink_to_fit();
      status = Status::Error(kFtpListingTooLong, "the listing is longer than " +
                                                     std::to_string(kFtpListingMaxBytes) + " bytes or " +
                                                     std::to_string(kFtpListingMaxLines) + " lines");
      break;
    }
    // A new login lands in the entry folder: that listing is not this one.
    if (!reconnected) break;
  }
  last_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!status.ok()) return status;
  return std::move(listing_);
}

Status FtpClient::TransferIn(std::string_view folder, std::string_view name, bool upload) {
  const auto started = std::chrono::steady_clock::now();
  Status status = Status::Ok();
  if (folder_ != folder) status = Cwd(folder);
  if (status.ok()) {
    bool reconnected = false;
    status = Transfer(name, upload, &reconnected);
    // A new login lands in the entry folder: the file went to or came from
    // another folder than the one asked for.
    if (status.ok() && reconnected) status = Failure("the connection was lost before the transfer");
  }
  last_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  return status;
}

Status FtpClient::Get(std::string_view folder, std::string_view name, const FtpSink& sink) {
  sink_ = &sink;
  Status status = TransferIn(folder, name, false);
  sink_ = nullptr;
  return status;
}

Status FtpClient::Put(std::string_view folder, std::string_view name, const FtpSource& source) {
  source_ = &source;
  Status status = TransferIn(folder, name, true);
  source_ = nullptr;
  return status;
}

}  // namespace vek::engine
