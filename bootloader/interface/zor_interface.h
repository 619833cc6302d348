// The bootloader interface: what a flash program drives. Created on an open LIN transport, it owns
// the protocol backends and the table of devices the last enter scan found, and runs every bus
// operation as a queued action on its own action thread, one at a time, in queue order.
//
// Threads and locks:
// - The caller's thread uses the factories, the queue operations, the found-device queries and
//   ReleaseAction; the action thread runs the executors and every backend operation.
// - The device table, the bootloader-mode set and the first and last found NAD are written only by
//   the action thread while an action runs; the caller reads them once the action it waited for has
//   finished (the action's state is stored with release order, see interface_action.h).
// - queue_lock_ guards the queue and the current action; callback_lock_ guards the callback pair
//   and is held while the callback runs. Order: queue lock before callback lock. Notifications of
//   queueing, starting and finishing an action run with the queue lock held, those from inside an
//   executor with the callback lock only; so the callback must not wait for the other thread.
//
// Protocol families: each enter method belongs to one family (V1, V1.1, V2) whose backend answers
// the scan through CZORScanBackend. The first-generation backends sit in backend_v1_ and
// backend_v1_1_ and are reached through interface_family.h; a slot left empty ends its methods in
// state 4 without a report, like a backend that could not be made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bootloader/core/zor_device.h"
#include "bootloader/interface/interface_action.h"
#include "foundation/reporter.h"
#include "platform/event.h"
#include "platform/thread.h"

class CLINTransport;
class CZORBackendV2;
class CZORDeviceInfo;
class CZORScanBackend;
class ZORDevice;

using ZORActionCallback = void (*)(CZORInterface* zor_interface, CZORInterfaceAction* action, void* user);

// 0x0101004D: major 1, minor 1, build 77.
uint32_t GetZORLibVersionNumber();
// "v1.1.77", or with full the library banner "ZORLib v1.1.77". The text lives as long as the program.
const char* GetZORLibVersionString(bool full);

class CZORInterface : private COSAReporter, public CZORFoundDevices {
 public:
  // The transport must be open and outlive the interface. Reports go to the tag "ZORIF" under the
  // parent. A thread that cannot be started is reported; the interface then runs nothing and every
  // queued action ends in state 4.
  CZORInterface(CLINTransport* transport, COSAReporter* parent);
  // Stops the action thread (a running action is cut short and ends in state 4), cancels what is
  // still queued (state 5), then deletes the found devices and the backends. The caller still
  // releases its actions afterwards.
  ~CZORInterface() override;
  CZORInterface(const CZORInterface&) = delete;
  CZORInterface& operator=(const CZORInterface&) = delete;

  // ---- Factories: each action is created, queued and returned; the caller owns it ------------
  CZORInterfaceAction_EnterZOR* EnterZOR(int32_t enter_method, uint32_t enter_count, uint16_t start_nad,
                                         uint16_t end_nad, bool stop_at_first, bool force_broadcast,
                                         const std::string& forced_device_type, bool no_power_pulse);
  CZORInterfaceAction_ReEnterZOR* ReEnterZOR(int32_t enter_method, uint32_t enter_count, bool no_power_pulse);
  CZORInterfaceAction_CloseZOR* CloseZOR(int32_t enter_method);
  CZORInterfaceAction_SetBaudrate* SetBaudrate(int32_t baudrate);
  CZORInterfaceAction_MemSectionBulkErase* MemSectionBulkErase(uint16_t nad, ZORMemorySectionDesc* section);
  CZORInterfaceAction_MemSectionErase* MemSectionErase(uint16_t nad, ZORMemorySectionDesc* section,
                                                       uint32_t first_page, uint32_t page_count);
  CZORInterfaceAction_MemSectionWrite* MemSectionWrite(uint16_t nad, ZORMemorySectionDesc* section,
                                                       const uint8_t* data, uint32_t size, uint32_t first_page,
                                                       uint32_t page_count);
  CZORInterfaceAction_MemSectionRead* MemSectionRead(uint16_t nad, ZORMemorySectionDesc* section,
                                                     uint32_t first_page, uint32_t page_count);
  CZORInterfaceAction_ConfOptWrite* ConfOptWrite(uint16_t nad, ZORConfigOptionDesc* option, const uint8_t* data,
                                                 uint32_t size);
  CZORInterfaceAction_ConfOptRead* ConfOptRead(uint16_t nad, ZORConfigOptionDesc* option);
  CZORInterfaceAction_RunAA* RunAA(uint32_t aa_method, uint16_t start_nad, uint16_t end_nad, const uint8_t* key,
                                   uint8_t backend_type, uint8_t aa_sid, uint8_t aa_method_id);

  // ---- Queue ---------------------------------------------------------------------------------
  // Queues a created action (state 0 -> 1, notified twice); null and an action queued before are
  // ignored. Without an action thread the action ends in state 4 at once. When it throws (out of
  // memory, also in the callback) the action is not queued.
  void QueueAction(CZORInterfaceAction* action);
  bool IsBusy();
  // Cancels every queued action in queue order (state 5); a running action runs to its end.
  bool CancelAllActions();
  // Deletes a finished action and returns true; false for null or an action not finished yet.
  bool ReleaseAction(CZORInterfaceAction* action);
  void SetActionCallback(ZORActionCallback callback, void* user);
  void NotifyActionChanged(CZORInterfaceAction* action);

