// Protocol facts of a V2 device type that no section or option descriptor carries: where the
// CONFIG record keeps its fields and which tag it travels under, the tags of the other records,
// at which rate the bit-rate switch is answered, whether a configuration write switches the rate,
// and the memory id of CALL PROCEDURE.
//
// One constant table per type, reached through the type's per-type behaviour (which derives from
// ZORV2DeviceFactsHolder): the family's option and baud-rate classes read it, and the simulator
// builds its device of the type from it, so host and simulated device cannot disagree.
#pragma once

#include <cstdint>

#include "bootloader/core/config_block.h"

class CZORDeviceInfo;

// Byte offsets of the CONFIG block's fields that the device itself uses.
struct ZORV2ConfigFacts {
  const ZORConfigLayout* layout = nullptr;  // record tag of READ CONF / SET CONF and block size
  uint8_t nad_offset = 0;
  uint8_t baudrate_offset = 0;  // 32-bit little-endian
  uint8_t serial_offset = 0;    // 32-bit little-endian
  uint8_t supplier_id_offset = 0;
  uint8_t function_id_offset = 0;
  uint8_t variant_offset = 0;
  uint8_t key_offset = 0;       // 8 bytes
};

struct ZORV2DeviceFacts {
  ZORV2ConfigFacts config;
  uint8_t static_config_tag = 0;    // READ STATIC CONF
  uint8_t bootloader_info_tag = 0;  // READ BOOTLOADER INFO
  uint8_t app_info_tag = 0;         // READ APP INFO
  // SET CURRENT SPEED (answered) is answered at the old rate; otherwise already at the new one.
  bool speed_answer_at_old_rate = false;
  // A baud rate written into the CONFIG record switches device and bus at once; otherwise it is
  // only stored.
  bool config_write_switches_rate = false;
  uint8_t call_proc_memory_id = 0;
};

// Second base of a V2 type's per-type behaviour.
class ZORV2DeviceFactsHolder {
 public:
  virtual ~ZORV2DeviceFactsHolder() = default;
  virtual const ZORV2DeviceFacts& GetV2Facts() const = 0;
};

// The facts of a description's type; null when its behaviour carries none.
const ZORV2DeviceFacts* ZORFindV2DeviceFacts(const CZORDeviceInfo* info);
