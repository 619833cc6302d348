/*
 * Fills and reads the fixed fields of the shared option values. Setters write each field
 * little-endian at its fixed offset and then mark the value valid. Getters go through
 * ReadOrNotValid, so they give -1 until a setter or Decode has succeeded.
 */
#include "bootloader/core/option_value.h"

void ZORSerialValue::SetSerial(uint32_t serial) {
  Write(0, 4, serial);
  valid_ = 1;
}

uint32_t ZORSerialValue::GetSerial() const { return IsValid() ? Read(0, 4) : 0; }

void ZORVersionValue::SetVersion(uint16_t protocol_version, uint32_t sysrom_version, uint16_t build) {
  Write(0, 2, protocol_version);
  // The SysROM version spans bytes 2 to 5. With 0x00030002, bytes 2 and 3 hold minor 2 and bytes 4
  // and 5 hold major 3, which is what the getters below read back.
  Write(2, 4, sysrom_version);
  Write(6, 2, build);
  valid_ = 1;
}

int32_t ZORVersionValue::GetProtocolVersion() const { return ReadOrNotValid(0, 2); }
int32_t ZORVersionValue::GetSysROMVersion() const { return ReadOrNotValid(2, 4); }
int32_t ZORVersionValue::GetSysROMMinor() const { return ReadOrNotValid(2, 2); }
int32_t ZORVersionValue::GetSysROMMajor() const { return ReadOrNotValid(4, 2); }
int32_t ZORVersionValue::GetSysROMBuild() const { return ReadOrNotValid(6, 2); }

void ZORBaudrateValue::SetBaudrate(uint32_t baudrate) {
  // Only three bytes exist for this field, so a rate of 0x1000000 is stored as 0.
  Write(0, 3, baudrate & 0xFFFFFFu);
  valid_ = 1;
}

int32_t ZORBaudrateValue::GetBaudrate() const { return ReadOrNotValid(0, 3); }

void ZORProductIDValue::SetProductID(uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                                     uint8_t customer_use) {
  Write(0, 2, supplier_id);
  Write(2, 2, function_id);
  Write(4, 1, variant);
  Write(5, 1, customer_use);
  valid_ = 1;
}

int32_t ZORProductIDValue::GetSupplierID() const { return ReadOrNotValid(0, 2); }
int32_t ZORProductIDValue::GetFunctionID() const { return ReadOrNotValid(2, 2); }
int32_t ZORProductIDValue::GetVariant() const { return ReadOrNotValid(4, 1); }
int32_t ZORProductIDValue::GetCustomerUse() const { return ReadOrNotValid(5, 1); }
