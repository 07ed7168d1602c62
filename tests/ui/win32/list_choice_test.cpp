// When a drop-down's notifications make a user's choice: once per choice, whatever
// order Windows sends them in, and never while the user only browses an open list.
#include <gtest/gtest.h>

#include <vector>

#include "controls.h"

namespace {

struct Step {
  WORD code;
  int position;  // shown when the notification comes
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::vector<int> chosen;  // positions handed to the handler, in order
};

TEST(ListChoice, EachChoiceRunsTheHandlerOnceAndBrowsingNever) {
  const Case cases[] = {
      {"arrow key in the closed list", {{CBN_SELCHANGE, 2}}, {2}},
      {"two arrow keys in the closed list", {{CBN_SELCHANGE, 2}, {CBN_SELCHANGE, 3}}, {2, 3}},
      {"click in the open list, change sent before the close",
       {{CBN_DROPDOWN, 0}, {CBN_SELCHANGE, 2}, {CBN_SELENDOK, 2}, {CBN_CLOSEUP, 2}},
       {2}},
      {"click in the open list, change sent after the close",
       {{CBN_DROPDOWN, 0}, {CBN_SELENDOK, 2}, {CBN_CLOSEUP, 2}, {CBN_SELCHANGE, 2}},
       {2}},
      {"change before and repeated after the close",
       {{CBN_DROPDOWN, 0}, {CBN_SELCHANGE, 2}, {CBN_SELENDOK, 2}, {CBN_CLOSEUP, 2}, {CBN_SELCHANGE, 2}},
       {2}},
      {"browsing the open list with the keys, then Return",
       {{CBN_DROPDOWN, 0}, {CBN_SELCHANGE, 1}, {CBN_SELCHANGE, 2}, {CBN_SELCHANGE, 3}, {CBN_SELENDOK, 3},
        {CBN_CLOSEUP, 3}},
       {3}},
      {"browsing the open list, then Escape",
       {{CBN_DROPDOWN, 0}, {CBN_SELCHANGE, 1}, {CBN_SELENDCANCEL, 1}, {CBN_CLOSEUP, 0}},
       {}},
      {"opened and closed without a change", {{CBN_DROPDOWN, 1}, {CBN_SELENDOK, 1}, {CBN_CLOSEUP, 1}}, {}},
      {"an arrow key after a choice in the open list",
       {{CBN_DROPDOWN, 0}, {CBN_SELCHANGE, 2}, {CBN_SELENDOK, 2}, {CBN_CLOSEUP, 2}, {CBN_SELCHANGE, 3}},
       {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::ListChoice choice;
    std::vector<int> chosen;
    for (const Step& step : c.steps) {
      if (choice.notified(step.code, step.position)) chosen.push_back(step.position);
    }
    EXPECT_EQ(chosen, c.chosen);
  }
}

}  // namespace
