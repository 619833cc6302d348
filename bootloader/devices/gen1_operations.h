// The behaviour of the first-generation device types (protocols V1 and V1.1): a few classes that
// turn the interface's section and option calls into backend calls, driven by one table of facts
// per type (ZORGen1TypeFacts). The per-type classes of gen1_family.h only carry the names.
//
// A behaviour finds its type's facts through the description's per-type object
// (ZORGen1FactsHolder) and its row by section or option id; a missing device, backend,
// descriptor or row gives false without traffic. Addresses sent to V1 are offsets within the
// memory area; V1.1 reads and data writes go to CPU addresses. Nothing is reported here: the
// backend reports bus and device failures, the executor the failed action. Everything runs on
// the interface's action thread; the objects keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bootloader/core/internal_info.h"
#include "bootloader/core/zor_types.h"

class CZORBackend;
class CZORBackendV1_1;
struct ZORMemorySectionDesc;
struct ZORConfigOptionDesc;

// ---- Facts ----------------------------------------------------------------------------------------

enum class ZORGen1Memory : uint8_t {
  kFlash,     // V1 programming and erase commands: FLASH, FLASH_EE, ROM, the V1 OTP
  kEEPROM,    // V1 rows of a 128-byte EEPROM
  kFTP,       // V1 rows of a 256-byte FTP
  kSFR,       // V1 register writes, one frame of up to 62 bytes
  kSFRWords,  // V1 register writes, two bytes per command
  kOTP,       // V1.1 OTP programming
  kMTP,       // V1.1 MTP programming
  kData,      // V1.1 data writes (registers)
};

// The soak-pulse set-up of OTP programming: a count parameter and the waits it scales.
struct ZORGen1Soak {
  const char* parameter = nullptr;  // null: no soak count
  uint32_t minimum = 0;
  uint32_t maximum = 0;
  bool registers = false;  // V1: three register writes to SFR area 2 before programming
};

struct ZORGen1SectionFacts {
  uint32_t section_id = 0;
  ZORGen1Memory memory = ZORGen1Memory::kFlash;
  uint8_t read_area = 0;       // V1 block-read area
  uint8_t write_area = 0;      // V1 register-write area
  uint32_t bus_address = 0;    // V1.1: CPU address of the section's first byte
  uint8_t program_command = 0; // 0: the section is never programmed (ROM)
  uint8_t erase_command = 0;   // 0: the section is never erased
  bool bulk_erase = false;     // BulkErase offered
  uint8_t bulk_selector = 0;
  uint16_t bulk_mask = 0;
  // Page erase: selector 0 with the page number as mask; otherwise page 0 is the bulk erase and
  // every other page fails.
  bool page_erase_by_mask = false;
  uint64_t erase_wait_us = 0;   // after the two erase frames
  uint64_t status_wait_us = 0;  // before each erase-status reply
  uint64_t block_wait_us = 0;   // after each programming block (MTP, data frames: per block or frame)
  // The block wait in milliseconds from this parameter instead, refused outside the range.
  const char* block_wait_parameter = nullptr;
  uint32_t block_wait_minimum = 0;
  uint32_t block_wait_maximum = 0;
  const char* no_check_parameter = nullptr;  // skips the status checks where the type offers it
  ZORGen1Soak soak = {};
  uint8_t setup_byte = 0;  // chip byte of EEPROM/FTP rows
  // ReadPage and WritePage are the range operations for one page; otherwise they move `size`
  // bytes from the page's start.
  bool single_page_is_range = false;
};

enum class ZORGen1Option : uint8_t {
  // V1
  kTimeWindow,
  kInitialNAD,   // read back at the present NAD
  kNewNAD,       // read back at the new NAD
  kSerial,       // LIN serial number, written as two items
  kDeviceSerial,
  kVersion,      // protocol, bootloader and build version in one value
  kFlag,         // one item byte, written as 0 or 1
  kAppCheckMode,
  kProtectLevel,
  kFBLPin,
  kCRCCookie,
  kDefaults,
  kFTPKey,
  // V1.1
  kConfigBlock,  // items 0..14 one after another
  kItem,         // the item's bytes in device order
  kCallProcedure,
  kResetNAD,
};

struct ZORGen1OptionFacts {
  uint32_t option_id = 0;
  ZORGen1Option kind = ZORGen1Option::kTimeWindow;
  uint8_t item = 0;  // configuration item of kFlag and kItem
};

struct ZORGen1TypeFacts {
  ZORBackendType backend = ZOR_BACKEND_V1;
  std::span<const ZORBaudrateDivider> dividers = {};
  bool resync_before_actions = false;  // three status commands before every action
  std::span<const ZORGen1SectionFacts> sections = {};
  std::span<const ZORGen1OptionFacts> options = {};
};

// Item sizes of the V1.1 configuration block, items 0..14.
inline constexpr uint8_t kZORGen1ConfigItemSizes[] = {1, 1, 1, 1, 2, 4, 3, 4, 2, 4, 2, 4, 4, 4, 1};

// The soak code the V1 OTP set-up writes for a count: (10 - n) x 16 for 3..10, else that of 3.
uint8_t ZORGen1SoakCode(uint32_t count);
// Wait per one bit of an OTP block for a soak count, microseconds.
inline constexpr uint64_t ZORGen1SoakBitWait(uint32_t count) { return 410 * uint64_t{count} + 110; }

