#include "ch341_worker.h"

#include "flash.h"
#include "mailbox.h"

bool ch341_pass(ch341_class& dev) {
  // A failed transfer silences the adapter for the rest of its pass only: this
  // pass's presence tests find out whether it is still there.
  dev.transfer_failed = false;
  dev.dev_connect();
  flash_connect(dev);
  // Commands held back by the adapter binding go out before a job is over (a
  // Write Disable may be the job's last word), and chip select is high between
  // passes.
  const bool serving = mailbox::dispatch(dev.command, [&dev](int job) {
    if (job == 1) {
      flash_auto_detect_job(dev);
    } else {
      flash_update_job(dev);
    }
    dev.spi_flush();
  });
  dev.spi_flush();
  return serving;
}

void ch341_worker(ch341_class& dev) {
  while (ch341_pass(dev)) device_pause(device_timing.pass);
}

void ch341ThreadProc() { ch341_worker(*ch341); }
