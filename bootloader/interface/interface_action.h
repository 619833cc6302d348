// The queued actions of the bootloader interface: one class per action type, each a root progress
// indicator whose changes the interface passes to its action callback.
//
// Ownership: the caller owns an action from the moment a factory of CZORInterface returns it and
// deletes it with CZORInterface::ReleaseAction once it has finished; the interface only refers to
// it while it is queued or running. Section and option descriptors and the key bytes are borrowed
// and must outlive the action.
//
// Threads: the state is one atomic word, written by the interface (release) and read by anyone
// (acquire); a caller that sees a finished state also sees everything the action thread wrote
// before (device table, read buffers). Everything else is written by the action thread while the
// action runs and read by the caller once it has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_types.h"

class CZORInterface;
struct ZORConfigOptionDesc;
struct ZORMemorySectionDesc;

enum ZORActionType : int32_t {
  ZOR_AT_ENTER_ZOR = 1,
  ZOR_AT_CLOSE_ZOR = 2,
  ZOR_AT_SET_BAUDRATE = 3,
  ZOR_AT_MEM_SECTION_BULK_ERASE = 4,
  ZOR_AT_MEM_SECTION_ERASE = 5,
  ZOR_AT_MEM_SECTION_WRITE = 6,
  ZOR_AT_MEM_SECTION_READ = 7,
  ZOR_AT_CONF_OPT_WRITE = 8,
  ZOR_AT_CONF_OPT_READ = 9,
  ZOR_AT_RE_ENTER_ZOR = 10,
  ZOR_AT_RUN_AA = 11,
};

// 3, 4 and 5 are the finished states.
enum ZORActionState : int32_t {
  ZOR_AS_CREATED = 0,
  ZOR_AS_QUEUED = 1,
  ZOR_AS_RUNNING = 2,
  ZOR_AS_SUCCEEDED = 3,
  ZOR_AS_FAILED = 4,
  ZOR_AS_CANCELLED = 5,
};

// Methods 1-3 use the V1 backend, 5-7 the V1.1 backend, 4 the V2 backend.
enum ZOREnterMethod : int32_t {
  ZOR_EM_V1 = 1,
  ZOR_EM_V1_REENT = 2,
  ZOR_EM_V1_SINGLE = 3,
  ZOR_EM_V2 = 4,
  ZOR_EM_V1_1 = 5,
  ZOR_EM_V1_1_REENT = 6,
  ZOR_EM_V1_1_SINGLE = 7,
};

// The application's name of a method ("V1", "V1_REENT", ... "V1.1_SINGLE"), null outside 1-7.
const char* ZOREnterMethodName(int32_t method);

// The only auto-addressing method: slave node position detection.
inline constexpr uint32_t kZORAutoAddressingSnpd = 1;

inline bool ZORActionStateIsFinal(int32_t state) {
  return state == ZOR_AS_SUCCEEDED || state == ZOR_AS_FAILED || state == ZOR_AS_CANCELLED;
}

class CZORInterfaceAction : private CZORProgressIndicator {
 public:
  // A created action (state 0, own progress 1). The type is taken as given: an action whose class
  // does not match its type fails when it runs.
  CZORInterfaceAction(CZORInterface* owner, int32_t type, const std::string& display_name);
  ~CZORInterfaceAction() override;

  CZORInterface* GetOwner() const { return owner_; }
  int32_t GetType() const { return type_; }
  const std::string& GetDisplayName() const { return display_name_; }
  int32_t GetState() const { return state_.load(std::memory_order_acquire); }
  bool IsFinished() const { return ZORActionStateIsFinal(GetState()); }
  double GetTotalProgress() const { return CZORProgressIndicator::GetTotalProgress(); }
  // The indicator behaviour code hangs its own progress below while the action runs.
  CZORProgressIndicator* GetProgressParent() { return this; }

 private:
  friend class CZORInterface;

  // Stores the state and notifies.
  void SetState(int32_t state);
  // Tells the owner first, then the base (which forwards to a parent; an action has none).
  void ProgressChanged() override;

  CZORInterface* const owner_;
  const int32_t type_;
  const std::string display_name_;
  std::atomic<int32_t> state_{ZOR_AS_CREATED};
};

