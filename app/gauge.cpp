/*
 * Keeps the gauge's values ordered (min <= progress <= max) through its setters and turns them
 * into a percentage and a bar width with GaugeProportion. Each setter ends in
 * UpdateIfShownChanged. That method compares these derived values with shownPercent_ and
 * shownFilled_, so a change that is invisible at the current width asks for no repaint. paintEvent
 * refreshes those fields and keeps the laid-out text in text_ until the percentage, the inner
 * rectangle or the font changes.
 */
#include "app/gauge.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

#include "window/control_rules.h"

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
  // paintEvent draws the border and fills the whole inner rectangle, so Qt need not clear the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  text_.setTextFormat(Qt::PlainText);
}

void TGauge::SetMinValue(std::int64_t value) {
  minValue_ = value;
  // std::clamp needs its lower bound not above its upper one, so the maximum follows first.
  // Setting the minimum to 150 while the maximum is 100 makes the maximum 150 and clamps the
  // progress up to 150.
  maxValue_ = std::max(maxValue_, minValue_);
  progress_ = std::clamp(progress_, minValue_, maxValue_);
  UpdateIfShownChanged();
}

void TGauge::SetMaxValue(std::int64_t value) {
  maxValue_ = value;
  minValue_ = std::min(minValue_, maxValue_);
  progress_ = std::clamp(progress_, minValue_, maxValue_);
  UpdateIfShownChanged();
}

void TGauge::SetProgress(std::int64_t value) {
  const std::int64_t clamped = std::clamp(value, minValue_, maxValue_);
  // A value that clamps to the current progress changes nothing, so it asks for no work.
  if (clamped == progress_) return;
  progress_ = clamped;
  UpdateIfShownChanged();
}

std::int64_t TGauge::Proportion(std::int64_t value, std::int64_t min, std::int64_t max,
                                std::int64_t scale) {
  return GaugeProportion(value, min, max, scale);
}

int TGauge::PercentDone() const {
  return static_cast<int>(Proportion(progress_, minValue_, maxValue_, 100));
}

QString TGauge::PercentText() const {
  return QString::fromStdString(GaugePercentText(progress_, minValue_, maxValue_));
}

// One pixel of border on each side: a 100 x 20 gauge has a 98 x 18 inner rectangle.
QRect TGauge::InnerRect() const { return rect().adjusted(1, 1, -1, -1); }

int TGauge::FilledWidth(const QRect& inner) const {
  // The scale is the inner width, never below zero. Progress 33 in 0..100 on a width of 98 fills
  // 33 * 98 / 100 = 32.34, truncated to 32 pixels.
  return static_cast<int>(Proportion(progress_, minValue_, maxValue_, std::max(0, inner.width())));
}

void TGauge::UpdateIfShownChanged() {
  const int percent = PercentDone();
  const int filled = FilledWidth(InnerRect());
  // Going from 33 to 34 in 0..100 changes the percentage, so the gauge is repainted even if the
  // bar's width stays the same.
  if (percent == shownPercent_ && filled == shownFilled_) return;
  shownPercent_ = percent;
  shownFilled_ = filled;
  update();
}

void TGauge::changeEvent(QEvent* event) {
  // Another font lays the text out anew; Qt repaints the gauge by itself.
  if (event->type() == QEvent::FontChange) textPercent_ = -1;
  QWidget::changeEvent(event);
}

void TGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect outer = rect();
  // Single border.
  p.setPen(palette().color(QPalette::WindowText));
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen draws a rectangle one pixel wider and taller than its size, so shrinking it
  // keeps the right and bottom edges inside the widget.
  p.drawRect(outer.adjusted(0, 0, -1, -1));

  const QRect inner = InnerRect();
  const int percent = PercentDone();
  const int filled = FilledWidth(inner);
  // Records what this paint shows, which UpdateIfShownChanged compares against.
  shownPercent_ = percent;
  shownFilled_ = filled;
  const QRect bar(inner.left(), inner.top(), filled, inner.height());
  // The rest begins where the bar ends, so the two fills together cover the inner rectangle
  // exactly.
  const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
  p.fillRect(rest, backColor_);
  p.fillRect(bar, foreColor_);

  // The text is centred on the inner rectangle, as one line of the font's height.
  if (percent != textPercent_ || inner != textRect_) {
    text_.setText(PercentText());
    text_.prepare(QTransform(), font());
    const QFontMetricsF metrics(font());
    // The height comes from the font metrics rather than the laid-out text, so the text's vertical
    // place does not shift with its glyphs.
    const QSizeF size(text_.size().width(), metrics.height());
    textOrigin_ = QPointF(inner.left() + (inner.width() - size.width()) / 2,
                          inner.top() + (inner.height() - size.height()) / 2);
    textPercent_ = percent;
    textRect_ = inner;
  }
  // The text in the bar colour over the background and in the background colour over the
  // bar, so it stays readable wherever the bar ends.
  p.setFont(font());
  // Two passes over the same text with clips that do not overlap give the two colours.
  p.setClipRect(rest);
  p.setPen(foreColor_);
  p.drawStaticText(textOrigin_, text_);
  p.setClipRect(bar);
  p.setPen(backColor_);
  p.drawStaticText(textOrigin_, text_);
}
