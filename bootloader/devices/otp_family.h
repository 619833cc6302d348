// The OTP and EEPROM family of V2 devices: K467.17A, K467.17B, W306.15A, W306.15B and K474.93A
// (class form W47493A), with broadcast partners for K467.17A, K467.17B and K474.93A.
//
// One design in two variants. K: OTP at id 0, a RAM window, a 13-byte CONFIG block, the
// application-information options and a 16-bit CALL PROC. W: OTP at id 0x40, a FLAT view of the
// CPU space, a 25-byte CONFIG block with the device key, a 32-bit CALL PROC and an EEPROM that
// cannot be erased. Each type is const data (ZORDeviceTypeSpec in otp_family.cpp) plus one row of
// per-type constants (ZOROtpTypeConstants) that the behaviour classes below read; each
// named class is an alias of those classes bound to a type's row.
//
// The behaviour objects report nothing: the V2 backend reports its failed requests and the
// interface's executor the failed action. Every operation reads its parameters and the device key
// afresh, sends SET KEY before its first request and runs on the interface's action thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bootloader/core/device_info.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"

enum class ZOROtpDesign : uint8_t { kK, kW };

// What differs between the five types, beyond their description tables.
struct ZOROtpTypeConstants {
  ZOROtpDesign design = ZOROtpDesign::kK;
  uint32_t otp_id = 0;         // id the OTP classes accept
  uint32_t third_id = 0x80;    // RAM (K) or FLAT (W)
  bool eeprom_erasable = true;
  // CONFIG block: READ CONF / SET CONF record tag, READ CONF reply length, SET CONF response delay.
  uint8_t config_tag = 2;
  size_t config_reply_length = 15;
  uint64_t set_config_delay = 80000;
  // Static configuration: record tag and bytes delivered (the reply is two longer).
  uint8_t static_config_tag = 2;
  size_t static_config_size = 46;
  uint8_t access_flags_tag = 2;  // READ EFFECTIVE ACCESS FLAGS
  // Option ids of the classes that check theirs.
  uint32_t static_config_id = 8;
  uint32_t bootloader_info_id = 9;
  uint32_t effective_access_flags_id = 13;
  uint32_t call_proc_id = 12;
  // CALL PROC: descriptor size and type code it needs, memory id, address width.
  int32_t call_proc_size = 2;
  int32_t call_proc_type = 24;
  uint8_t call_proc_section = 0;
  bool call_proc_wide = false;
};

extern const ZOROtpTypeConstants kZOROtpK46717A;
extern const ZOROtpTypeConstants kZOROtpK46717B;
extern const ZOROtpTypeConstants kZOROtpW30615A;
extern const ZOROtpTypeConstants kZOROtpW30615B;
extern const ZOROtpTypeConstants kZOROtpW47493A;

// The type's constants row for a description of this family (dedicated or broadcast); null for
// any other description. The simulator builds its devices of these types from it.
const ZOROtpTypeConstants* ZORFindOtpTypeConstants(const CZORDeviceInfo* info);

// ---- Behaviour ---------------------------------------------------------------------------------

enum class ZOROtpSectionRole : uint8_t { kOTP, kEEPROM, kRAM, kFLAT };

// Every memory section of the family, single-device and broadcast.
class CZOROtpMemorySectionInfo : public CZORInternalMemorySectionInfo {
 public:
  CZOROtpMemorySectionInfo(CZORDeviceInfo* info, uint32_t id, const ZOROtpTypeConstants& constants,
                           ZOROtpSectionRole role, bool broadcast)
      : CZORInternalMemorySectionInfo(info, id), constants_(&constants), role_(role), broadcast_(broadcast) {}

  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination, uint32_t destination_size,
                 CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;

  const ZOROtpTypeConstants& GetConstants() const { return *constants_; }

 private:
  struct Context;
  uint32_t AcceptedId() const;
  bool Verifies() const { return role_ == ZOROtpSectionRole::kOTP || role_ == ZOROtpSectionRole::kEEPROM; }
  // Steps of the common start before the parameters: bound device with V2 backend, descriptor
  // (and for a broadcast OTP or EEPROM operation the found devices), then the parameter set.
  bool Resolve(Context& context) const;
  // Key, SET KEY (to the device with response, or to 0x7F without) and the class's id guard.
  bool Unlock(Context& context) const;
  bool WriteRange(uint32_t first_page, const uint8_t* data, uint32_t data_size, CZORProgressIndicator* progress);
  bool WriteOne(uint32_t page, const uint8_t* data, uint32_t size);
  bool ReadRange(uint32_t first_page, uint32_t page_count, uint8_t* destination, uint32_t destination_size,
                 CZORProgressIndicator* progress);

