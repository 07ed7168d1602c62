#pragma once
// A temporary working folder, a certificate made for this test, and an HTTPS server
// that the fetch settings point at once it is started.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "download.h"
#include "https_server.h"

namespace catalogue_test {

class ServerTest : public ::testing::Test {
 protected:
  ~ServerTest() override {
    server_.reset();
    Download::set_fetch_settings({});
  }

  // Routes are added before this; the refresh endpoints become /releases and /common.h.
  void start_server(std::chrono::milliseconds stall_limit = std::chrono::milliseconds(10000)) {
    server_->start();
    Download::FetchSettings settings;
    settings.releases_url = server_->url("/releases");
    settings.common_url = server_->url("/common.h");
    settings.ca_file = certificate_.cert_file;
    settings.stall_limit = stall_limit;
    Download::set_fetch_settings(settings);
  }

  // Changes the settings that start_server() made.
  template <class Change>
  void change_settings(Change&& change) {
    Download::FetchSettings settings = Download::fetch_settings();
    change(settings);
    Download::set_fetch_settings(settings);
  }

  test_support::HttpsServer& server() { return *server_; }
  std::string url(const std::string& path) const { return server_->url(path); }

  test_support::WorkingFolder folder_;
  test_support::TempFolder certificates_;  // apart, so the working folder holds only what the code made
  test_support::Certificate certificate_ = test_support::make_certificate(certificates_.path());

 private:
  std::unique_ptr<test_support::HttpsServer> server_ =
      std::make_unique<test_support::HttpsServer>(certificate_);
};

}  // namespace catalogue_test
