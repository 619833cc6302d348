// The 32-bit flash family: W480.87A, W480.88A, K306.25A and W491.32A, each with its broadcast
// partner. The types are tables (flash32_family.cpp); their behaviour is the keyed V2 behaviour
// (keyed_v2_behaviour.h) bound to one constants table per type and one role per section kind.
// The class names below are those the library and programs know the types' parts by.
#pragma once

#include <span>

#include "bootloader/core/device_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/devices/keyed_v2_behaviour.h"

// Constants and roles the classes bind (W480.88A shares W480.87A's constants).
extern const ZORKeyedTypeConstants kZORW48087AConstants;
extern const ZORKeyedTypeConstants kZORK30625AConstants;
extern const ZORKeyedTypeConstants kZORW49132AConstants;
extern const ZORKeyedSectionRole kZORFlash32FlashRole;
extern const ZORKeyedSectionRole kZORW49132AFlashRole;
extern const ZORKeyedSectionRole kZORFlash32InfoRole;
extern const ZORKeyedSectionRole kZORFlash32FlatRole;
extern const ZORKeyedSectionRole kZORFlash32EepromRole;
// Nominal rate -> device value, the same for every type of the family and its partner.
extern const std::span<const ZORBaudrateMapEntry> kZORFlash32BaudrateMap;

// ---- W48087A ----
class CZORDeviceInfo_W48087A final : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_W48087A(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_W48087A_Broadcast final : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_W48087A_Broadcast();
};
class CZORParameterSet_W48087A final : public CZORParameterSet {
 public:
  CZORParameterSet_W48087A();
};
class CZORInternalDeviceInfo_W48087A final : public ZORCloneable<CZORInternalDeviceInfo_W48087A, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W48087A(CZORDeviceInfo* info) : ZORCloneable(info, kZORFlash32BaudrateMap, false) {}
};
class CZORParameterSet_W48087A_Broadcast final : public CZORParameterSet {
 public:
  CZORParameterSet_W48087A_Broadcast();
};
class CZORInternalDeviceInfo_W48087A_Broadcast final
    : public ZORCloneable<CZORInternalDeviceInfo_W48087A_Broadcast, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W48087A_Broadcast(CZORDeviceInfo* info)
      : ZORCloneable(info, kZORFlash32BaudrateMap, true) {}
};
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48087A_FLASH, CZORKeyedSectionInfo, kZORW48087AConstants,
                kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48087A_FLASH_INFO, CZORKeyedSectionInfo, kZORW48087AConstants,
                kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48087A_FLAT, CZORKeyedSectionInfo, kZORW48087AConstants,
                kZORFlash32FlatRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48087A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo,
                kZORW48087AConstants, kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48087A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORW48087AConstants, kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48087A_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo,
                kZORW48087AConstants, kZORFlash32FlatRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_StaticConfig, CZORKeyedRecordOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_Config, CZORKeyedConfigOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_SetKey, CZORKeyedCommandOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,
                kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_CallProc, CZORKeyedCallProcOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_GetFuncletBufferInfo, CZORKeyedRecordOptionInfo,
                kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48087A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORW48087AConstants);

// ---- W48088A ----
class CZORDeviceInfo_W48088A final : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_W48088A(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_W48088A_Broadcast final : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_W48088A_Broadcast();
};
class CZORParameterSet_W48088A final : public CZORParameterSet {
 public:
  CZORParameterSet_W48088A();
};
class CZORInternalDeviceInfo_W48088A final : public ZORCloneable<CZORInternalDeviceInfo_W48088A, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W48088A(CZORDeviceInfo* info) : ZORCloneable(info, kZORFlash32BaudrateMap, false) {}
};
class CZORParameterSet_W48088A_Broadcast final : public CZORParameterSet {
 public:
  CZORParameterSet_W48088A_Broadcast();
};
class CZORInternalDeviceInfo_W48088A_Broadcast final
    : public ZORCloneable<CZORInternalDeviceInfo_W48088A_Broadcast, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W48088A_Broadcast(CZORDeviceInfo* info)
      : ZORCloneable(info, kZORFlash32BaudrateMap, true) {}
};
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48088A_FLASH, CZORKeyedSectionInfo, kZORW48087AConstants,
                kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48088A_FLASH_INFO, CZORKeyedSectionInfo, kZORW48087AConstants,
                kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48088A_FLAT, CZORKeyedSectionInfo, kZORW48087AConstants,
                kZORFlash32FlatRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48088A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo,
                kZORW48087AConstants, kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48088A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORW48087AConstants, kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W48088A_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo,
                kZORW48087AConstants, kZORFlash32FlatRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_StaticConfig, CZORKeyedRecordOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_Config, CZORKeyedConfigOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_SetKey, CZORKeyedCommandOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,
                kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_CallProc, CZORKeyedCallProcOptionInfo, kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_GetFuncletBufferInfo, CZORKeyedRecordOptionInfo,
                kZORW48087AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W48088A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORW48087AConstants);

