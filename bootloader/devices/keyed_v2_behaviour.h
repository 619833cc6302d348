// Behaviour of the V2 device types that guard their memory with a device key and memory passwords
// (the 32-bit flash family and the funclet family). A type is one constants table
// (ZORKeyedTypeConstants) and one role per section kind (ZORKeyedSectionRole); the few behaviour
// classes here read them, and each named class is a thin subclass that binds its tables.
//
// Every operation opens with the device key (SET KEY, from the "Key" parameter, read afresh) and,
// where its section or option is protected, a memory-password block (SET MEMORY PASSWORDS, from a
// hidden password parameter). Addresses are section-relative. Ranges are computed in 64 bits and a
// range that does not fit the request's fields is refused before any bus traffic.
//
// The operations report nothing themselves: the V2 backend reports failed requests and the
// interface's executors the failed action; every failure is a false. They run on the interface's
// action thread only and keep no state between calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_key.h"
#include "bootloader/core/internal_info.h"

class CZORBackendV2;
class CZORDeviceInfo;
struct ZORConfigLayout;
struct ZORConfigOptionDesc;
struct ZORMemorySectionDesc;

inline constexpr uint32_t kZORNoOption = 0xFFFFFFFF;

// Name of the time a called procedure is given before its answer is read.
inline constexpr const char kZORCallProcTimeParameter[] = "CallProcProcessTime";

// A record read by its own request: [0xFB, tag, record] of `length` bytes in all.
struct ZORKeyedRecord {
  uint8_t tag = 0;
  uint32_t length = 0;
};

// What a field option of the CONFIG block exchanges.
enum class ZORKeyedConfigField : uint8_t {
  kWhole,
  kAccessFlags,
  kTimeWindow,
  kEnSoftReset,
  kSerial,
  kKey,
  kLock,
  kNAD,
  kSNPDPreselectionThreshold,
  kSNPDSelectionThreshold,
};

struct ZORKeyedConfigOption {
  uint32_t option_id;
  ZORKeyedConfigField field;
};

// The record class that holds a type's CONFIG block.
enum class ZORKeyedConfigRecord : uint8_t { kW48087, kK30625A, kW49132A, kW46719 };

// A procedure-call option: its id and type code, and the memory id and address width it calls with.
struct ZORKeyedCallProc {
  uint32_t option_id = kZORNoOption;
  int32_t type_code = 0;
  uint8_t section_id = 0;
  bool address_32 = false;
};

// Per-type constants: one table per device type.
struct ZORKeyedTypeConstants {
  uint32_t read_chunk = 0;                      // largest MEMORY READ
  uint32_t write_chunk = 0;                     // largest MEMORY WRITE
  uint64_t write_response_delay = 0;            // us, dedicated MEMORY WRITE
  uint64_t broadcast_write_response_delay = 0;  // us, broadcast MEMORY WRITE
  uint64_t erase_time_per_page = 0;             // us per erase page
  uint64_t data_step_delay = 10;                // us between the frames of MEMORY READ and WRITE
  uint64_t check_response_delay = 10000;        // us, MEMORY CHECK of the verification
  // Option ids of the type (kZORNoOption: the type lacks it).
  uint32_t bootloader_info_id = 0;
  uint32_t set_key_id = kZORNoOption;
  uint32_t set_current_speed_id = kZORNoOption;
  uint32_t set_mem_passwords_id = kZORNoOption;
  uint32_t static_config_id = kZORNoOption;
  uint32_t effective_flags_id = kZORNoOption;
  uint32_t device_address_id = kZORNoOption;
  std::span<const ZORKeyedCallProc> call_procs = {};
  uint32_t funclet_buffer_id = kZORNoOption;
  ZORKeyedRecord bootloader_info = {};
  ZORKeyedRecord static_config = {};
  ZORKeyedRecord effective_flags = {};
  ZORKeyedRecord device_address = {};
  ZORKeyedRecord funclet_buffer = {};
  const ZORConfigLayout* config_layout = nullptr;  // tag and block size of READ CONF / SET CONF
  ZORKeyedConfigRecord config_record = ZORKeyedConfigRecord::kW48087;
  std::span<const ZORKeyedConfigOption> config_options = {};
  uint64_t set_config_response_delay = 80000;
  uint64_t set_device_address_response_delay = 1000;
};

