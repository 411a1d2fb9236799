#include "app/status_bar.h"

#include <qdrawutil.h>

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSizeGrip>

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent), grip_(new QSizeGrip(this)) {
  // The bar paints every pixel of itself: nothing beneath it needs painting first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  grip_->resize(grip_->sizeHint());
}

void TStatusBar::AddPanel(int width, const QString& text) {
  panels_.push_back(Panel{width, text, QStaticText(), false});
  update();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
  auto& panel = panels_.at(static_cast<std::size_t>(index));
  if (panel.text == text) return;
  panel.text = text;
  panel.laidOut = false;  // laid out when next painted: once per paint, not per change
  update(PanelRect(index));
}

QRect TStatusBar::PanelRect(int index) const {
  int left = 0;
  for (int i = 0; i < index; ++i) left += PanelWidth(i);
  const bool last = index == PanelCount() - 1;
  const int right = last ? width() : left + PanelWidth(index);
  return QRect(left, 0, std::max(0, right - left), height());
}

void TStatusBar::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), palette().color(QPalette::Window));
  // Only the panels that need it: usually one, whose text has changed.
  for (int i = 0; i < PanelCount(); ++i) {
    if (event->region().intersects(PanelRect(i))) DrawPanel(p, i);
  }
}

void TStatusBar::DrawPanel(QPainter& p, int index) {
  // Each panel is a sunken box with a two-pixel gap to the next one.
  const QRect box = PanelRect(index).adjusted(0, 2, -2, 0);
  qDrawShadePanel(&p, box, palette(), true, 1);
  Panel& panel = panels_.at(static_cast<std::size_t>(index));
  if (panel.text.isEmpty()) return;
  if (!panel.laidOut) {
    panel.layout.setTextFormat(Qt::PlainText);
    panel.layout.setText(panel.text);
    panel.layout.prepare(QTransform(), font());
    panel.laidOut = true;
  }
  // One line at the left, centred vertically; a text too long for its box is cut at the box.
  const QRect textBox = box.adjusted(3, 0, -2, 0);
  const QFontMetricsF metrics(font());
  const QPointF origin(textBox.left(), textBox.top() + (textBox.height() - metrics.height()) / 2);
  const bool fits = panel.layout.size().width() <= textBox.width();
  if (!fits) {
    p.save();
    p.setClipRect(textBox, Qt::IntersectClip);
  }
  p.setPen(palette().color(QPalette::WindowText));
  p.drawStaticText(origin, panel.layout);
  if (!fits) p.restore();
}

void TStatusBar::changeEvent(QEvent* event) {
  // Another font lays every text out anew; Qt repaints the bar by itself.
  if (event->type() == QEvent::FontChange) {
    for (Panel& panel : panels_) panel.laidOut = false;
  }
  QWidget::changeEvent(event);
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize size = grip_->sizeHint().boundedTo(QSize(height(), height()));
  grip_->setGeometry(width() - size.width(), height() - size.height(), size.width(), size.height());
  grip_->raise();
}
