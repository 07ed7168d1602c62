// The adapter's tips say what to do in the way the program was installed: the source
// tree's user has `make udev-rule`, the package's user has the package's rule, and a
// Windows user has no udev at all.
#include "hints.h"

#include <gtest/gtest.h>

namespace {

using device::AdapterProblem;
using ui::Installation;

TEST(AdapterTips, SayWhatFitsTheInstallation) {
  struct Case {
    Installation installation;
    AdapterProblem problem;
    const char* tip;
  };
  const Case cases[] = {
      {Installation::source_tree, AdapterProblem::none,
       "No CH341A programmer found: plug it in (Linux: run make udev-rule once)"},
      {Installation::source_tree, AdapterProblem::no_permission,
       "No permission to open the CH341A: run make udev-rule (or install the package's udev rule), then replug it"},
      {Installation::package, AdapterProblem::none, "No CH341A programmer found: plug it in"},
      {Installation::package, AdapterProblem::no_permission,
       "No permission to open the CH341A: replug it; if it persists, check that the package's udev rule "
       "(70-tavrin-ch341.rules) is installed"},
      {Installation::windows, AdapterProblem::none, "No CH341A programmer found: plug it in"},
      {Installation::windows, AdapterProblem::no_permission, "No permission to open the CH341A: replug it"},
  };
  const std::string serial =
      "The CH341A is in serial mode (1a86:5523): move its jumper to the SPI/I2C position and replug it";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.installation));
    SCOPED_TRACE(static_cast<int>(c.problem));
    EXPECT_EQ(ui::prog_tip(false, c.problem, c.installation), c.tip);
    // The log says what the tip says of a problem.
    EXPECT_EQ(ui::adapter_problem_text(c.problem, c.installation),
              c.problem == AdapterProblem::none ? std::string() : std::string(c.tip));
    // What does not depend on the installation stays the same everywhere.
    EXPECT_EQ(ui::prog_tip(true, c.problem, c.installation), "CH341A programmer connected");
    EXPECT_EQ(ui::prog_tip(false, AdapterProblem::serial_mode, c.installation), serial);
  }
}

// A test build is a source-tree build, or a Windows one: the window's own tests
// check its tips against that.
TEST(AdapterTips, ThisBuildIsTheSourceTreeOrWindows) {
#if defined(_WIN32)
  EXPECT_EQ(ui::this_installation(), Installation::windows);
#else
  EXPECT_EQ(ui::this_installation(), Installation::source_tree);
#endif
}

}  // namespace
