// Asking a person a yes/no question while a program runs without a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vek::platform {

enum class Answer { kYes, kNo, kNobody };

// One way of asking a person; kNobody when nobody answers that way.
class Answerer {
 public:
  virtual ~Answerer() = default;
  // `title` names the program and task ("VEK - Restore"); `question` is the
  // question itself.
  virtual Answer Ask(std::string_view title, std::string_view question) = 0;
};

// The person a run belongs to: first at the program's terminal (AskYesNo,
// with the title in front of the question), and when no terminal answers,
// on the desktop of the process's user (DesktopAnswerer, notify.h).
std::unique_ptr<Answerer> MakePersonAnswerer();

// Asks the person at the program's terminal: when standard input is a
// terminal, the question and " (y/n) " are written to standard error and a
// line is read; "y"/"yes" and "n"/"no" (any letter case) answer, anything
// else asks again. kNobody when standard input is no terminal or ends
// before an answer: nobody is there to answer.
Answer AskYesNo(std::string_view question);

// A secret (a password) from the person at the program: when standard
// input is a terminal, `prompt` goes to standard error and the line is read
// with the terminal's echo off; otherwise one line of standard input is
// read, with no prompt. The line end is dropped. nullopt when the input ends
// before a line. Never from the command line, so no other user sees it.
std::optional<std::string> ReadSecretLine(std::string_view prompt);

}  // namespace vek::platform