// One kind of section of a type.
struct ZORKeyedSectionRole {
  std::span<const uint32_t> section_ids;     // ids the class serves
  const char* no_check_parameter = nullptr;  // true: no verification
  const char* polling_parameter = nullptr;   // true: write mode 2 (dedicated only)
  const char* password_parameter = nullptr;  // block sent before erase and write; null: none
  bool erases = false;                       // ErasePage(s); otherwise the base's refusal
  // Times of the section where they are its own (0: the type's). A non-zero write_delay_per_page
  // makes each MEMORY WRITE wait (n / write page size + 1) x it, for n data bytes.
  uint64_t erase_time_per_page = 0;
  uint64_t write_response_delay = 0;
  uint64_t write_delay_per_page = 0;
};

// ---- Steps shared by every operation --------------------------------------------------------

// ParseDeviceKey and ParseMemoryPasswords: bootloader/core/device_key.h.
// SET KEY with the parsed key; false without a request when the key does not parse.
bool SendDeviceKey(ZORDevice* device, uint16_t nad, int32_t no_response);
// SET MEMORY PASSWORDS [0xBB, 0x04, 0x02, block], answered (or slept) 1 ms later.
bool SendMemoryPasswords(ZORDevice* device, uint16_t nad, const ZORMemPasswordBlock& block, int32_t no_response);

// The device's 16-bit check answer over [address, address + length) against the section's check of
// data[0 .. data_length). An empty NAD list asks `nad`; otherwise every listed NAD but 0x7F in
// order, each of which must be a found device of `device`'s interface. The key of `device` is sent
// to each before its MEMORY CHECK. The first failure or mismatch ends it false.
bool VerifySectionChecksum(CZORBackendV2* backend, ZORDevice* device, const ZORMemorySectionDesc* section, uint16_t nad,
                           const std::vector<uint16_t>& nad_list, uint32_t address, uint32_t length,
                           const uint8_t* data, uint32_t data_length, uint64_t response_delay);

// ---- Behaviour classes ----------------------------------------------------------------------

// SetBaudrate of a dedicated type: SET KEY, then SET CURRENT SPEED answered at the old rate.
class CZORKeyedDeviceInfo : public CZORInternalDeviceInfo, public CZORIDInfo_BaudrateMapV2 {
 public:
  CZORKeyedDeviceInfo(CZORDeviceInfo* info, std::span<const ZORBaudrateMapEntry> map, bool broadcast);
  bool SetBaudrate(CZORInterfaceAction* action, int32_t baud_value) override;

 private:
  bool broadcast_;
};

// Erase, read and write of one section of one device.
class CZORKeyedSectionInfo : public CZORInternalMemorySectionInfo {
 public:
  CZORKeyedSectionInfo(CZORDeviceInfo* info, uint32_t id, const ZORKeyedTypeConstants& type,
                       const ZORKeyedSectionRole& role)
      : CZORInternalMemorySectionInfo(info, id), type_(&type), role_(&role) {}

  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool ErasePages(uint32_t first_page, uint32_t page_count, CZORProgressIndicator* progress) override;
  bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination, uint32_t destination_size,
                 CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;

  const ZORKeyedTypeConstants& TypeConstants() const { return *type_; }
  const ZORKeyedSectionRole& Role() const { return *role_; }

 protected:
  const ZORKeyedTypeConstants* type_;
  const ZORKeyedSectionRole* role_;
};

// Erase and write of one section on every device at once through NAD 0x7F, then a check of each
// found device. Reads keep the base's refusal.
class CZORKeyedBroadcastSectionInfo : public CZORInternalMemorySectionInfo {
 public:
  CZORKeyedBroadcastSectionInfo(CZORDeviceInfo* info, uint32_t id, const ZORKeyedTypeConstants& type,
                                const ZORKeyedSectionRole& role)
      : CZORInternalMemorySectionInfo(info, id), type_(&type), role_(&role) {}

  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool ErasePages(uint32_t first_page, uint32_t page_count, CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;

  const ZORKeyedTypeConstants& TypeConstants() const { return *type_; }
  const ZORKeyedSectionRole& Role() const { return *role_; }

 protected:
  // Reads the check switch, key and passwords, then unlocks every device behind 0x7F (SET KEY,
  // passwords) without answers. kRefused: nothing was sent; kFailed: a request failed.
  enum class Unlock { kOpen, kRefused, kFailed };
  Unlock UnlockBroadcast(bool* no_check);

  const ZORKeyedTypeConstants* type_;
  const ZORKeyedSectionRole* role_;
};

// The option behaviours. Each holds its type's constants; the option id selects what it does.
class CZORKeyedOptionInfo : public CZORInternalConfigOptionInfo {
 public:
  CZORKeyedOptionInfo(CZORDeviceInfo* info, uint32_t id, const ZORKeyedTypeConstants& type)
      : CZORInternalConfigOptionInfo(info, id), type_(&type) {}

