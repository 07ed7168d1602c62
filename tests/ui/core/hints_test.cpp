// The adapter's tips say what to do in the way the program was installed: the source
// tree's user has `make udev-rule`, the package's user has the package's rule, and a
// Windows user has no udev at all.
#include "hints.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ui::AdapterAdvice;
using ui::Installation;

TEST(AdapterAdvice, SaysWhatFitsTheInstallation) {
  struct Case {
    const char* installation;
    AdapterAdvice advice;
    std::string no_adapter, no_permission;
  };
  const Case cases[] = {
      {"source tree", ui::adapter_advice<Installation::source_tree>(),
       "No CH341A programmer found: plug it in (Linux: run make udev-rule once)",
       "No permission to open the CH341A: run make udev-rule (or install the package's udev rule), then replug "
       "it"},
      {"package", ui::adapter_advice<Installation::package>(), "No CH341A programmer found: plug it in",
       "No permission to open the CH341A: replug it; if it persists, check that the package's udev rule "
       "(70-tavrin-ch341.rules) is installed"},
      {"windows", ui::adapter_advice<Installation::windows>(), "No CH341A programmer found: plug it in",
       "No permission to open the CH341A: replug it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installation);
    EXPECT_EQ(c.advice.no_adapter, c.no_adapter);
    EXPECT_EQ(c.advice.no_permission, c.no_permission);
  }
}

// A test build is a source-tree build, or a Windows one: the window's own tests
// check its tips against that.
TEST(AdapterAdvice, ThisBuildIsTheSourceTreeOrWindows) {
#if defined(_WIN32)
  EXPECT_EQ(ui::this_installation(), Installation::windows);
#else
  EXPECT_EQ(ui::this_installation(), Installation::source_tree);
#endif
}

}  // namespace