// The second base of every first-generation per-type object: the way to the type's facts.
class ZORGen1FactsHolder {
 public:
  virtual ~ZORGen1FactsHolder() = default;
  virtual const ZORGen1TypeFacts& GetGen1Facts() const = 0;
};

// The per-type object of a description: baud map from the facts, and the resynchronisation of the
// types that need it.
template <class Derived, const ZORGen1TypeFacts& kFacts>
class ZORGen1DeviceInfo : public ZORMappedDeviceInfo<Derived, CZORIDInfo_BaudrateMap>, public ZORGen1FactsHolder {
 public:
  explicit ZORGen1DeviceInfo(CZORDeviceInfo* info)
      : ZORMappedDeviceInfo<Derived, CZORIDInfo_BaudrateMap>(info, kFacts.backend, kFacts.dividers) {}
  bool Sync(CZORInterfaceAction* action) override;
  const ZORGen1TypeFacts& GetGen1Facts() const override { return kFacts; }
};

// Resynchronises a V1 device when its facts ask for it; true otherwise.
bool ZORGen1Sync(const ZORDevice* device, const ZORGen1TypeFacts& facts);

template <class Derived, const ZORGen1TypeFacts& kFacts>
bool ZORGen1DeviceInfo<Derived, kFacts>::Sync(CZORInterfaceAction* /*action*/) {
  return ZORGen1Sync(this->device, kFacts);
}

// ---- Broadcast node lists ------------------------------------------------------------------------

// Every NAD from the first to the last found one, ascending, at which the interface that
// registered the device (its found_devices) holds a device, 0x7F included when it lies in the
// range; empty without found devices. Built afresh for each call.
std::vector<uint16_t> ZORGen1BroadcastNodes(const ZORDevice& device);

// The broadcast warning of OTP and MTP writes, printed on the console.
void ZORGen1PrintBroadcastWarning(const std::vector<uint16_t>& nodes);

// ---- Sections ------------------------------------------------------------------------------------

// Shared look-ups of the section classes.
class CZORGen1SectionBase : public CZORInternalMemorySectionInfo {
 public:
  using CZORInternalMemorySectionInfo::CZORInternalMemorySectionInfo;

 protected:
  struct Context {
    ZORDevice* device = nullptr;
    const ZORMemorySectionDesc* section = nullptr;
    const ZORGen1SectionFacts* facts = nullptr;
  };
  // False when the device, the descriptor or the facts row is missing.
  bool Resolve(Context* context) const;
};

// Dedicated V1 sections: FLASH, FLASH_EE, ROM, EEPROM, FTP, SFR windows and the V1 OTP.
class CZORGen1V1Section : public CZORGen1SectionBase {
 public:
  using CZORGen1SectionBase::CZORGen1SectionBase;
  bool BulkErase(CZORProgressIndicator* progress) override;
  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination, uint32_t destination_size,
                 CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;

 private:
  bool Read(const Context& context, uint64_t offset, uint64_t length, uint8_t* destination,
            CZORProgressIndicator* progress);
  bool Write(const Context& context, uint64_t offset, uint64_t length, const uint8_t* data,
             CZORProgressIndicator* progress);
  bool Erase(const Context& context, uint8_t selector, uint16_t mask);
};

// V1 broadcast sections: FLASH and FLASH_EE of every found device at once, and the V1 OTP with its
// per-node soak set-up. Not readable.
class CZORGen1V1BroadcastSection : public CZORGen1SectionBase {
 public:
  using CZORGen1SectionBase::CZORGen1SectionBase;
  bool BulkErase(CZORProgressIndicator* progress) override;
  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;

 private:
  bool Erase(const Context& context, uint8_t selector, uint16_t mask);
};

// Dedicated V1.1 sections: OTP, MTP and the register windows.
class CZORGen1V1_1Section : public CZORGen1SectionBase {
 public:
  using CZORGen1SectionBase::CZORGen1SectionBase;
  bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination, uint32_t destination_size,
                 CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;
};

// V1.1 broadcast OTP and MTP. Not readable.
class CZORGen1V1_1BroadcastSection : public CZORGen1SectionBase {
 public:
  using CZORGen1SectionBase::CZORGen1SectionBase;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;
};

// ---- Options --------------------------------------------------------------------------------------

class CZORGen1OptionBase : public CZORInternalConfigOptionInfo {
 public:
  using CZORInternalConfigOptionInfo::CZORInternalConfigOptionInfo;

 protected:
  struct Context {
    ZORDevice* device = nullptr;
    const ZORConfigOptionDesc* option = nullptr;
    const ZORGen1OptionFacts* facts = nullptr;
  };
  // False when the device, the descriptor or the facts row is missing or size is not the
  // option's size.
  bool Resolve(uint32_t size, Context* context) const;
};

class CZORGen1V1Option : public CZORGen1OptionBase {
 public:
  using CZORGen1OptionBase::CZORGen1OptionBase;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

class CZORGen1V1_1Option : public CZORGen1OptionBase {
 public:
  using CZORGen1OptionBase::CZORGen1OptionBase;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};
