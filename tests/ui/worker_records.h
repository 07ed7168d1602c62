#pragma once
// The records the frame owns in the program (catalogue store, both mailboxes, the
// device status), for window tests without worker threads: a test plays a worker's
// part by serving its mailbox on the test's own thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "window_logic.h"

namespace ui_test {

using catalogue::DownloadJob;
using catalogue::DownloadRequest;
using catalogue::DownloadResult;
using device::DeviceJob;
using device::DeviceRequest;
using device::DeviceResult;

// A catalogue with two releases; "beta" appears twice in release v2.
inline std::shared_ptr<const catalogue::Catalogue> sample_catalogue() {
  auto c = std::make_shared<catalogue::Catalogue>();
  c->versions = {"Choose a Version", "v1", "v2"};
  c->targets = {
      {"Choose a VTX", "alpha", "beta", "gamma", "nolink"},
      {"Choose a VTX", "alpha", "beta"},
      {"Choose a VTX", "beta", "gamma", "beta", "orphan"},
  };
  c->archive_urls["v1"] = {{"alpha", "https://example.invalid/v1/alpha.zip"},
                           {"beta", "https://example.invalid/v1/beta.zip"}};
  c->archive_urls["v2"] = {{"beta", "https://example.invalid/v2/beta.zip"},
                           {"gamma", "https://example.invalid/v2/gamma.zip"}};
  c->target_ids.insert_or_assign("alpha", 0x10);
  c->target_ids.insert_or_assign("beta", 0x51);
  c->target_ids.insert_or_assign("gamma", 0x22);
  c->target_ids.insert_or_assign("nolink", 0x33);
  return c;
}

// Job results as the workers hand them back.
inline DownloadResult fetch_ended(catalogue::FetchReason reason) { return {reason, {}, {}}; }
inline DownloadResult refresh_succeeded() { return fetch_ended({catalogue::FetchEnd::success, 0, 0}); }
inline DownloadResult firmware_loaded(const std::string& path, std::uint64_t size) {
  return {{catalogue::FetchEnd::success, 0, 0}, {}, catalogue::LoadedFirmware{path, size, std::string(64, 'a')}};
}
inline DownloadResult unpack_failed(catalogue::UnpackFailure failure) {
  return {{catalogue::FetchEnd::success, 0, 0}, failure, {}};
}
inline DeviceResult update_ended(device::UpdateEnd end, std::uint32_t address = 0, std::string backup = {}) {
  return {std::nullopt, end, address, std::move(backup)};
}
inline DeviceResult id_read(std::optional<int> id) { return {id, device::UpdateEnd::none, 0, {}}; }

struct WorkerRecords {
  catalogue::CatalogueStore store;
  catalogue::DownloadMailbox downloads;
  device::DeviceMailbox device;
  device::DeviceStatus status;
  // The last job each worker stand-in ran.
  std::optional<DownloadJob> served_download;
  std::optional<DeviceJob> served_device;

  ui::Workers workers() { return {store, downloads, device, status}; }

  void set_presence(bool adapter, bool chip) {
    status.adapter_present.store(adapter);
    status.chip_present.store(chip);
  }

  // The download worker's part: the posted job runs and ends with `result`. Returns
  // the request it saw; nothing (and the test fails) when no job was waiting.
  std::optional<DownloadRequest> end_download(const DownloadResult& result) {
    std::optional<DownloadRequest> seen;
    downloads.serve([&](DownloadJob job, const DownloadRequest& request) {
      served_download = job;
      seen = request;
      return result;
    });
    EXPECT_TRUE(seen.has_value()) << "no download job was waiting";
    return seen;
  }

  // The device worker's part, likewise.
  std::optional<DeviceRequest> end_device(const DeviceResult& result) {
    std::optional<DeviceRequest> seen;
    device.serve([&](DeviceJob job, const DeviceRequest& request) {
      served_device = job;
      seen = request;
      return result;
    });
    EXPECT_TRUE(seen.has_value()) << "no device job was waiting";
    return seen;
  }
};

}  // namespace ui_test
