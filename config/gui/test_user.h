// Test fixture for vekconfig's windows: a user who answers the windows'
// questions from prepared lists and keeps every message shown.
#pragma once

#include <deque>
#include <optional>

#include "config/gui/app_context.h"

namespace vek::config::gui {

struct TestUser {
  std::deque<std::optional<QString>> names;             // typed texts; nullopt is Cancel
  std::deque<QMessageBox::StandardButton> answers;      // Cancel once used up
  QStringList told, asked;
};

inline Prompts TestPrompts(TestUser* user) {
  Prompts p;
  p.tell = [user](QWidget*, const QString& text, MessageKind) { user->told << text; };
  p.ask = [user](QWidget*, const QString& text, QMessageBox::StandardButtons) {
    user->asked << text;
    if (user->answers.empty()) return QMessageBox::Cancel;
    const QMessageBox::StandardButton answer = user->answers.front();
    user->answers.pop_front();
    return answer;
  };
  p.text = [user](QWidget*, const QString&, const QString&, const QString&) -> std::optional<QString> {
    if (user->names.empty()) return std::nullopt;
    std::optional<QString> name = user->names.front();
    user->names.pop_front();
    return name;
  };
  return p;
}

}  // namespace vek::config::gui
