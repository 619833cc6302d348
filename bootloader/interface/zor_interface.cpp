/*
 * Runs queued bootloader actions on one worker thread and keeps the table of devices found in
 * bootloader mode. Each factory builds an action, queues it and hands the raw pointer to the
 * caller. The thread takes actions from the front one at a time, executes each outside the queue
 * lock and finishes it under that lock. queue_, current_, finishing_ and thread_running_ are
 * guarded by queue_lock_, and every state or progress change reaches the action callback under
 * callback_lock_. Construction builds the backends and starts the thread; destruction stops it,
 * cancels what is still queued and frees the found devices and the backends.
 */
#include "bootloader/interface/zor_interface.h"

#include <algorithm>

#include "bootloader/core/device_info.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/interface/interface_family.h"
#include "bootloader/protocol/backend_v2.h"
#include "bootloader/protocol/scan_backend.h"
#include "platform/clock.h"

namespace {

constexpr int kWinErrorCode = 1;
constexpr int kInternalCode = 2;
constexpr uint32_t kThreadStopTimeoutMs = 5000;

}  // namespace

uint32_t GetZORLibVersionNumber() { return 0x0101004D; }

const char* GetZORLibVersionString(bool full) {
  static const std::string kShort = "v1.1.77";
  static const std::string kBanner = "ZORLib " + kShort;
  return full ? kBanner.c_str() : kShort.c_str();
}

CZORInterface::CZORInterface(CLINTransport* transport, COSAReporter* parent)
    : COSAReporter("ZORIF", parent), transport_(transport) {
  // V1, then V1.1, then V2, each reporting under this interface.
  COSAReporter* self = this;
  // First-generation slots may come back null; only the V2 backend is built unconditionally here.
  backend_v1_ = ZORCreateFirstGenerationBackend(ZOR_BACKEND_V1, transport, self);
  backend_v1_1_ = ZORCreateFirstGenerationBackend(ZOR_BACKEND_V1_1, transport, self);
  backend_v2_ = std::make_unique<CZORBackendV2>(transport, self);
  // Every wait of a backend also ends on the stop request, so a running action is cut short.
  ZORSetFirstGenerationStopEvent(backend_v1_.get(), &stop_);
  ZORSetFirstGenerationStopEvent(backend_v1_1_.get(), &stop_);
  backend_v2_->SetStopEvent(&stop_);

  // Backends and stop events are set up before the thread starts, since the thread may run an
  // action at once. If the start fails, thread_running_ stays false and QueueAction then finishes
  // every new action as failed instead of queuing it.
  if (thread_.Start([this] { ActionThreadMain(); })) {
    thread_running_ = true;
  } else {
    ReportWinError(kWinErrorCode);
  }
}

CZORInterface::~CZORInterface() {
  // Setting stop_ first makes the loop leave at its next check and cuts short any backend wait of
  // a running action. If the thread is still running after the timeout, an error is reported and
  // the join waits without limit, because the thread still uses the backends and the queue.
  stop_.Set();
  if (thread_.IsStarted()) {
    if (!thread_.Join(kThreadStopTimeoutMs)) {
      ReportError(kInternalCode, "Action thread didn't terminate on time.");
      thread_.Join(platform::kInfinite);
    }
  }
  {
    COSALock lock(queue_lock_);
    // Done under the lock, so a racing QueueAction either queued before this point, and is
    // cancelled next, or sees false and fails its action.
    thread_running_ = false;
  }
  // Only queued actions remain at this point, because the thread clears current_ after each action
  // before it checks stop_ again.
  CancelAllActions();
  ClearDevices();
  // Backends go last, after the thread that uses them has ended.
  backend_v1_.reset();
  backend_v1_1_.reset();
  backend_v2_.reset();
}

// ---- Factories ----------------------------------------------------------------------------------

template <typename Action>
Action* CZORInterface::Queued(std::unique_ptr<Action> action) {
  // If queueing throws, the unique_ptr still owns the action and deletes it. Otherwise the caller
  // takes it over, even when it was finished as failed at once.
  QueueAction(action.get());
  return action.release();
}

CZORInterfaceAction_EnterZOR* CZORInterface::EnterZOR(int32_t enter_method, uint32_t enter_count, uint16_t start_nad,
                                                      uint16_t end_nad, bool stop_at_first, bool force_broadcast,
                                                      const std::string& forced_device_type, bool no_power_pulse) {
  return Queued(std::make_unique<CZORInterfaceAction_EnterZOR>(this, enter_method, enter_count, start_nad, end_nad,
                                                                stop_at_first, force_broadcast, forced_device_type,
                                                                no_power_pulse));
}

