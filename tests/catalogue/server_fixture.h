#pragma once
// A temporary working folder, a certificate made for this test, an HTTPS server,
// and the fetch settings pointing at it once it is started.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "download_jobs.h"
#include "fetch_settings.h"
#include "https_server.h"

namespace catalogue_test {

class ServerTest : public ::testing::Test {
 protected:
  // Routes are added before this; the refresh endpoints become /releases and /common.h.
  void start_server(std::chrono::milliseconds stall_limit = std::chrono::milliseconds(10000)) {
    server_->start();
    settings_ = {};
    settings_.releases_url = server_->url("/releases");
    settings_.common_url = server_->url("/common.h");
    settings_.ca_file = certificate_.cert_file;
    settings_.stall_limit = stall_limit;
  }

  // Changes the settings that start_server() made. A running worker reads them only
  // inside a job, so they may change between jobs.
  template <class Change>
  void change_settings(Change&& change) {
    change(settings_);
  }

  test_support::HttpsServer& server() { return *server_; }
  std::string url(const std::string& path) const { return server_->url(path); }

  test_support::WorkingFolder folder_;
  test_support::TempFolder certificates_;  // apart, so the working folder holds only what the code made
  test_support::Certificate certificate_ = test_support::make_certificate(certificates_.path());
  catalogue::FetchSettings settings_;
  catalogue::DownloadMailbox jobs_;  // the fetches' stop check; no stop is posted unless a test does

 private:
  std::unique_ptr<test_support::HttpsServer> server_ =
      std::make_unique<test_support::HttpsServer>(certificate_);
};

}  // namespace catalogue_test
