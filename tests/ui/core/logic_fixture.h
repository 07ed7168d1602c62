#pragma once
// The window logic over a recording view and the real shared records, in a working
// folder of its own. Tests run the status tick by hand and play the workers' part
// through the mailboxes' worker side.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_view.h"
#include "temp_folder.h"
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

inline DownloadResult fetch_ended(catalogue::FetchReason reason) { return {reason, {}, {}}; }
inline DownloadResult refresh_succeeded() { return fetch_ended({catalogue::FetchEnd::success, 0, 0}); }
inline DownloadResult refresh_failed() { return fetch_ended({catalogue::FetchEnd::failed, 0, 0}); }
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

class Logic : public ::testing::Test {
 protected:
  void SetUp() override { folder_.emplace("ui-core-test-"); }
  void TearDown() override {
    logic_.reset();
    folder_.reset();
  }

  // A fresh window over the records as they are, in its first state.
  void build() {
    logic_.reset();
    view_ = FakeView{};
    logic_ = std::make_unique<ui::WindowLogic>(ui::Workers{store(), downloads(), device(), status()}, view_);
    logic_->start();
  }

  // A fresh window over fresh records holding `catalogue`, with the adapter and the
  // flash present, after the second run's list reload.
  void build_attached(std::shared_ptr<const catalogue::Catalogue> catalogue = sample_catalogue()) {
    logic_.reset();
    records_ = std::make_unique<Records>();
    store().publish(std::move(catalogue));
    set_presence(true, true);
    build();
    tick();
    tick();
  }

  void tick() { logic_->tick(); }
  ui::WindowLogic& logic() { return *logic_; }
  const ui::Selection& selection() const { return logic_->selection(); }

  void set_presence(bool adapter, bool chip) {
    status().adapter_present.store(adapter);
    status().chip_present.store(chip);
  }

  // The user picks `position` in a list: the list shows it, then its handler runs.
  void pick(Control list, int position) {
    view_.shown[list] = position;
    if (list == Control::version_list) {
      logic_->on_version_chosen(position);
    } else {
      logic_->on_target_chosen(position);
    }
  }

  // The workers' side: the pending job runs with `result`; the request it saw is
  // returned. Nothing (and the test fails) when no job was waiting.
  std::optional<DownloadRequest> end_download(const DownloadResult& result) {
    std::optional<DownloadRequest> seen;
    downloads().serve([&](DownloadJob job, const DownloadRequest& request) {
      served_download_ = job;
      seen = request;
      return result;
    });
    EXPECT_TRUE(seen.has_value()) << "no download job was waiting";
    return seen;
  }
  std::optional<DeviceRequest> end_device(const DeviceResult& result) {
    std::optional<DeviceRequest> seen;
    device().serve([&](DeviceJob job, const DeviceRequest& request) {
      served_device_ = job;
      seen = request;
      return result;
    });
    EXPECT_TRUE(seen.has_value()) << "no device job was waiting";
    return seen;
  }

  // Jobs posted as their handlers would, without the handlers' other effects.
  void post_download(DownloadJob job) { ASSERT_TRUE(downloads().post(job, {})); }
  void post_device(DeviceJob job, DeviceRequest request = {}) { ASSERT_TRUE(device().post(job, std::move(request))); }

  // Loads `path` through the local load's dialog.
  void load_local(const std::string& path) {
    view_.file_choice = path;
    logic_->on_load_local();
  }

  std::string fw_text() const { return view_.labels.at(Indicator::fw).text; }
  Colour fw_colour() const { return view_.labels.at(Indicator::fw).colour; }

  catalogue::CatalogueStore& store() { return records_->store; }
  catalogue::DownloadMailbox& downloads() { return records_->downloads; }
  device::DeviceMailbox& device() { return records_->device; }
  device::DeviceStatus& status() { return records_->status; }

  // The records the frame owns in the program.
  struct Records {
    catalogue::CatalogueStore store;
    catalogue::DownloadMailbox downloads;
    device::DeviceMailbox device;
    device::DeviceStatus status;
  };

  std::optional<test_support::WorkingFolder> folder_;
  std::unique_ptr<Records> records_ = std::make_unique<Records>();
  FakeView view_;
  std::unique_ptr<ui::WindowLogic> logic_;
  std::optional<DownloadJob> served_download_;
  std::optional<DeviceJob> served_device_;
};

}  // namespace ui_test
