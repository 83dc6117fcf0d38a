/*
 * Asks the person at the terminal for a yes/no answer or a secret line. Standard input is read one
 * byte at a time and prompts are written to standard error. PersonAnswerer tries the terminal
 * first and falls back to a DesktopAnswerer.
 */
#include "platform/ask.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/notify.h"
#include "platform/text.h"

namespace vek::platform {
namespace {

// One line of standard input without its line end; false at its end.
bool ReadLine(std::string* line) {
  line->clear();
  char c;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A last line without a line end still counts, and only an end of input with nothing read
    // returns false.
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    // Carriage returns are dropped wherever they occur, so CRLF input reads the same as LF input.
    if (c != '\r') line->push_back(c);
  }
}

void WriteAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> ReadSecretLine(std::string_view prompt) {
  std::string line;
  if (::isatty(STDIN_FILENO) != 1) {
    if (!ReadLine(&line)) return std::nullopt;
    return line;
  }
  WriteAll(prompt);
  termios saved{};
  // Echo is changed only when the terminal settings could be read, so that they can be put back.
  const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the newline, so the next output starts on a fresh line.
    silent.c_lflag |= ECHONL;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  const bool read = ReadLine(&line);
  if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (!read) return std::nullopt;
  return line;
}

Answer AskYesNo(std::string_view question) {
  if (::isatty(STDIN_FILENO) != 1) return Answer::kNobody;
  std::string line;
  for (;;) {
    WriteAll(std::string(question) + " (y/n) ");
    if (!ReadLine(&line)) return Answer::kNobody;
    const std::string answer = AsciiLower(line);
    if (answer == "y" || answer == "yes") return Answer::kYes;
    if (answer == "n" || answer == "no") return Answer::kNo;
  }
}

namespace {

class PersonAnswerer : public Answerer {
 public:
  Answer Ask(std::string_view title, std::string_view question) override {
    const Answer at_terminal = AskYesNo(std::string(title) + ": " + std::string(question));
    // A kNobody from the terminal hands the question on to the desktop.
    if (at_terminal != Answer::kNobody) return at_terminal;
    return desktop_.Ask(title, question);
  }

 private:
  DesktopAnswerer desktop_;
};

}  // namespace

std::unique_ptr<Answerer> MakePersonAnswerer() { return std::make_unique<PersonAnswerer>(); }

}  // namespace vek::platform