  // ---- Found devices (read between actions) -------------------------------------------------
  bool IsInZORMode(uint16_t nad) const;
  ZORDevice* GetDevice(uint16_t nad) const override;
  uint16_t GetFirstFoundNad() const override { return firstFoundNad; }
  uint16_t GetLastFoundNad() const override { return lastFoundNad; }
  CZORDeviceInfo* GetDeviceInfo(uint16_t nad) const;
  // Deletes every found device and empties the table and the bootloader-mode set; the first and
  // last found NAD become 0xFFFF.
  void ClearDevices();
  const std::map<uint16_t, ZORDevice*>& GetDevices() const { return devices_; }

  uint16_t firstFoundNad = 0xFFFF;
  uint16_t lastFoundNad = 0xFFFF;

  CLINTransport* GetTransport() const { return transport_; }
  CZORBackendV2* GetBackendV2() const { return backend_v2_.get(); }

 private:
  // A factory's action, queued; one whose queueing throws is deleted, so nothing holds it.
  template <typename Action>
  Action* Queued(std::unique_ptr<Action> action);
  void ActionThreadMain();
  int32_t Execute(CZORInterfaceAction* action);
  // Ends an action under the queue lock: progress 1, the state, a notification.
  void Finish(CZORInterfaceAction* action, int32_t state);

  // Enter, re-enter and close (enter_scan.cpp).
  int32_t ExecuteEnter(CZORInterfaceAction_EnterZOR* action);
  int32_t ExecuteReEnterZOR(CZORInterfaceAction_ReEnterZOR* action);
  int32_t ExecuteCloseZOR(CZORInterfaceAction_CloseZOR* action);
  // The other executors (executors.cpp).
  int32_t ExecuteSetBaudrate(CZORInterfaceAction_SetBaudrate* action);
  int32_t ExecuteMemSectionBulkErase(CZORInterfaceAction_MemSectionBulkErase* action);
  int32_t ExecuteMemSectionErase(CZORInterfaceAction_MemSectionErase* action);
  int32_t ExecuteMemSectionWrite(CZORInterfaceAction_MemSectionWrite* action);
  int32_t ExecuteMemSectionRead(CZORInterfaceAction_MemSectionRead* action);
  int32_t ExecuteConfOptWrite(CZORInterfaceAction_ConfOptWrite* action);
  int32_t ExecuteConfOptRead(CZORInterfaceAction_ConfOptRead* action);
  int32_t ExecuteRunAA(CZORInterfaceAction_RunAA* action);

  // The backend that answers the scan for a protocol generation (null when it is missing).
  CZORScanBackend* ScanBackend(uint8_t backend_type) const;
  // Every backend this library builds exists.
  bool BackendsPresent() const;
  // A device made from a description for the forced and the broadcast device: IDs 0, all backends.
  ZORDevice* MakeGenericDevice(CZORDeviceInfo* info, uint16_t nad);
  // Takes ownership; replaces (and deletes) a device registered at the NAD before; puts the NAD
  // into the bootloader-mode set.
  void RegisterDevice(uint16_t nad, ZORDevice* device);
  void AddBroadcastDevice(uint16_t start_nad, uint16_t end_nad, bool force_broadcast);
  bool StopRequested() const { return stop_.IsSet(); }
  // Reports an error with the code and gives state 4.
  int32_t Refuse(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The device's "Key" parameter as 8 bytes, or false after the close action's report.
  bool DeviceKey(const ZORDevice& device, uint8_t key[8]);
  // Common checks 6-9 of the memory and option executors; the device's section/option clone
  // lookup is left to the caller.
  ZORDevice* CheckedDevice(uint16_t nad);
  bool SyncDevice(ZORDevice& device, CZORInterfaceAction* action);

  CLINTransport* const transport_;
  // First-generation backends (CZORBackend, CZORBackendV1_1), made by interface_family.cpp.
  std::unique_ptr<CZORScanBackend> backend_v1_;
  std::unique_ptr<CZORScanBackend> backend_v1_1_;
  std::unique_ptr<CZORBackendV2> backend_v2_;

  COSACriticalSection callback_lock_;
  ZORActionCallback callback_ = nullptr;
  void* callback_user_ = nullptr;

  std::map<uint16_t, ZORDevice*> devices_;  // owned
  std::set<uint16_t> zor_mode_nads_;

  COSACriticalSection queue_lock_;
  std::vector<CZORInterfaceAction*> queue_;  // not owned
  CZORInterfaceAction* current_ = nullptr;
  // The action whose final notifications Finish is delivering; not releasable until they are done.
  CZORInterfaceAction* finishing_ = nullptr;

  platform::Event stop_{platform::Event::Mode::kManualReset};
  platform::Event notification_{platform::Event::Mode::kAutoReset};
  platform::Thread thread_;
  bool thread_running_ = false;
};
