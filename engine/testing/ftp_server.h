// Test fixture: the tests' FTP server (ftp_server.py on Debian's pyftpdlib)
// on 127.0.0.1, stopped with the object.
#pragma once

#include <string>
#include <vector>

#ifndef VEKSEND_TESTDATA
#define VEKSEND_TESTDATA VEK_SOURCE_DIR "/send/testdata"
#endif
#include "send/testing_servers.h"

namespace vek::engine::testing {

class FtpTestServer {
 public:
  // `extra`: "--tls-cert", "<pem>" or "--cut", "<name>".
  bool Start(const std::string& root, const std::string& user, const std::string& password,
             std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-W", "ignore", VEK_SOURCE_DIR "/engine/testing/ftp_server.py",
                                     "--root", root, "--user", user, "--password", password};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_.Start(argv)) return false;
    const std::string line = child_.ReadLine();
    if (line.rfind("PORT ", 0) != 0) return false;
    port_ = std::stoi(line.substr(5));
    return true;
  }
  void Stop() { child_.Stop(); }
  int port() const { return port_; }
  // "127.0.0.1:<port>", the FTPHost of a session.
  std::string host_text() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  send::testing::Child child_;
  int port_ = 0;
};

}  // namespace vek::engine::testing