  const ZOROtpTypeConstants* constants_;
  ZOROtpSectionRole role_;
  bool broadcast_;
};

enum class ZOROtpOptionGroup : uint8_t {
  kConfig,
  kStaticConfig,
  kBootloaderInfo,
  kAppInfo,
  kCallProc,
  kReadEffectiveAccessFlags
};

// Every configuration option of the family; the group selects what Read and Write do.
class CZOROtpConfigOptionInfo : public CZORInternalConfigOptionInfo {
 public:
  CZOROtpConfigOptionInfo(CZORDeviceInfo* info, uint32_t id, const ZOROtpTypeConstants& constants,
                          ZOROtpOptionGroup group)
      : CZORInternalConfigOptionInfo(info, id), constants_(&constants), group_(group) {}

  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;

 private:
  bool Checked(uint32_t size) const;
  bool SendKey() const;
  bool ReadConfigBlock(uint8_t* destination);
  bool WriteConfigField(const uint8_t* data);

  const ZOROtpTypeConstants* constants_;
  ZOROtpOptionGroup group_;
};

// The per-type behaviour: V2 baud map and the switch of device and bus (SET KEY, then SET CURRENT
// SPEED answered at the old rate; the broadcast form sends both to 0x7F without answers).
class CZOROtpInternalDeviceInfo : public CZORInternalDeviceInfo, public CZORIDInfo_BaudrateMapV2 {
 public:
  CZOROtpInternalDeviceInfo(CZORDeviceInfo* info, bool broadcast);
  bool SetBaudrate(CZORInterfaceAction* action, int32_t baud_value) override;

 private:
  bool broadcast_;
};

// ---- The named classes: each a distinct type bound to its type's constants ----------------------

template <const ZOROtpTypeConstants& kType, ZOROtpSectionRole kRole, bool kBroadcast>
class ZOROtpSection final : public ZORCloneable<ZOROtpSection<kType, kRole, kBroadcast>, CZOROtpMemorySectionInfo> {
 public:
  ZOROtpSection(CZORDeviceInfo* info, uint32_t id)
      : ZORCloneable<ZOROtpSection, CZOROtpMemorySectionInfo>(info, id, kType, kRole, kBroadcast) {}
};

template <const ZOROtpTypeConstants& kType, ZOROtpOptionGroup kGroup>
class ZOROtpOption final : public ZORCloneable<ZOROtpOption<kType, kGroup>, CZOROtpConfigOptionInfo> {
 public:
  ZOROtpOption(CZORDeviceInfo* info, uint32_t id)
      : ZORCloneable<ZOROtpOption, CZOROtpConfigOptionInfo>(info, id, kType, kGroup) {}
};

template <const ZOROtpTypeConstants& kType, bool kBroadcast>
class ZOROtpDeviceBehaviour final : public CZOROtpInternalDeviceInfo {
 public:
  explicit ZOROtpDeviceBehaviour(CZORDeviceInfo* info) : CZOROtpInternalDeviceInfo(info, kBroadcast) {}
  CZORInternalDeviceInfo* Clone() const override { return new ZOROtpDeviceBehaviour(*this); }
};

// The parameter definitions of a dedicated or a broadcast description (the same for every type).
std::span<const ZORParameterSpec> ZOROtpParameterTable(bool broadcast);

template <const ZOROtpTypeConstants& kType, bool kBroadcast>
class ZOROtpParameterSet final : public CZORParameterSet {
 public:
  ZOROtpParameterSet() : CZORParameterSet(ZOROtpParameterTable(kBroadcast)) {}
};

