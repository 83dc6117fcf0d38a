// Asking a person a yes/no question while a program runs without a window.
#pragma once

#include <string_view>

namespace vek::platform {

enum class Answer { kYes, kNo, kNobody };

// Asks the person at the program's terminal: when standard input is a
// terminal, the question and " (y/n) " are written to standard error and a
// line is read; "y"/"yes" and "n"/"no" (any letter case) answer, anything
// else asks again. kNobody when standard input is no terminal or ends
// before an answer: nobody is there to answer.
Answer AskYesNo(std::string_view question);

}  // namespace vek::platform
