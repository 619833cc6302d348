// The funclet family: W467.19A, W467.19C and 467.19, each with its broadcast partner. A 16-bit
// CPU space with an EEPROM, a RAM, an INFO page, a FLASH and three flat views; procedures are
// called in the flat word view or in the RAM. The types are tables (funclet_family.cpp) run by the
// keyed V2 behaviour (keyed_v2_behaviour.h) with one constants table shared by all three: only the
// rows differ (names, the RAM's size and place, 467.19's EEPROM fill byte).
#pragma once

#include <span>

#include "bootloader/core/device_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/devices/keyed_v2_behaviour.h"

extern const ZORKeyedTypeConstants kZORFuncletConstants;
extern const ZORKeyedSectionRole kZORFuncletEepromRole;
extern const ZORKeyedSectionRole kZORFuncletFlashRole;
extern const ZORKeyedSectionRole kZORFuncletInfoRole;
extern const ZORKeyedSectionRole kZORFuncletRamRole;
extern const ZORKeyedSectionRole kZORFuncletFlatRole;
// Nominal rate -> device value: the dedicated descriptions' and the broadcast partners'.
extern const std::span<const ZORBaudrateMapEntry> kZORFuncletBaudrateMap;
extern const std::span<const ZORBaudrateMapEntry> kZORFuncletBroadcastBaudrateMap;

// ---- W46719A ----
class CZORDeviceInfo_W46719A final : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_W46719A(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_W46719A_Broadcast final : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_W46719A_Broadcast();
};
class CZORParameterSet_W46719A final : public CZORParameterSet {
 public:
  CZORParameterSet_W46719A();
};
class CZORParameterSet_W46719A_Broadcast final : public CZORParameterSet {
 public:
  CZORParameterSet_W46719A_Broadcast();
};
class CZORInternalDeviceInfo_W46719A final : public ZORCloneable<CZORInternalDeviceInfo_W46719A, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W46719A(CZORDeviceInfo* info) : ZORCloneable(info, kZORFuncletBaudrateMap, false) {}
};
class CZORInternalDeviceInfo_W46719A_Broadcast final
    : public ZORCloneable<CZORInternalDeviceInfo_W46719A_Broadcast, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W46719A_Broadcast(CZORDeviceInfo* info)
      : ZORCloneable(info, kZORFuncletBroadcastBaudrateMap, true) {}
};
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_EEPROM, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletEepromRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_FLASH, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_FLASH_INFO, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletInfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_RAM, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletRamRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_FLAT, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletFlatRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_Broadcast_EEPROM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletEepromRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORFuncletConstants, kZORFuncletInfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_Broadcast_RAM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletRamRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719A_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletFlatRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_StaticConfig, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_Config, CZORKeyedConfigOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_SetKey, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,
                kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_CallProc, CZORKeyedCallProcOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_GetFuncletBufferInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORFuncletConstants);

// ---- W46719C ----
class CZORDeviceInfo_W46719C final : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_W46719C(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_W46719C_Broadcast final : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_W46719C_Broadcast();
};
class CZORParameterSet_W46719C final : public CZORParameterSet {
 public:
  CZORParameterSet_W46719C();
};
class CZORParameterSet_W46719C_Broadcast final : public CZORParameterSet {
 public:
  CZORParameterSet_W46719C_Broadcast();
};
class CZORInternalDeviceInfo_W46719C final : public ZORCloneable<CZORInternalDeviceInfo_W46719C, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W46719C(CZORDeviceInfo* info) : ZORCloneable(info, kZORFuncletBaudrateMap, false) {}
};
class CZORInternalDeviceInfo_W46719C_Broadcast final
    : public ZORCloneable<CZORInternalDeviceInfo_W46719C_Broadcast, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W46719C_Broadcast(CZORDeviceInfo* info)
      : ZORCloneable(info, kZORFuncletBroadcastBaudrateMap, true) {}
};
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_EEPROM, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletEepromRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_FLASH, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_FLASH_INFO, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletInfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_RAM, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletRamRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_FLAT, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletFlatRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_Broadcast_EEPROM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletEepromRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORFuncletConstants, kZORFuncletInfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_Broadcast_RAM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletRamRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W46719C_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletFlatRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_StaticConfig, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_Config, CZORKeyedConfigOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_SetKey, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,
                kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_CallProc, CZORKeyedCallProcOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_GetFuncletBufferInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W46719C_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORFuncletConstants);

// ---- K46719A ----
class CZORDeviceInfo_K46719A final : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_K46719A(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_K46719A_Broadcast final : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_K46719A_Broadcast();
};
class CZORParameterSet_K46719A final : public CZORParameterSet {
 public:
  CZORParameterSet_K46719A();
};
class CZORParameterSet_K46719A_Broadcast final : public CZORParameterSet {
 public:
  CZORParameterSet_K46719A_Broadcast();
};
class CZORInternalDeviceInfo_K46719A final : public ZORCloneable<CZORInternalDeviceInfo_K46719A, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_K46719A(CZORDeviceInfo* info) : ZORCloneable(info, kZORFuncletBaudrateMap, false) {}
};
class CZORInternalDeviceInfo_K46719A_Broadcast final
    : public ZORCloneable<CZORInternalDeviceInfo_K46719A_Broadcast, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_K46719A_Broadcast(CZORDeviceInfo* info)
      : ZORCloneable(info, kZORFuncletBroadcastBaudrateMap, true) {}
};
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_EEPROM, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletEepromRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_FLASH, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_FLASH_INFO, CZORKeyedSectionInfo, kZORFuncletConstants,
                kZORFuncletInfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_RAM, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletRamRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_FLAT, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletFlatRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_Broadcast_EEPROM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletEepromRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORFuncletConstants, kZORFuncletInfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_Broadcast_RAM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletRamRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K46719A_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,
                kZORFuncletFlatRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_StaticConfig, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_Config, CZORKeyedConfigOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_SetKey, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,
                kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_CallProc, CZORKeyedCallProcOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_GetFuncletBufferInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K46719A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORFuncletConstants);