class CZORInterfaceAction_EnterZOR : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_EnterZOR(CZORInterface* owner, int32_t method, uint32_t count, uint16_t start, uint16_t end,
                               bool stop_at_first_device, bool force_broadcast_device, const std::string& forced_type,
                               bool skip_power_pulse);

  int32_t enter_method;
  uint16_t start_nad;
  uint16_t end_nad;
  bool stop_at_first;
  bool force_broadcast;
  uint32_t enter_count;
  std::string forced_device_type;  // empty: scan
  bool no_power_pulse;
};

class CZORInterfaceAction_CloseZOR : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_CloseZOR(CZORInterface* owner, int32_t method);

  int32_t enter_method;
};

class CZORInterfaceAction_SetBaudrate : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_SetBaudrate(CZORInterface* owner, int32_t rate);

  int32_t baudrate;
};

class CZORInterfaceAction_MemSectionBulkErase : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_MemSectionBulkErase(CZORInterface* owner, uint16_t device_nad, ZORMemorySectionDesc* memory);

  uint16_t nad;
  ZORMemorySectionDesc* section;  // borrowed
};

class CZORInterfaceAction_MemSectionErase : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_MemSectionErase(CZORInterface* owner, uint16_t device_nad, ZORMemorySectionDesc* memory,
                                      uint32_t first, uint32_t count);

  uint16_t nad;
  ZORMemorySectionDesc* section;
  uint32_t first_page;
  uint32_t page_count;
};

// Data: a copy of the caller's bytes when both pointer and size are non-zero, else none (size 0).
class CZORInterfaceAction_MemSectionWrite : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_MemSectionWrite(CZORInterface* owner, uint16_t device_nad, ZORMemorySectionDesc* memory,
                                      const uint8_t* bytes, uint32_t size, uint32_t first, uint32_t count);

  uint16_t nad;
  ZORMemorySectionDesc* section;
  uint32_t first_page;
  uint32_t page_count;
  std::unique_ptr<uint8_t[]> data;
  uint32_t data_size = 0;
};

// Buffer: page count x the section's read page size bytes of its fill byte. A size that does not
// fit 32 bits or cannot be allocated leaves the action without a buffer (size 0); the executor
// then refuses it.
class CZORInterfaceAction_MemSectionRead : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_MemSectionRead(CZORInterface* owner, uint16_t device_nad, ZORMemorySectionDesc* memory,
                                     uint32_t first, uint32_t count);

  uint16_t nad;
  ZORMemorySectionDesc* section;
  uint32_t first_page;
  uint32_t page_count;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t buffer_size = 0;
};

class CZORInterfaceAction_ConfOptWrite : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_ConfOptWrite(CZORInterface* owner, uint16_t device_nad, ZORConfigOptionDesc* config_option,
                                   const uint8_t* bytes, uint32_t size);

  uint16_t nad;
  ZORConfigOptionDesc* option;  // borrowed
  std::unique_ptr<uint8_t[]> data;
  uint32_t data_size = 0;
};

// Buffer: the option's size in zero bytes (none for a null option or size 0).
class CZORInterfaceAction_ConfOptRead : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_ConfOptRead(CZORInterface* owner, uint16_t device_nad, ZORConfigOptionDesc* config_option);

  uint16_t nad;
  ZORConfigOptionDesc* option;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t buffer_size = 0;
};

class CZORInterfaceAction_ReEnterZOR : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_ReEnterZOR(CZORInterface* owner, int32_t method, uint32_t count, bool skip_power_pulse);

  int32_t enter_method;
  uint32_t enter_count;
  bool no_power_pulse;
};

class CZORInterfaceAction_RunAA : public CZORInterfaceAction {
 public:
  CZORInterfaceAction_RunAA(CZORInterface* owner, uint32_t method, uint16_t start, uint16_t end,
                            const uint8_t* key_bytes, uint8_t backend, uint8_t service_id, uint8_t method_id);

  uint32_t aa_method;
  uint16_t start_nad;
  uint16_t end_nad;
  uint8_t aa_sid;
  uint8_t aa_method_id;
  const uint8_t* key;  // 8 bytes, borrowed, may be null
  uint8_t backend_type;
};
