#pragma once
// A progress bar from 0 to 100 that takes real values; anything from 100 on shows full.
#include <QProgressBar>

namespace ui {

class RealProgressBar : public QProgressBar {
 public:
  explicit RealProgressBar(QWidget* parent);
  void set_real_value(double value);
  double real_value() const { return real_value_; }
  // Words drawn inside the bar in place of the toolkit's own percent; empty: none.
  void set_words(const QString& words);

 private:
  static constexpr int kScale = 100;
  double real_value_ = 0.0;
};

}  // namespace ui
