#include "app/spin_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "window/control_rules.h"

TSpinEdit::TSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setAccelerated(false);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  SetValue(0);  // shows MinValue until the owner sets its value
}

SpinEditDescription TSpinEdit::Rules() const { return {minValue_, maxValue_, minValue_, 1}; }

std::int32_t TSpinEdit::Value() const { return SpinEditValue(Text().toStdString(), Rules()); }

void TSpinEdit::SetValue(std::int32_t value) {
  SetText(QString::fromStdString(SpinEditText(value, Rules())));
}

QString TSpinEdit::Text() const { return lineEdit()->text(); }

void TSpinEdit::SetText(const QString& text) {
  lineEdit()->setText(text);
  update();
}

void TSpinEdit::stepBy(int steps) {
  SetText(QString::fromStdString(SpinEditStep(Text().toStdString(), steps, Rules())));
  selectAll();
}

QValidator::State TSpinEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

void TSpinEdit::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  // Both buttons always work; a step beyond a bound just leaves the bound.
  return StepUpEnabled | StepDownEnabled;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QAbstractSpinBox::focusOutEvent(event);
  if (const auto replaced = SpinEditTextOnFocusLoss(Text().toStdString(), Rules())) {
    SetText(QString::fromStdString(*replaced));
  }
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  // Page Up/Down would step by ten in Qt's spin boxes; this control steps by one only.
  if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
    event->ignore();
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}
