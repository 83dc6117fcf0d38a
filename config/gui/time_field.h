// A two-digit hour or minute field whose spin buttons and arrow keys wrap
// around (0..23, 0..59), as the schedule editor and the options use it.
#pragma once

#include <QSpinBox>

#include "config/gui/app_context.h"
#include "config/schedule_model.h"

namespace vek::config::gui {

class TimeField : public QSpinBox {
 public:
  TimeField(int max, int value) {
    setRange(0, max);
    setWrapping(true);
    setValue(value);
    setFixedWidth(52);
  }

 protected:
  QString textFromValue(int value) const override { return QString("%1").arg(value, 2, 10, QChar('0')); }
  int valueFromText(const QString& text) const override { return ParseTimeField(S(text)); }
  QValidator::State validate(QString& text, int&) const override {
    for (QChar c : text) {
      if (!c.isDigit() && c != ' ') return QValidator::Invalid;
    }
    return text.size() <= 2 ? QValidator::Acceptable : QValidator::Invalid;
  }
};

}  // namespace vek::config::gui
