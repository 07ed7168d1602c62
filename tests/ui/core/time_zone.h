#pragma once
// Sets TZ for as long as the object lives, so that local times in a test are known.
// Windows' C runtime reads the same "UTC0" and "XYZ-1" forms.
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "environment.h"

namespace test_support {

class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) previous_ = old;
    set_environment("TZ", zone);
    reread();
  }
  ~TimeZone() {
    if (previous_) {
      set_environment("TZ", previous_->c_str());
    } else {
      unset_environment("TZ");
    }
    reread();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  static void reread() {
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
  }

  std::optional<std::string> previous_;
};

}  // namespace test_support
