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
// Has no static-config, effective-flags, call-procedure or funclet ids, so the K306.25A block
// below binds no such option classes.
extern const ZORKeyedTypeConstants kZORK30625AConstants;
// Every W491.32A class binds this table, including the EEPROM sections.
extern const ZORKeyedTypeConstants kZORW49132AConstants;
// Serves the FLASH section (id 3) of the W480 types and K306.25A; W491.32A's FLASH has id 0x43 and
// takes kZORW49132AFlashRole instead.
extern const ZORKeyedSectionRole kZORFlash32FlashRole;
// Bound by both W491.32A FLASH classes, dedicated and broadcast.
extern const ZORKeyedSectionRole kZORW49132AFlashRole;
// Shared by the INFO classes of all four types.
extern const ZORKeyedSectionRole kZORFlash32InfoRole;
// Bound only by the flat-view classes, which W491.32A does not have.
extern const ZORKeyedSectionRole kZORFlash32FlatRole;
// Bound only by W491.32A's two EEPROM classes.
extern const ZORKeyedSectionRole kZORFlash32EepromRole;
// Nominal rate -> device value, the same for every type of the family and its partner.
extern const std::span<const ZORBaudrateMapEntry> kZORFlash32BaudrateMap;

// The classes of a W480 type: W48087A and W48088A name the same set.
#define ZOR_FLASH32_W480_CLASSES(T)                                                                                     \
  ZOR_KEYED_TYPE_CLASSES(T, kZORFlash32BaudrateMap, kZORFlash32BaudrateMap);                                            \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_FLASH, CZORKeyedSectionInfo, kZORW48087AConstants,                \
                  kZORFlash32FlashRole);                                                                                \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_FLASH_INFO, CZORKeyedSectionInfo, kZORW48087AConstants,           \
                  kZORFlash32InfoRole);                                                                                 \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_FLAT, CZORKeyedSectionInfo, kZORW48087AConstants,                 \
                  kZORFlash32FlatRole);                                                                                 \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo,                   \
                  kZORW48087AConstants, kZORFlash32FlashRole);                                                          \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,              \
                  kZORW48087AConstants, kZORFlash32InfoRole);                                                           \
  ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_##T##_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo,                    \
                  kZORW48087AConstants, kZORFlash32FlatRole);                                                           \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORW48087AConstants);  \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_StaticConfig, CZORKeyedRecordOptionInfo, kZORW48087AConstants);    \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_Config, CZORKeyedConfigOptionInfo, kZORW48087AConstants);          \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_SetKey, CZORKeyedCommandOptionInfo, kZORW48087AConstants);         \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORW48087AConstants); \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORW48087AConstants); \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,               \
                  kZORW48087AConstants);                                                                                \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,                   \
                  kZORW48087AConstants);                                                                                \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_CallProc, CZORKeyedCallProcOptionInfo, kZORW48087AConstants);      \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_GetFuncletBufferInfo, CZORKeyedRecordOptionInfo,                   \
                  kZORW48087AConstants);                                                                                \
  ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_##T##_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,  \
                  kZORW48087AConstants)

// ---- W48087A ----
ZOR_FLASH32_W480_CLASSES(W48087A);

// ---- W48088A ----
ZOR_FLASH32_W480_CLASSES(W48088A);

// ---- K30625A ----
ZOR_KEYED_TYPE_CLASSES(K30625A, kZORFlash32BaudrateMap, kZORFlash32BaudrateMap);
// The FLASH, INFO and flat classes match the three section kinds that FlatTypeSections builds for
// K306.25A in the source file.
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_FLASH, CZORKeyedSectionInfo, kZORK30625AConstants,
                kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_FLASH_INFO, CZORKeyedSectionInfo, kZORK30625AConstants,
                kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_FLAT, CZORKeyedSectionInfo, kZORK30625AConstants,
                kZORFlash32FlatRole);
// The broadcast sections swap in CZORKeyedBroadcastSectionInfo but keep the same constants and
// roles as the dedicated ones.
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo,
                kZORK30625AConstants, kZORFlash32FlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORK30625AConstants, kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_K30625A_Broadcast_FLAT, CZORKeyedBroadcastSectionInfo,
                kZORK30625AConstants, kZORFlash32FlatRole);
// Only BOOTLOADER_INFO is a record option here; the W480 types also read STATIC_CONFIG, the
// effective flags and the funclet buffer as records.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORK30625AConstants);
// kK30625AOptions uses this one class for all seven CONFIG options.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_Config, CZORKeyedConfigOptionInfo, kZORK30625AConstants);
// SET_KEY, SET_CURRENT_SPEED and SET_MEM_PASSWORDS share the command base and constants and differ
// only in class name.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_SetKey, CZORKeyedCommandOptionInfo, kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORK30625AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORK30625AConstants);
// Its option id 11 equals the constants' device_address_id.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORK30625AConstants);
// Backs the broadcast partner's single SET_MEM_PASSWORDS option, whose id is 3.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_K30625A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORK30625AConstants);

// ---- W49132A ----
ZOR_KEYED_TYPE_CLASSES(W49132A, kZORFlash32BaudrateMap, kZORFlash32BaudrateMap);
// W491.32A binds its own FLASH role for the 0x43 section id, while INFO keeps the shared role.
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_FLASH, CZORKeyedSectionInfo, kZORW49132AConstants,
                kZORW49132AFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_FLASH_INFO, CZORKeyedSectionInfo, kZORW49132AConstants,
                kZORFlash32InfoRole);
// EEPROM takes the place that the flat view holds in the other types.
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_EEPROM, CZORKeyedSectionInfo, kZORW49132AConstants,
                kZORFlash32EepromRole);
// The broadcast FLASH keeps the W491.32A role so that its id list still matches 0x43.
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH, CZORKeyedBroadcastSectionInfo,
                kZORW49132AConstants, kZORW49132AFlashRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_Broadcast_FLASH_INFO, CZORKeyedBroadcastSectionInfo,
                kZORW49132AConstants, kZORFlash32InfoRole);
ZOR_KEYED_CLASS(CZORInternalMemorySectionInfo_W49132A_Broadcast_EEPROM, CZORKeyedBroadcastSectionInfo,
                kZORW49132AConstants, kZORFlash32EepromRole);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_BootloaderInfo, CZORKeyedRecordOptionInfo, kZORW49132AConstants);
// Unlike K306.25A, W491.32A reads a STATIC_CONFIG record; unlike the W480 types, it binds no
// call-procedure or funclet classes.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_StaticConfig, CZORKeyedRecordOptionInfo, kZORW49132AConstants);
// Serves all nine CONFIG options, including the two SNPD thresholds.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_Config, CZORKeyedConfigOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_SetKey, CZORKeyedCommandOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_SetCurrentSpeed, CZORKeyedCommandOptionInfo, kZORW49132AConstants);
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_SetMemPasswords, CZORKeyedCommandOptionInfo, kZORW49132AConstants);
// Its option id 14 equals the constants' effective_flags_id.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_ReadEffectiveAccessFlags, CZORKeyedRecordOptionInfo,
                kZORW49132AConstants);
// Its option id 15 equals the constants' device_address_id.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_DeviceAddress, CZORKeyedDeviceAddressOptionInfo,
                kZORW49132AConstants);
// Reached through BroadcastOptions with id 13, the constants' set_mem_passwords_id.
ZOR_KEYED_CLASS(CZORInternalConfigOptionInfo_W49132A_Broadcast_SetMemPasswords, CZORKeyedBroadcastPasswordsOptionInfo,
                kZORW49132AConstants);
