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
#include "worker_records.h"

namespace ui_test {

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
    logic_ = std::make_unique<ui::WindowLogic>(records_->workers(), view_);
    logic_->start();
  }

  // A fresh window over fresh records holding `catalogue`, with the adapter and the
  // flash present, after the second run's list reload.
  void build_attached(std::shared_ptr<const catalogue::Catalogue> catalogue = sample_catalogue()) {
    logic_.reset();
    records_ = std::make_unique<WorkerRecords>();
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
    records_->set_presence(adapter, chip);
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

  // The workers' part: the pending job runs and ends with `result`.
  std::optional<DownloadRequest> end_download(const DownloadResult& result) {
    return records_->end_download(result);
  }
  std::optional<DeviceRequest> end_device(const DeviceResult& result) { return records_->end_device(result); }
  std::optional<DownloadJob> served_download() const { return records_->served_download; }
  std::optional<DeviceJob> served_device() const { return records_->served_device; }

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

  std::optional<test_support::WorkingFolder> folder_;
  std::unique_ptr<WorkerRecords> records_ = std::make_unique<WorkerRecords>();
  FakeView view_;
  std::unique_ptr<ui::WindowLogic> logic_;
};

}  // namespace ui_test
