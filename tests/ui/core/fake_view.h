#pragma once
// A view that records what the window logic asks of a face: the state a face would
// show (lists, choices, enabled controls, labels, bar, tooltips) and the boxes in
// the order they opened.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reasons.h"
#include "view.h"

namespace ui_test {

using ui::Colour;
using ui::Control;
using ui::Indicator;

struct Label {
  std::string text;
  Colour colour = Colour::grey;
};

class FakeView : public ui::View {
 public:
  void fill_list(Control list, const std::vector<std::string>& items) override {
    lists[list] = items;
    shown[list] = 0;
  }
  void select(Control list, int position) override { shown[list] = position; }
  void enable(Control control, bool on) override { enabled[control] = on; }
  void set_indicator(Indicator indicator, const std::string& text, Colour colour) override {
    labels[indicator] = {text, colour};
  }
  void set_bar(double percent) override { bar = percent; }
  void set_bar_text(const std::string& text) override { bar_text = text; }
  void show_box(const std::string& first_line, const std::string& second_line) override {
    boxes.push_back(ui::with_reason(first_line, second_line));
  }
  // An offer is a box too, in the same order; `offers` holds the boxes that had the
  // "Write anyway" button.
  void offer_write_anyway(const std::string& first_line, const std::string& second_line) override {
    show_box(first_line, second_line);
    offers.push_back(boxes.back());
  }
  std::optional<std::string> ask_for_file() override {
    ++dialogs;
    return file_choice;
  }
  void set_tooltip(Control control, const std::string& text) override { control_tips[control] = text; }
  void set_tooltip(Indicator indicator, const std::string& text) override { indicator_tips[indicator] = text; }
  void quit() override { ++quits; }

  // The text shown in a list: its item at the shown position.
  std::string shown_text(Control list) const {
    const auto& items = lists.at(list);
    const int at = shown.at(list);
    return at >= 0 && static_cast<std::size_t>(at) < items.size() ? items[static_cast<std::size_t>(at)] : "";
  }

  std::map<Control, std::vector<std::string>> lists;
  std::map<Control, int> shown;
  std::map<Control, bool> enabled;
  std::map<Indicator, Label> labels;
  double bar = -1.0;  // never set
  std::string bar_text;
  std::vector<std::string> boxes;  // each box's text, its lines split by '\n'
  std::vector<std::string> offers;
  std::map<Control, std::string> control_tips;
  std::map<Indicator, std::string> indicator_tips;
  std::optional<std::string> file_choice;  // what the file dialog answers
  int dialogs = 0;
  int quits = 0;
};

}  // namespace ui_test
