#include "config/gui/app_context.h"

#include <QInputDialog>

namespace vek::config::gui {

Prompts DefaultPrompts() {
  Prompts prompts;
  prompts.tell = [](QWidget* parent, const QString& text, MessageKind kind) {
    switch (kind) {
      case MessageKind::kInformation: QMessageBox::information(parent, "VEK Config", text); break;
      case MessageKind::kWarning: QMessageBox::warning(parent, "VEK Config", text); break;
      case MessageKind::kError: QMessageBox::critical(parent, "VEK Config", text); break;
    }
  };
  prompts.ask = [](QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons) {
    return QMessageBox::question(parent, "VEK Config", text, buttons);
  };
  prompts.text = [](QWidget* parent, const QString& title, const QString& prompt,
                    const QString& initial) -> std::optional<QString> {
    bool ok = false;
    const QString value = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok) return std::nullopt;
    return value;
  };
  return prompts;
}

QAction* AddAction(QWidget* owner, const QString& text, const QKeySequence& key) {
  auto* action = new QAction(text, owner);
  if (!key.isEmpty()) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  }
  owner->addAction(action);
  return action;
}

}  // namespace vek::config::gui
