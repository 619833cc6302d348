// The operation pattern of the V2 device families: resolve the context from the clone's device,
// build the device key from the "Key" parameter, SET KEY, the operation's requests, and a check of
// every erased and written range against the device's CHECK MEMORY answer.
//
// A family describes each section's waits as a ZORV2SectionTiming and names its section classes
// as thin subclasses of CZORV2MemorySectionInfo. The operations report nothing themselves: the V2
// backend reports protocol failures and the interface's executors the failed action; every
// failure is a false. They run on the interface's action thread only and keep no state between
// calls, so a changed "Key" or verification switch takes effect at the next operation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bootloader/core/device_key.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/internal_info.h"

class CZORBackendV2;
struct ZORMemorySectionDesc;

// The verification step: the check of the section's check type over data[0..data_length), read as
// a little-endian 16-bit value, compared with the device's CHECK MEMORY answer over
// [address, address + length). With an empty NAD list the device at `nad` is asked (after its own
// SET KEY); with a list every NAD of it but 0x7F is asked in order, each of which must be a device
// of `device`'s found devices, and the first unknown, failing or differing one ends the check false. The key comes
// from `device`'s "Key" once for all NADs. A mismatch is not reported.
bool VerifyMemoryCheck(CZORBackendV2* backend, ZORDevice* device, const ZORMemorySectionDesc* section, uint16_t nad,
                       const std::vector<uint16_t>& nads, uint32_t address, uint32_t length, const uint8_t* data,
                       uint32_t data_length, uint64_t response_delay);

// Switches one device and the bus: SET KEY, then SET CURRENT SPEED with the device value, the
// answer read at the new rate or, with answer_at_old_rate, still at the old one. Afterwards the
// transport's default rate is the device value.
bool ZORV2SwitchBaudrate(ZORDevice* device, int32_t baud_value, bool answer_at_old_rate);

// The same for the broadcast device at 0x7F: both requests in the no-response form; the
// transport's default rate follows at once.
bool ZORV2SwitchBaudrateBroadcast(ZORDevice* device, int32_t baud_value);

// Waits of one kind of operation, microseconds: before the reply is collected, and before the
// reply of the verifying CHECK MEMORY.
struct ZORV2Wait {
  uint64_t response_delay = 0;
  uint64_t check_delay = 0;
};

// What one section class does and how long it waits. Every request goes out with the data-step
// delay between its frames.
struct ZORV2SectionTiming {
  // Bool parameter that skips the verification when true; null: the section never verifies.
  const char* no_check_parameter = nullptr;
  // Serves BulkErase and ErasePage; otherwise both keep the base's refusal.
  bool erases = false;
  uint64_t data_step_delay = 10000;
  // Largest READ or WRITE of ReadPages and WritePages.
  uint32_t chunk_size = 512;
  ZORV2Wait bulk_erase = {};
  ZORV2Wait erase_page = {};
  ZORV2Wait write_page = {};
  ZORV2Wait write_pages = {};  // the response delay per chunk, one check over the whole range
  uint64_t read_response_delay = 0;
};

// A section behaviour of a V2 type, driven by its timing table (not owned; a family's constant).
// ErasePages stays the base loop over ErasePage. The range operations move page count times page
// size bytes from address first page times page size, in chunks, and need a buffer at least that
// large.
class CZORV2MemorySectionInfo : public CZORInternalMemorySectionInfo {
 public:
  CZORV2MemorySectionInfo(CZORDeviceInfo* info, uint32_t id, const ZORV2SectionTiming& timing)
      : CZORInternalMemorySectionInfo(info, id), timing_(&timing) {}

  bool BulkErase(CZORProgressIndicator* progress) override;
  bool ErasePage(uint32_t page, CZORProgressIndicator* progress) override;
  bool ReadPage(uint32_t page, uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination, uint32_t destination_size,
                 CZORProgressIndicator* progress) override;
  bool WritePage(uint32_t page, const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
  bool WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data, uint32_t data_size,
                  CZORProgressIndicator* progress) override;

  const ZORV2SectionTiming& GetTiming() const { return *timing_; }

 private:
  struct Context;
  // Steps 1 and 2 of the pattern: device with V2 backend, descriptor, parameter set.
  bool Resolve(Context& context) const;
  bool Verifies(const Context& context) const;
  bool Erase(const Context& context, uint64_t address, uint64_t length, const ZORV2Wait& wait);
  bool Transfer(bool write, uint32_t first_page, uint32_t page_count, uint8_t* destination, const uint8_t* data,
                uint32_t buffer_size, CZORProgressIndicator* progress);

  const ZORV2SectionTiming* timing_;
};