CZORInterfaceAction_ReEnterZOR* CZORInterface::ReEnterZOR(int32_t enter_method, uint32_t enter_count,
                                                          bool no_power_pulse) {
  return Queued(std::make_unique<CZORInterfaceAction_ReEnterZOR>(this, enter_method, enter_count, no_power_pulse));
}

CZORInterfaceAction_CloseZOR* CZORInterface::CloseZOR(int32_t enter_method) {
  return Queued(std::make_unique<CZORInterfaceAction_CloseZOR>(this, enter_method));
}

CZORInterfaceAction_SetBaudrate* CZORInterface::SetBaudrate(int32_t baudrate) {
  return Queued(std::make_unique<CZORInterfaceAction_SetBaudrate>(this, baudrate));
}

CZORInterfaceAction_MemSectionBulkErase* CZORInterface::MemSectionBulkErase(uint16_t nad,
                                                                            ZORMemorySectionDesc* section) {
  return Queued(std::make_unique<CZORInterfaceAction_MemSectionBulkErase>(this, nad, section));
}

CZORInterfaceAction_MemSectionErase* CZORInterface::MemSectionErase(uint16_t nad, ZORMemorySectionDesc* section,
                                                                    uint32_t first_page, uint32_t page_count) {
  return Queued(std::make_unique<CZORInterfaceAction_MemSectionErase>(this, nad, section, first_page, page_count));
}

CZORInterfaceAction_MemSectionWrite* CZORInterface::MemSectionWrite(uint16_t nad, ZORMemorySectionDesc* section,
                                                                    const uint8_t* data, uint32_t size,
                                                                    uint32_t first_page, uint32_t page_count) {
  return Queued(
      std::make_unique<CZORInterfaceAction_MemSectionWrite>(this, nad, section, data, size, first_page, page_count));
}

CZORInterfaceAction_MemSectionRead* CZORInterface::MemSectionRead(uint16_t nad, ZORMemorySectionDesc* section,
                                                                  uint32_t first_page, uint32_t page_count) {
  return Queued(std::make_unique<CZORInterfaceAction_MemSectionRead>(this, nad, section, first_page, page_count));
}

CZORInterfaceAction_ConfOptWrite* CZORInterface::ConfOptWrite(uint16_t nad, ZORConfigOptionDesc* option,
                                                              const uint8_t* data, uint32_t size) {
  return Queued(std::make_unique<CZORInterfaceAction_ConfOptWrite>(this, nad, option, data, size));
}

CZORInterfaceAction_ConfOptRead* CZORInterface::ConfOptRead(uint16_t nad, ZORConfigOptionDesc* option) {
  return Queued(std::make_unique<CZORInterfaceAction_ConfOptRead>(this, nad, option));
}

CZORInterfaceAction_RunAA* CZORInterface::RunAA(uint32_t aa_method, uint16_t start_nad, uint16_t end_nad,
                                                const uint8_t* key, uint8_t backend_type, uint8_t aa_sid,
                                                uint8_t aa_method_id) {
  return Queued(std::make_unique<CZORInterfaceAction_RunAA>(this, aa_method, start_nad, end_nad, key, backend_type,
                                                             aa_sid, aa_method_id));
}

// ---- Queue --------------------------------------------------------------------------------------

void CZORInterface::QueueAction(CZORInterfaceAction* action) {
  if (action == nullptr) return;
  {
    COSALock lock(queue_lock_);
    // Queued, running or finished already: a second queue entry would run or free it twice.
    if (action->GetState() != ZOR_AS_CREATED) return;
    if (!thread_running_) {
      // Finished at once as failed, under the lock; the caller still owns it and may release it.
      Finish(action, ZOR_AS_FAILED);
      return;
    }
    queue_.push_back(action);
    try {
      // Progress 0 is set before state 1, so a callback that sees the queued state reads a reset
      // progress.
      action->SetProgress(0.0);
      action->SetState(ZOR_AS_QUEUED);
    } catch (...) {
      // A notification ran out of memory: the action comes out again (still last, since the action
      // thread takes from the queue only under this lock), so one whose queueing threw never runs.
      queue_.pop_back();
      throw;
    }
  }
  // Signalled after the lock is dropped. An action queued while another runs is picked up anyway,
  // since the thread takes the next queued action before it waits again.
  notification_.Set();
}

