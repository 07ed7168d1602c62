#pragma once
// A broken property ends the run as a crash, so libFuzzer keeps the input that broke it.
#include <cstdlib>

namespace fuzz_check {

inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzz_check
