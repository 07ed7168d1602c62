#include "device_worker.h"

#include <cstdint>
#include <optional>

namespace device {

namespace {

constexpr uint32_t kAcceptedIds[] = {0xEF4014, 0x5E6014};

// A clip whose id read changes this often within the window sits loose; once the
// id has held for the settling time, it counts as seated again.
constexpr std::size_t kLooseClipChanges = 4;
constexpr std::chrono::seconds kLooseClipWindow{5};
constexpr std::chrono::seconds kClipSettled{10};

bool accepted_id(uint32_t id) {
  for (uint32_t accepted : kAcceptedIds) {
    if (id == accepted) return true;
  }
  return false;
}

}  // namespace

void DeviceWorker::run() {
  while (run_pass()) timing_.pause(timing_.pass);
}

bool DeviceWorker::run_pass() {
  // A failed transfer silences the adapter for the rest of its pass only: this
  // pass's presence tests find out whether it is still there.
  adapter_.clear_transfer_failure();
  test_adapter_presence();
  test_chip_presence();
  // Commands held back by the adapter go out before a job is over (a Write
  // Disable may be the job's last word), and chip select is high between passes.
  const bool serving = jobs_.serve([this](DeviceJob job, const DeviceRequest& request) {
    DeviceResult result = run_job(job, request);
    adapter_.flush();
    return result;
  });
  adapter_.flush();
  return serving;
}

void DeviceWorker::test_adapter_presence() {
  const bool was_present = status_.adapter_present.load();
  const bool present = adapter_.test_presence(was_present);
  // The chip goes first: whoever sees the adapter gone must not still see its chip.
  if (was_present && !present) status_.chip_present.store(false);
  status_.adapter_present.store(present);
  status_.adapter_problem.store(present ? AdapterProblem::none : adapter_.adapter_problem());
}

void DeviceWorker::test_chip_presence() {
  if (!status_.adapter_present.load()) {
    status_.chip_present.store(false);
    forget_clip_contact();
    return;
  }
  const std::optional<uint32_t> id = adapter_.read_jedec_id();
  if (id) status_.jedec_id.store(*id);
  const bool accepted = id && accepted_id(*id);
  // A failed read says nothing of the clip: the adapter's own test follows.
  if (id) follow_clip_contact(accepted);
  if (!status_.chip_present.load()) {
    if (accepted) {
      status_.chip_present.store(true);
    } else {
      timing_.pause(timing_.unaccepted_id);
    }
  } else if (!accepted) {
    status_.chip_present.store(false);
  }
}

void DeviceWorker::follow_clip_contact(bool accepted) {
  const auto now = timing_.now();
  if (last_accepted_ && *last_accepted_ != accepted) {
    id_changes_.push_back(now);
    last_change_ = now;
  }
  last_accepted_ = accepted;
  while (!id_changes_.empty() && now - id_changes_.front() > kLooseClipWindow) id_changes_.pop_front();
  if (id_changes_.size() >= kLooseClipChanges) {
    status_.clip_unstable.store(true);
  } else if (!last_change_ || now - *last_change_ > kClipSettled) {
    status_.clip_unstable.store(false);
  }
}

void DeviceWorker::forget_clip_contact() {
  last_accepted_.reset();
  last_change_.reset();
  id_changes_.clear();
  status_.clip_unstable.store(false);
}

DeviceResult DeviceWorker::run_job(DeviceJob job, const DeviceRequest& request) {
  DeviceResult result;
  if (job == DeviceJob::auto_detect) {
    result.target_id = run_auto_detect(adapter_);
    return result;
  }
  const JobProgress progress{status_.percent, &status_.phase, &status_.phases_entered};
  const bool chip = status_.chip_present.load();
  switch (job) {
    case DeviceJob::backup:
      last_update_ = run_backup(adapter_, request, chip, progress, timing_, backup_temp_token_);
      break;
    case DeviceJob::restore:
      last_update_ = run_restore(adapter_, request, chip, progress, timing_, backup_temp_token_);
      break;
    default:
      last_update_ = run_update(adapter_, request, chip, progress, timing_, backup_temp_token_);
      break;
  }
  result.end = last_update_.end;
  result.address = last_update_.address;
  result.backup_path = last_update_.backup_path;
  result.found_target_id = last_update_.found_target_id;
  result.found_status = last_update_.found_status;
  result.protection_not_restored = last_update_.protection_not_restored;
  return result;
}

void run_device_worker(Adapter& adapter, DeviceMailbox& jobs, DeviceStatus& status, const WorkerTiming& timing) {
  DeviceWorker(adapter, jobs, status, timing).run();
}

}  // namespace device