bool CZORInterface::IsBusy() {
  COSALock lock(queue_lock_);
  // True both while an action runs and while any is queued. The answer can change as soon as the
  // lock is released.
  return current_ != nullptr || !queue_.empty();
}

bool CZORInterface::CancelAllActions() {
  COSALock lock(queue_lock_);
  std::vector<CZORInterfaceAction*> cancelled;
  // Swapping empties queue_ before any notification goes out. The running action, held only in
  // current_, is left to finish.
  cancelled.swap(queue_);
  for (CZORInterfaceAction* action : cancelled) Finish(action, ZOR_AS_CANCELLED);
  return true;
}

bool CZORInterface::ReleaseAction(CZORInterfaceAction* action) {
  if (action == nullptr) return false;
  COSALock lock(queue_lock_);
  // An action whose last notifications are still being delivered (perhaps to the very callback
  // asking for the release) is not the caller's to delete yet.
  if (!action->IsFinished() || action == current_ || action == finishing_) return false;
  delete action;
  return true;
}

void CZORInterface::SetActionCallback(ZORActionCallback callback, void* user) {
  // Taking callback_lock_ makes a change wait for any notification in progress, so none runs with
  // a half-set pair.
  COSALock lock(callback_lock_);
  callback_ = callback;
  callback_user_ = user;
}

void CZORInterface::NotifyActionChanged(CZORInterfaceAction* action) {
  COSALock lock(callback_lock_);
  // Calls made from Finish and QueueAction also hold queue_lock_ while the callback runs.
  if (callback_ != nullptr) callback_(this, action, callback_user_);
}

void CZORInterface::Finish(CZORInterfaceAction* action, int32_t state) {
  // finishing_ marks the action whose final notifications are in flight, so ReleaseAction refuses
  // it. Every shown caller holds queue_lock_ here.
  finishing_ = action;
  try {
    // Progress reaches 1 before the final state is stored, so anyone who sees a finished state
    // also sees full progress.
    action->SetProgress(1.0);
    action->SetState(state);
  } catch (...) {
    // The action may be deleted next (a factory's that could not be queued).
    finishing_ = nullptr;
    throw;
  }
  finishing_ = nullptr;
}

// ---- Action thread ------------------------------------------------------------------------------

void CZORInterface::ActionThreadMain() {
  // Each pass either runs one action or waits for a signal. After an action it loops again without
  // waiting, so a backlog runs back to back.
  while (!stop_.IsSet()) {
    CZORInterfaceAction* action = nullptr;
    {
      COSALock lock(queue_lock_);
      if (current_ == nullptr && !queue_.empty()) {
        current_ = queue_.front();
        queue_.erase(queue_.begin());
        // current_ is set under the same lock hold as the erase, so IsBusy never sees the action
        // in neither place, and first-in, first-out order is kept.
        current_->SetProgress(0.0);
        current_->SetState(ZOR_AS_RUNNING);
      }
      action = current_;
    }
    if (action != nullptr) {
      // Runs without the queue lock, so callers can queue, cancel and ask IsBusy meanwhile.
      // current_ stays set during the run, so ReleaseAction refuses the action.
      const int32_t result = Execute(action);
      COSALock lock(queue_lock_);
      // Finish and clearing current_ happen in one lock hold, so nobody sees the action finished
      // while it is still current.
      Finish(action, result);
      current_ = nullptr;
      continue;
    }
    // WaitAny returns the index of the signalled event. A result of 1 means notification_, and the
    // loop rechecks the queue; 0 for stop, or any other result, ends the thread.
    if (platform::WaitAny({&stop_, &notification_}, platform::kInfinite) != 1) break;
  }
}

