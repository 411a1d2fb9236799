/*
 * Makes a plain-text label act as a link. Its colour is the palette's WindowText role. It emits
 * clicked only for a left press followed by a left release inside the label, and it emits
 * mouseEntered and mouseLeft when the pointer crosses it. pressed_ carries the press from one
 * mouse event to the next.
 */
#include "app/link_label.h"

#include <QMouseEvent>

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
}

QColor TLinkLabel::FontColor() const { return palette().color(QPalette::WindowText); }

void TLinkLabel::SetFontColor(const QColor& color) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, color);
  setPalette(pal);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_ = true;
  QLabel::mousePressEvent(event);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the label cancels the click, as it does for a button.
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) pressed_ = false;
  QLabel::mouseReleaseEvent(event);
  // Emitted after the base handler, so receivers run once the label has finished with the release.
  if (click) emit clicked();
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  emit mouseEntered();
}

void TLinkLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  emit mouseLeft();
}
