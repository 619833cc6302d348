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

// The classes of a funclet type: the three types name the same set.
#define ZOR_FUNCLET_CLASSES(T)                                                                                                 \
  ZOR_KEYED_TYPE_CLASSES(T, kZORFuncletBaudrateMap, kZORFuncletBroadcastBaudrateMap);                                          \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_EEPROM, CZORKeyedSectionInfo, kZORFuncletConstants,                      \
                  kZORFuncletEepromRole);                                                                                      \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_FLASH, CZORKeyedSectionInfo, kZORFuncletConstants,                       \
                  kZORFuncletFlashRole);                                                                                       \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_FLASH_INFO, CZORKeyedSectionInfo, kZORFuncletConstants,                  \
                  kZORFuncletInfoRole);                                                                                        \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_RAM, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletRamRole);    \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_FLAT, CZORKeyedSectionInfo, kZORFuncletConstants, kZORFuncletFlatRole);  \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_EEPROM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,   \
                  kZORFuncletEepromRole);                                                                                      \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,    \
                  kZORFuncletFlashRole);                                                                                       \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,                     \
                  kZORFuncletConstants, kZORFuncletInfoRole);                                                                  \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_RAM, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,      \
                  kZORFuncletRamRole);                                                                                         \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo, kZORFuncletConstants,     \
                  kZORFuncletFlatRole);                                                                                        \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);         \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_StaticConfig, CZORKeyedRecordOptionInfo, kZORFuncletConstants);           \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_Config, CZORKeyedConfigOptionInfo, kZORFuncletConstants);                 \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_SetKey, CZORKeyedCommandOptionInfo, kZORFuncletConstants);                \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORFuncletConstants);       \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORFuncletConstants);       \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,                      \
                  kZORFuncletConstants);                                                                                       \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,                          \
                  kZORFuncletConstants);                                                                                       \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_CallProc, CZORKeyedCallProcOptionInfo, kZORFuncletConstants);             \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_GetFuncletBufferInfo, CZORKeyedRecordOptionInfo, kZORFuncletConstants);   \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,         \
                  kZORFuncletConstants)

// ---- W46719A ----
ZOR_FUNCLET_CLASSES(W46719A);

// ---- W46719C ----
ZOR_FUNCLET_CLASSES(W46719C);

// ---- K46719A ----
ZOR_FUNCLET_CLASSES(K46719A);
