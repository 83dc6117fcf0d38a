#include "send/smtp_mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_reader.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "send/veksend.h"

namespace vek::send {
namespace {

constexpr long kTimeoutSeconds = 15;

// What the conversation with the server reached; filled from curl's
// protocol trace, which is the only place the individual commands show.
struct Progress {
  bool sender_sent = false;  // MAIL FROM went out: failures now are "sending"
  bool quit_sent = false;
  int quit_reply = 0;        // the server's code for QUIT, 0 when none came
};

// An attachment's data, read from the file opened before the send.
size_t ReadAttachment(char* buffer, size_t size, size_t count, void* arg) {
  Result<std::size_t> n = static_cast<platform::FileReader*>(arg)->Read(buffer, size * count);
  return n.ok() ? *n : CURL_READFUNC_ABORT;
}

int SeekAttachment(void* arg, curl_off_t offset, int origin) {
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return static_cast<platform::FileReader*>(arg)->SeekTo(static_cast<std::uint64_t>(offset)).ok()
             ? CURL_SEEKFUNC_OK
             : CURL_SEEKFUNC_FAIL;
}

int TraceCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* progress = static_cast<Progress*>(user);
  std::string_view text(data, size);
  auto starts_with = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
  };
  if (type == CURLINFO_HEADER_OUT) {
    if (starts_with("MAIL FROM")) progress->sender_sent = true;
    if (starts_with("QUIT")) progress->quit_sent = true;
  } else if (type == CURLINFO_HEADER_IN && progress->quit_sent && progress->quit_reply == 0) {
    if (text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::isdigit(static_cast<unsigned char>(text[1])) &&
        std::isdigit(static_cast<unsigned char>(text[2]))) {
      progress->quit_reply = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    }
  }
  return 0;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

bool IsUsableHost(std::string_view host) {
  return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\';
  });
}

bool IsPlaceholder(std::string_view host) {
  return std::equal(host.begin(), host.end(), kSmtpServerPlaceholder.begin(), kSmtpServerPlaceholder.end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::string ServerUrl(CURL* handle, const std::string& host, int port) {
  std::string url = "smtp://";
  url += host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
  url += ":" + std::to_string(port) + "/";
  // The URL path is the name the client greets with.
  std::string name = platform::ComputerName();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!name.empty()) {
    char* escaped = curl_easy_escape(handle, name.c_str(), static_cast<int>(name.size()));
    if (escaped) url += escaped;
    curl_free(escaped);
  }
  return url;
}

}  // namespace

MailStatus SendBySmtp(const MailRequest& request, const SmtpSettings& settings) {
  // A line break in an address would let it add commands of its own.
  const std::string sender = EnvelopeAddress(request.from);
  const std::string recipient = EnvelopeAddress(request.to);
  if (recipient.empty() || !IsSafeHeaderValue(request.to) || !IsSafeHeaderValue(request.from)) {
    return MailStatus::kSendFailed;
  }
  std::optional<int> port = ResolvePort(settings.port);
  if (!port || !IsUsableHost(settings.server) || IsPlaceholder(settings.server)) {
    return MailStatus::kConnectFailed;
  }

  // A password travels only over a connection that is encrypted and whose
  // certificate checks out; Off has no such connection.
  const bool login = !settings.user.empty();
  if (login && settings.tls == SmtpTls::kOff) return MailStatus::kLoginWithoutTls;
  const bool verify = login || settings.tls == SmtpTls::kRequire;
  std::string ca_file;
  if (verify && !settings.ca_file.empty()) {
    Result<std::string> host_ca = platform::ToHostPath(settings.ca_file);
    if (!host_ca.ok()) return MailStatus::kCertificateRefused;
    ca_file = *host_ca;
  }

  // Every attachment is opened before anything is sent, through its open
  // folder and never through a link at its name: a stored copy that
  // somebody swapped for a link is not mailed in its stead.
  std::vector<platform::FileReader> readers;
  std::vector<std::uint64_t> sizes;
  for (const std::string& path : request.attachments) {
    Result<platform::FileReader> reader = platform::FileReader::Open(path);
    if (!reader.ok()) return MailStatus::kSendFailed;
    Result<std::uint64_t> size = reader->Size();
    if (!size.ok()) return MailStatus::kSendFailed;
    readers.push_back(std::move(*reader));
    sizes.push_back(*size);
  }

  InitCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return MailStatus::kConnectFailed;
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> recipients(
      curl_slist_append(nullptr, ("<" + recipient + ">").c_str()));
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& line : MessageHeaders(request, std::time(nullptr))) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return MailStatus::kSendFailed;
    headers.release();
    headers.reset(grown);
  }

  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(h));
  curl_mimepart* body = curl_mime_addpart(mime.get());
  const std::string body_text = BodyText(request.attachments.size());
  curl_mime_data(body, body_text.c_str(), CURL_ZERO_TERMINATED);
  curl_mime_type(body, "text/plain; charset=iso-8859-1");
  for (std::size_t i = 0; i < readers.size(); ++i) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data_cb(part, static_cast<curl_off_t>(sizes[i]), ReadAttachment, SeekAttachment, nullptr,
                      &readers[i]);
    curl_mime_filename(part, AttachmentName(request.attachments[i]).c_str());
    curl_mime_type(part, "application/octet-stream");
    curl_mime_encoder(part, "base64");
  }

  Progress progress;
  const std::string url = ServerUrl(h, settings.server, *port);
  const std::string mail_from = "<" + sender + ">";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  long use_ssl = CURLUSESSL_TRY;
  if (settings.tls == SmtpTls::kOff) use_ssl = CURLUSESSL_NONE;
  // Without STARTTLS curl stops after EHLO, before any login.
  if (verify) use_ssl = CURLUSESSL_ALL;
  curl_easy_setopt(h, CURLOPT_USE_SSL, use_ssl);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  if (login) {
    curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings.password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The connection closes (with QUIT) inside the transfer, so its outcome
  // can still be seen; nothing is kept between calls.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  // The trace is read, never written anywhere: it holds the login.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, TraceCallback);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &progress);

  CURLcode rc = curl_easy_perform(h);
  switch (rc) {
    case CURLE_OK:
      break;
    case CURLE_USE_SSL_FAILED:
      return login ? MailStatus::kNoTlsForLogin : MailStatus::kNoTlsRequired;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return MailStatus::kCertificateRefused;
    default:
      return progress.sender_sent ? MailStatus::kSendFailed : MailStatus::kConnectFailed;
  }
  if (!progress.quit_sent || progress.quit_reply < 200 || progress.quit_reply >= 300) {
    return MailStatus::kQuitFailed;
  }
  return MailStatus::kSent;
}

}  // namespace vek::send