#define ZOR_OTP_TYPE_CLASSES(T)                                                                                       \
  using CZORInternalDeviceInfo_##T = ZOROtpDeviceBehaviour<kZOROtp##T, false>;                                       \
  using CZORParameterSet_##T = ZOROtpParameterSet<kZOROtp##T, false>;                                                \
  using CZORInternalMemorySectionInfo_##T##_OTP = ZOROtpSection<kZOROtp##T, ZOROtpSectionRole::kOTP, false>;         \
  using CZORInternalMemorySectionInfo_##T##_EEPROM = ZOROtpSection<kZOROtp##T, ZOROtpSectionRole::kEEPROM, false>;   \
  using CZORInternalConfigOptionInfo_##T##_Config = ZOROtpOption<kZOROtp##T, ZOROtpOptionGroup::kConfig>;            \
  using CZORInternalConfigOptionInfo_##T##_StaticConfig = ZOROtpOption<kZOROtp##T, ZOROtpOptionGroup::kStaticConfig>; \
  using CZORInternalConfigOptionInfo_##T##_BootloaderInfo =                                                          \
      ZOROtpOption<kZOROtp##T, ZOROtpOptionGroup::kBootloaderInfo>;                                                  \
  using CZORInternalConfigOptionInfo_##T##_CallProc = ZOROtpOption<kZOROtp##T, ZOROtpOptionGroup::kCallProc>;        \
  using CZORInternalConfigOptionInfo_##T##_ReadEffectiveAccessFlags =                                                \
      ZOROtpOption<kZOROtp##T, ZOROtpOptionGroup::kReadEffectiveAccessFlags>;                                        \
  class CZORDeviceInfo_##T final : public CZORDedicatedDeviceInfo {                                                  \
   public:                                                                                                           \
    explicit CZORDeviceInfo_##T(CZORDeviceInfo* broadcast_info);                                                     \
  }

#define ZOR_OTP_BROADCAST_CLASSES(T, THIRD)                                                                           \
  using CZORInternalDeviceInfo_##T##_Broadcast = ZOROtpDeviceBehaviour<kZOROtp##T, true>;                            \
  using CZORParameterSet_##T##_Broadcast = ZOROtpParameterSet<kZOROtp##T, true>;                                     \
  using CZORInternalMemorySectionInfo_##T##_Broadcast_OTP = ZOROtpSection<kZOROtp##T, ZOROtpSectionRole::kOTP, true>; \
  using CZORInternalMemorySectionInfo_##T##_Broadcast_EEPROM =                                                       \
      ZOROtpSection<kZOROtp##T, ZOROtpSectionRole::kEEPROM, true>;                                                   \
  using CZORInternalMemorySectionInfo_##T##_Broadcast_##THIRD =                                                      \
      ZOROtpSection<kZOROtp##T, ZOROtpSectionRole::k##THIRD, true>;                                                  \
  class CZORDeviceInfo_##T##_Broadcast final : public CZORDeviceInfo {                                               \
   public:                                                                                                           \
    CZORDeviceInfo_##T##_Broadcast();                                                                                \
  }

ZOR_OTP_TYPE_CLASSES(K46717A);
ZOR_OTP_TYPE_CLASSES(K46717B);
ZOR_OTP_TYPE_CLASSES(W30615A);
ZOR_OTP_TYPE_CLASSES(W30615B);
ZOR_OTP_TYPE_CLASSES(W47493A);
ZOR_OTP_BROADCAST_CLASSES(K46717A, RAM);
ZOR_OTP_BROADCAST_CLASSES(K46717B, RAM);
ZOR_OTP_BROADCAST_CLASSES(W47493A, FLAT);

using CZORInternalMemorySectionInfo_K46717A_RAM = ZOROtpSection<kZOROtpK46717A, ZOROtpSectionRole::kRAM, false>;
using CZORInternalMemorySectionInfo_K46717B_RAM = ZOROtpSection<kZOROtpK46717B, ZOROtpSectionRole::kRAM, false>;
using CZORInternalMemorySectionInfo_W30615A_FLAT = ZOROtpSection<kZOROtpW30615A, ZOROtpSectionRole::kFLAT, false>;
using CZORInternalMemorySectionInfo_W30615B_FLAT = ZOROtpSection<kZOROtpW30615B, ZOROtpSectionRole::kFLAT, false>;
using CZORInternalMemorySectionInfo_W47493A_FLAT = ZOROtpSection<kZOROtpW47493A, ZOROtpSectionRole::kFLAT, false>;
using CZORInternalConfigOptionInfo_K46717A_AppInfo = ZOROtpOption<kZOROtpK46717A, ZOROtpOptionGroup::kAppInfo>;
using CZORInternalConfigOptionInfo_K46717B_AppInfo = ZOROtpOption<kZOROtpK46717B, ZOROtpOptionGroup::kAppInfo>;

#undef ZOR_OTP_TYPE_CLASSES
#undef ZOR_OTP_BROADCAST_CLASSES
