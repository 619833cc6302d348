// Section behaviour of the flash-with-INFO broadcast partners (K474.50A_BCAST, K474.51A_BCAST):
// every erase and write goes out once to NAD 0x7F without an answer, so that all devices of the
// type take it at once; afterwards each found device is asked on its own for its check value over
// the range, with the broadcast device's key. A device that missed a request is found only there.
//
// The node list, the key and the verification switch are taken afresh for every operation. No
// broadcast section reads: ReadPage and ReadPages keep the base's refusal. Like the dedicated
// sections, the operations report nothing; every failure is a false.
#pragma once

#include <cstdint>

#include "bootloader/core/internal_info.h"
#include "bootloader/devices/v2_operations.h"

// RAM through 0x7F waits longer after each write than the dedicated RAM does.
extern const ZORV2SectionTiming kZORFlashInfoBroadcastRAMTiming;

// One broadcast section, driven by its timing table (not owned). The FLASH and INFO tables name a
// verification switch and erase; the RAM table does neither, so RAM is written without a check and
// never erased.
class CZORV2BroadcastSectionInfo : public CZORInternalMemorySectionInfo {
 public:
  CZORV2BroadcastSectionInfo(CZORDeviceInfo* info, uint32_t id, const ZORV2SectionTiming& timing)
      : CZORInternalMemorySectionInfo(info, id), timing_(&timing) {}

  bool BulkErase(CZORProgressIndicator* progress) override;
  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;

  const ZORV2SectionTiming& GetTiming() const { return *timing_; }

 private:
  struct Context;
  // Device with V2 backend and parameter set, descriptor; for a verifying section also the
  // interface that found the device, the node list and the switch.
  bool Resolve(Context& context) const;
  bool Unlock(const Context& context) const;
  bool Verify(const Context& context, uint32_t address, uint32_t length, const uint8_t* expected,
              uint64_t check_delay) const;
  bool Erase(uint64_t address, uint64_t length, const ZORV2Wait& wait);

  const ZORV2SectionTiming* timing_;
};

template <class Derived, const ZORV2SectionTiming& kTiming>
class ZORFlashInfoBroadcastSection : public ZORCloneable<Derived, CZORV2BroadcastSectionInfo> {
 public:
  ZORFlashInfoBroadcastSection(CZORDeviceInfo* info, uint32_t id)
      : ZORCloneable<Derived, CZORV2BroadcastSectionInfo>(info, id, kTiming) {}
};

// FLASH and INFO keep the dedicated sections' waits; only RAM has its own.
extern const ZORV2SectionTiming kZORFlashInfoFlashTiming;
extern const ZORV2SectionTiming kZORFlashInfoInfoTiming;

class CZORInternalMemorySectionInfo_K47450A_Broadcast_Flash final
    : public ZORFlashInfoBroadcastSection<CZORInternalMemorySectionInfo_K47450A_Broadcast_Flash,
                                          kZORFlashInfoFlashTiming> {
  using ZORFlashInfoBroadcastSection::ZORFlashInfoBroadcastSection;
};
class CZORInternalMemorySectionInfo_K47450A_Broadcast_Info final
    : public ZORFlashInfoBroadcastSection<CZORInternalMemorySectionInfo_K47450A_Broadcast_Info,
                                          kZORFlashInfoInfoTiming> {
  using ZORFlashInfoBroadcastSection::ZORFlashInfoBroadcastSection;
};
class CZORInternalMemorySectionInfo_K47450A_Broadcast_RAM final
    : public ZORFlashInfoBroadcastSection<CZORInternalMemorySectionInfo_K47450A_Broadcast_RAM,
                                          kZORFlashInfoBroadcastRAMTiming> {
  using ZORFlashInfoBroadcastSection::ZORFlashInfoBroadcastSection;
};
class CZORInternalMemorySectionInfo_K47451A_Broadcast_Flash final
    : public ZORFlashInfoBroadcastSection<CZORInternalMemorySectionInfo_K47451A_Broadcast_Flash,
                                          kZORFlashInfoFlashTiming> {
  using ZORFlashInfoBroadcastSection::ZORFlashInfoBroadcastSection;
};
class CZORInternalMemorySectionInfo_K47451A_Broadcast_Info final
    : public ZORFlashInfoBroadcastSection<CZORInternalMemorySectionInfo_K47451A_Broadcast_Info,
                                          kZORFlashInfoInfoTiming> {
  using ZORFlashInfoBroadcastSection::ZORFlashInfoBroadcastSection;
};
class CZORInternalMemorySectionInfo_K47451A_Broadcast_RAM final
    : public ZORFlashInfoBroadcastSection<CZORInternalMemorySectionInfo_K47451A_Broadcast_RAM,
                                          kZORFlashInfoBroadcastRAMTiming> {
  using ZORFlashInfoBroadcastSection::ZORFlashInfoBroadcastSection;
};
