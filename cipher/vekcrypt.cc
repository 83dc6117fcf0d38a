// vekcrypt: encrypted mail items by hand.
//
//   vekcrypt encrypt|decrypt SOURCE TARGET
//
// Paths in Windows form or host form. The key text is read from the
// environment variable VEKCRYPT_KEY, else the first line of standard input,
// so that it never shows in a process list.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cipher/vekcipher.h"
#include "platform/paths.h"

namespace {

std::string AsWindowsPath(const std::string& path) {
  return !path.empty() && path[0] == '/' ? vek::platform::ToWindowsPath(path) : path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "encrypt" && std::string(argv[1]) != "decrypt")) {
    std::fprintf(stderr, "usage: vekcrypt encrypt|decrypt SOURCE TARGET (key in VEKCRYPT_KEY or on standard input)\n");
    return 2;
  }
  std::string key;
  if (const char* env = std::getenv("VEKCRYPT_KEY")) {
    key = env;
  } else {
    std::getline(std::cin, key);
  }
  const std::string source = AsWindowsPath(argv[2]);
  const std::string target = AsWindowsPath(argv[3]);
  char status[vek::cipher::kStatusBufferSize] = {};
  const int ok = std::string(argv[1]) == "encrypt" ? EncryptFile(source.c_str(), target.c_str(), key.c_str(), status, 0, 1)
                                                   : DecryptFile(source.c_str(), target.c_str(), key.c_str(), status, 0, 1);
  std::printf("%s\n", status);
  return ok ? 0 : 1;
}
