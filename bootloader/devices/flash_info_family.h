// The flash-with-INFO family: K474.50A and its twin K474.51A, V2 devices with a 32 KiB FLASH, a
// 1 KiB INFO page and 4 KiB of RAM, and their broadcast partners for NAD 0x7F.
//
// Everything is data in flash_info_family.cpp (sections, options, parameters, baud maps, protocol
// facts); the classes below only carry the names under which the rest of the system knows the
// types. The twins share the section operations (CZORV2MemorySectionInfo) and differ in their
// option table, the 57600 map entry and the rate at which a bit-rate switch is answered. Their
// option behaviours are in flash_info_options.h, the broadcast partners' sections in
// flash_info_broadcast.h.
#pragma once

#include <cstdint>

#include "bootloader/core/device_info.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/devices/v2_device_facts.h"
#include "bootloader/devices/v2_operations.h"

// Section timing of the family (shared by both types).
extern const ZORV2SectionTiming kZORFlashInfoFlashTiming;
extern const ZORV2SectionTiming kZORFlashInfoInfoTiming;
extern const ZORV2SectionTiming kZORFlashInfoRAMTiming;

// Protocol facts of each type.
extern const ZORV2DeviceFacts kZORFactsK47450A;
extern const ZORV2DeviceFacts kZORFactsK47451A;

// ---- Parameter sets -----------------------------------------------------------------------------

class CZORParameterSet_K47450A : public CZORParameterSet {
 public:
  CZORParameterSet_K47450A();
};
class CZORParameterSet_K47451A : public CZORParameterSet {
 public:
  CZORParameterSet_K47451A();
};
class CZORParameterSet_K47450A_Broadcast : public CZORParameterSet {
 public:
  CZORParameterSet_K47450A_Broadcast();
};
class CZORParameterSet_K47451A_Broadcast : public CZORParameterSet {
 public:
  CZORParameterSet_K47451A_Broadcast();
};

// ---- Per-type behaviour: baud map, facts and the bit-rate switch -----------------------------------

class CZORInternalDeviceInfo_K47450A final
    : public ZORMappedDeviceInfo<CZORInternalDeviceInfo_K47450A, CZORIDInfo_BaudrateMapV2>,
      public ZORV2DeviceFactsHolder {
 public:
  explicit CZORInternalDeviceInfo_K47450A(CZORDeviceInfo* info);
  bool SetBaudrate(CZORInterfaceAction* action, int32_t baud_value) override;
  const ZORV2DeviceFacts& GetV2Facts() const override { return kZORFactsK47450A; }
};

class CZORInternalDeviceInfo_K47451A final
    : public ZORMappedDeviceInfo<CZORInternalDeviceInfo_K47451A, CZORIDInfo_BaudrateMapV2>,
      public ZORV2DeviceFactsHolder {
 public:
  explicit CZORInternalDeviceInfo_K47451A(CZORDeviceInfo* info);
  bool SetBaudrate(CZORInterfaceAction* action, int32_t baud_value) override;
  const ZORV2DeviceFacts& GetV2Facts() const override { return kZORFactsK47451A; }
};

// Broadcast partners: every device at once, nothing answered.
class CZORInternalDeviceInfo_K47450A_Broadcast final
    : public ZORMappedDeviceInfo<CZORInternalDeviceInfo_K47450A_Broadcast, CZORIDInfo_BaudrateMapV2> {
 public:
  explicit CZORInternalDeviceInfo_K47450A_Broadcast(CZORDeviceInfo* info);
  bool SetBaudrate(CZORInterfaceAction* action, int32_t baud_value) override;
};

class CZORInternalDeviceInfo_K47451A_Broadcast final
    : public ZORMappedDeviceInfo<CZORInternalDeviceInfo_K47451A_Broadcast, CZORIDInfo_BaudrateMapV2> {
 public:
  explicit CZORInternalDeviceInfo_K47451A_Broadcast(CZORDeviceInfo* info);
  bool SetBaudrate(CZORInterfaceAction* action, int32_t baud_value) override;
};

// ---- Sections ---------------------------------------------------------------------------------

// One class per section and type, each CZORV2MemorySectionInfo with its section's timing.
template <class Derived, const ZORV2SectionTiming& kTiming>
class ZORFlashInfoSection : public ZORCloneable<Derived, CZORV2MemorySectionInfo> {
 public:
  ZORFlashInfoSection(CZORDeviceInfo* info, uint32_t id)
      : ZORCloneable<Derived, CZORV2MemorySectionInfo>(info, id, kTiming) {}
};

class CZORInternalMemorySectionInfo_K47450A_Flash final
    : public ZORFlashInfoSection<CZORInternalMemorySectionInfo_K47450A_Flash, kZORFlashInfoFlashTiming> {
  using ZORFlashInfoSection::ZORFlashInfoSection;
};
class CZORInternalMemorySectionInfo_K47450A_Info final
    : public ZORFlashInfoSection<CZORInternalMemorySectionInfo_K47450A_Info, kZORFlashInfoInfoTiming> {
  using ZORFlashInfoSection::ZORFlashInfoSection;
};
class CZORInternalMemorySectionInfo_K47450A_RAM final
    : public ZORFlashInfoSection<CZORInternalMemorySectionInfo_K47450A_RAM, kZORFlashInfoRAMTiming> {
  using ZORFlashInfoSection::ZORFlashInfoSection;
};
class CZORInternalMemorySectionInfo_K47451A_Flash final
    : public ZORFlashInfoSection<CZORInternalMemorySectionInfo_K47451A_Flash, kZORFlashInfoFlashTiming> {
  using ZORFlashInfoSection::ZORFlashInfoSection;
};
class CZORInternalMemorySectionInfo_K47451A_Info final
    : public ZORFlashInfoSection<CZORInternalMemorySectionInfo_K47451A_Info, kZORFlashInfoInfoTiming> {
  using ZORFlashInfoSection::ZORFlashInfoSection;
};
class CZORInternalMemorySectionInfo_K47451A_RAM final
    : public ZORFlashInfoSection<CZORInternalMemorySectionInfo_K47451A_RAM, kZORFlashInfoRAMTiming> {
  using ZORFlashInfoSection::ZORFlashInfoSection;
};

// ---- Descriptions -------------------------------------------------------------------------------

class CZORDeviceInfo_K47450A_Broadcast : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_K47450A_Broadcast();
};
class CZORDeviceInfo_K47451A_Broadcast : public CZORDeviceInfo {
 public:
  CZORDeviceInfo_K47451A_Broadcast();
};

// Each takes over its broadcast partner (may be null).
class CZORDeviceInfo_K47450A : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_K47450A(CZORDeviceInfo* broadcast);
};
class CZORDeviceInfo_K47451A : public CZORDedicatedDeviceInfo {
 public:
  explicit CZORDeviceInfo_K47451A(CZORDeviceInfo* broadcast);
};
