// Tavrin VTX Programmer. The entry thread only creates the shared state and waits for
// the three threads; the UI thread makes the toolkit's application itself.
#include "frame.h"

int main() {
  create_shared_state();
  return run_program();
}
