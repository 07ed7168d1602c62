// Tavrin VTX Programmer. The entry thread only creates the shared state and waits for
// the three threads; the UI thread makes the toolkit's application itself.
#include "frame.h"
#include "settings.h"

int main() {
  apply_endpoint_settings();
  create_shared_state();
  return run_program();
}
