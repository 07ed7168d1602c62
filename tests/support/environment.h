#pragma once
// Test support: the process environment set and unset the same way on every system.
#include <stdlib.h>

namespace test_support {

inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void unset_environment(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value takes the variable away there
#else
  unsetenv(name);
#endif
}

}  // namespace test_support