int32_t CZORInterface::Execute(CZORInterfaceAction* action) {
  // Dispatch goes by the stored type. dynamic_cast yields null when the object's class does not
  // match that type, and that null is what the handler receives. Types outside 1-11 fail without
  // running.
  switch (action->GetType()) {
    case ZOR_AT_ENTER_ZOR:
      return ExecuteEnter(dynamic_cast<CZORInterfaceAction_EnterZOR*>(action));
    case ZOR_AT_CLOSE_ZOR:
      return ExecuteCloseZOR(dynamic_cast<CZORInterfaceAction_CloseZOR*>(action));
    case ZOR_AT_SET_BAUDRATE:
      return ExecuteSetBaudrate(dynamic_cast<CZORInterfaceAction_SetBaudrate*>(action));
    case ZOR_AT_MEM_SECTION_BULK_ERASE:
      return ExecuteMemSectionBulkErase(dynamic_cast<CZORInterfaceAction_MemSectionBulkErase*>(action));
    case ZOR_AT_MEM_SECTION_ERASE:
      return ExecuteMemSectionErase(dynamic_cast<CZORInterfaceAction_MemSectionErase*>(action));
    case ZOR_AT_MEM_SECTION_WRITE:
      return ExecuteMemSectionWrite(dynamic_cast<CZORInterfaceAction_MemSectionWrite*>(action));
    case ZOR_AT_MEM_SECTION_READ:
      return ExecuteMemSectionRead(dynamic_cast<CZORInterfaceAction_MemSectionRead*>(action));
    case ZOR_AT_CONF_OPT_WRITE:
      return ExecuteConfOptWrite(dynamic_cast<CZORInterfaceAction_ConfOptWrite*>(action));
    case ZOR_AT_CONF_OPT_READ:
      return ExecuteConfOptRead(dynamic_cast<CZORInterfaceAction_ConfOptRead*>(action));
    case ZOR_AT_RE_ENTER_ZOR:
      return ExecuteReEnterZOR(dynamic_cast<CZORInterfaceAction_ReEnterZOR*>(action));
    case ZOR_AT_RUN_AA:
      return ExecuteRunAA(dynamic_cast<CZORInterfaceAction_RunAA*>(action));
    default:
      return ZOR_AS_FAILED;
  }
}

// ---- Found devices ------------------------------------------------------------------------------

bool CZORInterface::IsInZORMode(uint16_t nad) const { return zor_mode_nads_.count(nad) != 0; }

ZORDevice* CZORInterface::GetDevice(uint16_t nad) const {
  // Returns nullptr for a NAD that was never registered or has been cleared.
  const auto it = devices_.find(nad);
  return it == devices_.end() ? nullptr : it->second;
}

CZORDeviceInfo* CZORInterface::GetDeviceInfo(uint16_t nad) const {
  ZORDevice* device = GetDevice(nad);
  return device == nullptr ? nullptr : device->GetDeviceInfo();
}

void CZORInterface::ClearDevices() {
  // Both found-NAD markers go back to the same start value before the table is emptied.
  firstFoundNad = 0xFFFF;
  lastFoundNad = 0xFFFF;
  // The interface owns every registered device and deletes each one here.
  for (auto& [nad, device] : devices_) delete device;
  devices_.clear();
  zor_mode_nads_.clear();
}

void CZORInterface::RegisterDevice(uint16_t nad, ZORDevice* device) {
  // A new NAD stores the device. If the NAD already holds another device, the old one is deleted
  // and replaced. Registering the same pointer again changes nothing, so a stored device is never
  // freed by its own re-registration. The NAD is marked as in ZOR mode in every case.
  auto [it, inserted] = devices_.emplace(nad, device);
  if (!inserted && it->second != device) {
    delete it->second;
    it->second = device;
  }
  zor_mode_nads_.insert(nad);
}

ZORDevice* CZORInterface::MakeGenericDevice(CZORDeviceInfo* info, uint16_t nad) {
  // The device is returned unregistered; nothing here frees it until RegisterDevice stores it.
  auto* device = new ZORDevice(info, 0, 0, 0, 0);
  device->backend_v2 = backend_v2_.get();
  // A null first-generation slot leaves the device's member for that generation null.
  ZORBindFirstGenerationBackend(*device, ZOR_BACKEND_V1, backend_v1_.get());
  ZORBindFirstGenerationBackend(*device, ZOR_BACKEND_V1_1, backend_v1_1_.get());
  device->zor_interface = this;
  device->found_devices = this;
  device->nad = nad;
  return device;
}

bool CZORInterface::BackendsPresent() const {
  // V2 must exist. A first-generation slot may be null only when that generation is not built in,
  // which the shown ZORFirstGenerationBuiltIn reports for both.
  return backend_v2_ != nullptr && (backend_v1_ != nullptr || !ZORFirstGenerationBuiltIn(ZOR_BACKEND_V1)) &&
         (backend_v1_1_ != nullptr || !ZORFirstGenerationBuiltIn(ZOR_BACKEND_V1_1));
}
