#pragma once
// Commands that read the firmware catalogue, run against the demo firmware service
// (a local HTTPS server; not part of the Windows build).
#include <memory>

#include "cli_fixture.h"
#include "demo_service.h"

namespace clitest {

class CatalogueCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    if (HasFatalFailure()) return;
    service_ = std::make_unique<demo::DemoService>(TAVRIN_DEMO_FIRMWARE_DIR, folder_.path() / "demo");
    service_->start();
    settings_.releases_url = service_->releases_url();
    settings_.common_url = service_->common_url();
    settings_.ca_file = service_->ca_file();
  }

  std::unique_ptr<demo::DemoService> service_;
};

}  // namespace clitest