// ---- K30625A ----
class CZORDeviceInfo_K30625A final : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_K30625A(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_K30625A_Broadcast final : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_K30625A_Broadcast();
};
class CZORParameterSet_K30625A final : public CZORParameterSet {
 public:
  CZORParameterSet_K30625A();
};
class CZORInternalDeviceInfo_K30625A final : public ZORCloneable<CZORInternalDeviceInfo_K30625A, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_K30625A(CZORDeviceInfo* info) : ZORCloneable(info, kZORFlash32BaudrateMap, false) {}
};
class CZORParameterSet_K30625A_Broadcast final : public CZORParameterSet {
 public:
  CZORParameterSet_K30625A_Broadcast();
};
class CZORInternalDeviceInfo_K30625A_Broadcast final
    : public ZORCloneable<CZORInternalDeviceInfo_K30625A_Broadcast, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_K30625A_Broadcast(CZORDeviceInfo* info)
      : ZORCloneable(info, kZORFlash32BaudrateMap, true) {}
};
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_FLASH, CZORKeyedSectionInfo, kZORK30625AConstants,
                kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_FLASH_INFO, CZORKeyedSectionInfo, kZORK30625AConstants,
                kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_FLAT, CZORKeyedSectionInfo, kZORK30625AConstants,
                kZORFlash32FlatRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo,
                kZORK30625AConstants, kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORK30625AConstants, kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo,
                kZORK30625AConstants, kZORFlash32FlatRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_Config, CZORKeyedConfigOptionInfo, kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_SetKey, CZORKeyedCommandOptionInfo, kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORK30625AConstants);

// ---- W49132A ----
class CZORDeviceInfo_W49132A final : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_W49132A(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_W49132A_Broadcast final : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_W49132A_Broadcast();
};
class CZORParameterSet_W49132A final : public CZORParameterSet {
 public:
  CZORParameterSet_W49132A();
};
class CZORInternalDeviceInfo_W49132A final : public ZORCloneable<CZORInternalDeviceInfo_W49132A, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W49132A(CZORDeviceInfo* info) : ZORCloneable(info, kZORFlash32BaudrateMap, false) {}
};
class CZORParameterSet_W49132A_Broadcast final : public CZORParameterSet {
 public:
  CZORParameterSet_W49132A_Broadcast();
};
class CZORInternalDeviceInfo_W49132A_Broadcast final
    : public ZORCloneable<CZORInternalDeviceInfo_W49132A_Broadcast, CZORKeyedDeviceInfo> {
 public:
  explicit CZORInternalDeviceInfo_W49132A_Broadcast(CZORDeviceInfo* info)
      : ZORCloneable(info, kZORFlash32BaudrateMap, true) {}
};
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_FLASH, CZORKeyedSectionInfo, kZORW49132AConstants,
                kZORW49132AFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_FLASH_INFO, CZORKeyedSectionInfo, kZORW49132AConstants,
                kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_EEPROM, CZORKeyedSectionInfo, kZORW49132AConstants,
                kZORFlash32EepromRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo,
                kZORW49132AConstants, kZORW49132AFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORW49132AConstants, kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_Broadcast_EEPROM, CZORKeyedBroadcastSectionInfo,
                kZORW49132AConstants, kZORFlash32EepromRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_StaticConfig, CZORKeyedRecordOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_Config, CZORKeyedConfigOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_SetKey, CZORKeyedCommandOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,
                kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORW49132AConstants);
