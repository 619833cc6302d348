// What the enter scan needs of a protocol family. The interface picks one object per enter method
// (V1, V1.1 or V2) and asks it; it never switches on the protocol generation per operation.
// Everything else a device family does goes to its own backend class directly.
#pragma once

#include <cstdint>

class CZORScanBackend {
 public:
  virtual ~CZORScanBackend() = default;

  // The enter broadcast, `count` times; the leading frame goes before the power pulse where the
  // family has one. False when the broadcast failed on the bus.
  virtual bool EnterZOR(uint32_t count, bool leading_frame, bool no_power_pulse) = 0;
  // LIN product identification at the NAD; false without a report when no device answers.
  virtual bool ProbeProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id, uint8_t* variant) = 0;
  virtual bool ReadSerialNumber(uint16_t nad, uint32_t* serial) = 0;
  // True when the device at the NAD confirms that it runs its bootloader.
  virtual bool ConfirmBootloaderMode(uint16_t nad) = 0;
};
