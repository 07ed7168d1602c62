#pragma once
// The download worker on a thread of its own, with its own mailbox, store and
// settings, against an HTTPS server in the test process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "download_jobs.h"
#include "download_worker.h"
#include "files.h"
#include "server_fixture.h"
#include "store.h"
#include "zip_fixture.h"

namespace catalogue_test {

class WorkerTest : public ServerTest {
 protected:
  WorkerTest() { fresh_state(); }
  ~WorkerTest() override { stop_worker(); }

  // A new mailbox and store, as at the program's start.
  void fresh_state() {
    downloads_.emplace();
    store_.emplace();
  }

  void start_worker() {
    worker_ = std::thread([this] { catalogue::run_download_worker(*downloads_, *store_, settings_); });
  }

  void stop_worker() {
    if (!worker_.joinable()) return;
    downloads_->post_stop();
    worker_.join();
  }

  // Posts a job and waits for its end; returns its result.
  catalogue::DownloadResult run_job(catalogue::DownloadJob job, catalogue::DownloadRequest request = {}) {
    if (!downloads_->post(job, std::move(request))) {
      ADD_FAILURE() << "the post was refused";
      return {};
    }
    while (!downloads_->ended()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::optional<catalogue::DownloadResult> result = downloads_->take_end();
    EXPECT_TRUE(result.has_value());
    return result.value_or(catalogue::DownloadResult{});
  }

  catalogue::DownloadResult refresh() { return run_job(catalogue::DownloadJob::refresh); }
  catalogue::DownloadResult load_firmware(const std::string& archive_url) {
    return run_job(catalogue::DownloadJob::load_firmware, {archive_url});
  }

  // Runs a worker whose only pass sees the stop: the start-up load and nothing else.
  void start_and_stop() {
    downloads_->post_stop();
    start_worker();
    worker_.join();
  }

  // The bytes of a ZIP archive holding `entries`, as a server hands it out.
  std::string archive_bytes(const std::vector<zip_fixture::Entry>& entries) {
    const std::filesystem::path path = certificates_.path() / "served.zip";
    zip_fixture::write_archive(path, entries);
    return read_file(path);
  }

  std::shared_ptr<const catalogue::Catalogue> published() const { return store_->snapshot(); }

  std::optional<catalogue::DownloadMailbox> downloads_;
  std::optional<catalogue::CatalogueStore> store_;
  std::thread worker_;
};

}  // namespace catalogue_test