 protected:
  // Device with V2 backend, descriptor of the option id, size equal to the descriptor's.
  const ZORConfigOptionDesc* Entry(uint32_t size) const;
  // Entry, then a parameter set and the device key sent.
  const ZORConfigOptionDesc* KeyedEntry(uint32_t size);

  const ZORKeyedTypeConstants* type_;
};

// "BOOTLOADER_INFO", "STATIC_CONFIG", "READ_EFFECTIVE_ACCESS_FLAGS" and "GET_FUNCLET_BUFFER_INFO":
// read-only records.
class CZORKeyedRecordOptionInfo : public CZORKeyedOptionInfo {
 public:
  using CZORKeyedOptionInfo::CZORKeyedOptionInfo;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

// "CONFIG" and its fields: read, and read-modify-write.
class CZORKeyedConfigOptionInfo : public CZORKeyedOptionInfo {
 public:
  using CZORKeyedOptionInfo::CZORKeyedOptionInfo;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;

 private:
  bool ReadBlock(std::vector<uint8_t>& block);
};

// "DEVICE_ADDRESS".
class CZORKeyedDeviceAddressOptionInfo : public CZORKeyedOptionInfo {
 public:
  using CZORKeyedOptionInfo::CZORKeyedOptionInfo;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

// "SET_KEY", "SET_CURRENT_SPEED", "SET_MEM_PASSWORDS" (write-only).
class CZORKeyedCommandOptionInfo : public CZORKeyedOptionInfo {
 public:
  using CZORKeyedOptionInfo::CZORKeyedOptionInfo;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

// Broadcast "SET_MEM_PASSWORDS": key and block to 0x7F without answers.
class CZORKeyedBroadcastPasswordsOptionInfo : public CZORKeyedOptionInfo {
 public:
  using CZORKeyedOptionInfo::CZORKeyedOptionInfo;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

// The procedure-call options of the type's table (write-only).
class CZORKeyedCallProcOptionInfo : public CZORKeyedOptionInfo {
 public:
  using CZORKeyedOptionInfo::CZORKeyedOptionInfo;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

// A named class bound to its tables:
//   ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48087A_FLASH, CZORKeyedSectionInfo, kW48087A, kFlashRole)
// gives a final class with the (owner, id) constructor and its own Clone.
#define ZOR_KEYED_CLASS(Name, Base, ...)                                                         \
  class Name final : public ZORCloneable<Name, Base> {                                           \
   public:                                                                                       \
    Name(CZORDeviceInfo* info, uint32_t id) : ZORCloneable<Name, Base>(info, id, __VA_ARGS__) {} \
  }

// The named description, parameter-set and device-info classes of one keyed type `T` and its
// broadcast partner; `map` and `broadcast_map` are their baud maps.
#define ZOR_KEYED_TYPE_CLASSES(T, map, broadcast_map)                                                   \
  class CZORDeviceInfo_##T final : public CZORDedicatedDeviceInfo {                                    \
   public:                                                                                              \
    explicit CZORDeviceInfo_##T(CZORDeviceInfo* broadcast);                                            \
  };                                                                                                    \
  class CZORDeviceInfo_##T##_Broadcast final : public CZORDeviceInfo {                                 \
   public:                                                                                              \
    CZORDeviceInfo_##T##_Broadcast();                                                                   \
  };                                                                                                    \
  class CZORParameterSet_##T final : public CZORParameterSet {                                         \
   public:                                                                                              \
    CZORParameterSet_##T();                                                                             \
  };                                                                                                    \
  class CZORParameterSet_##T##_Broadcast final : public CZORParameterSet {                             \
   public:                                                                                              \
    CZORParameterSet_##T##_Broadcast();                                                                 \
  };                                                                                                    \
  class CZORInternalDeviceInfo_##T final                                                               \
      : public ZORCloneable<CZORInternalDeviceInfo_##T, CZORKeyedDeviceInfo> {                         \
   public:                                                                                              \
    explicit CZORInternalDeviceInfo_##T(CZORDeviceInfo* info) : ZORCloneable(info, map, false) {}      \
  };                                                                                                    \
  class CZORInternalDeviceInfo_##T##_Broadcast final                                                   \
      : public ZORCloneable<CZORInternalDeviceInfo_##T##_Broadcast, CZORKeyedDeviceInfo> {             \
   public:                                                                                              \
    explicit CZORInternalDeviceInfo_##T##_Broadcast(CZORDeviceInfo* info)                              \
        : ZORCloneable(info, broadcast_map, true) {}                                                    \
  }
