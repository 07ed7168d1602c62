#include "progress_bar.h"

#include <algorithm>
#include <cmath>

namespace ui {

RealProgressBar::RealProgressBar(QWidget* parent) : QProgressBar(parent) {
  setRange(0, 100 * kScale);
  setValue(0);
  setTextVisible(false);
}

void RealProgressBar::set_real_value(double value) {
  real_value_ = value;
  // The bar ignores values outside its range, so anything from 100 on is shown full.
  const double clamped = std::clamp(value, 0.0, 100.0);
  setValue(static_cast<int>(std::lround(clamped * kScale)));
}

}  // namespace ui

namespace ui {

void RealProgressBar::set_words(const QString& words) {
  // The words end in their percent sign at most, which no placeholder starts.
  setFormat(words);
  setTextVisible(!words.isEmpty());
}

}  // namespace ui
