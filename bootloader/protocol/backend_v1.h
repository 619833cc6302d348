// The client side of the first-generation ZOR bootloader protocol V1 (tag "ZORBE"). Frames and run
// pattern: backend_v1_base.h. Every frame to a NAD carries a rolling number: an operation reads the
// NAD's counter c once, numbers its frames c+1, c+2, ... (8 bits, wrapping) and stores the number
// given at the operation before it runs, whatever the outcome. The enter broadcast sets the 0x7F
// counter to the enter count and the close sets it to 0, each clearing every per-NAD value.
//
// Broadcast forms of erase and programming send their commands to 0x7F and then ask each listed
// NAD for its result; every NAD is examined and every finding reported once.
#pragma once

#include <cstdint>
#include <vector>

#include "bootloader/protocol/backend_v1_base.h"

class CZORBackend : public CZORV1BackendBase {
 public:
  CZORBackend(CLINTransport* transport, COSAReporter* parent);
  ~CZORBackend() override;

  // The NAD's counter, else the 0x7F counter, else 1.
  uint8_t GetSequenceCounter(uint16_t nad) const { return Counter(nad); }
  // 0x7F clears the map first.
  void SetSequenceCounter(uint16_t nad, uint8_t value) { StoreCounter(nad, value); }

  // Status command and reply bytes 0..5 (byte 0, the answering NAD, as 16 bits).
  bool ReadDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_5);
  // The same without any report; a silent device gives false.
  bool ProbeDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_5);

  // Up to 64 bytes of the memory area from the address.
  bool ReadBlock(uint16_t nad, uint8_t area, uint16_t address, uint32_t size, uint8_t* destination);
  // Blocks of 64; the range must fit the 16-bit address field.
  bool ReadMemory(uint16_t nad, uint8_t area, uint32_t address, uint32_t length, uint8_t* destination,
                  CZORProgressIndicator* parent);

  // ---- Configuration items ---------------------------------------------------------------------
  bool ReadProtocolVersion(uint16_t nad, uint16_t* version);
  bool ReadZORVersion(uint16_t nad, uint32_t* version);
  bool ReadZORBuildVersion(uint16_t nad, uint16_t* build);
  bool ReadFTPKey(uint16_t nad, uint8_t size, uint8_t* destination);
  bool ReadFBLPin(uint16_t nad, uint8_t* pin, uint8_t* enabled);
  bool ReadAppCheckMode(uint16_t nad, uint8_t* mode);
  bool ReadDisableFlashRead(uint16_t nad, uint8_t* value);
  bool ReadDisableFlashWrite(uint16_t nad, uint8_t* value);
  bool ReadProtectLevel(uint16_t nad, uint8_t* level);
  bool ReadDisableJTAG(uint16_t nad, uint8_t* value);
  bool ReadDisableSFRAccess(uint16_t nad, uint8_t* value);
  bool ReadDeviceSerial(uint16_t nad, uint32_t* serial);

  bool WriteFTPKey(uint16_t nad, uint8_t size, const uint8_t* data);
  bool WriteFBLPin(uint16_t nad, uint8_t pin, uint8_t enable);
  bool WriteAppCheckMode(uint16_t nad, uint8_t mode);
  bool WriteDisableFlashRead(uint16_t nad, uint8_t flag);
  bool WriteDisableFlashWrite(uint16_t nad, uint8_t flag);
  bool WriteProtectLevel(uint16_t nad, uint8_t level);
  bool WriteDisableJTAG(uint16_t nad, uint8_t flag);
  bool WriteDisableSFRAccess(uint16_t nad, uint8_t flag);
  // Items 0x0B and 0x0C, then read back through the LIN serial-number read.
  bool WriteSerialNumber(uint16_t nad, const uint32_t* serial);
  bool RestoreDefaultConfig(uint16_t nad);
  bool WriteAppCRCCookie(uint16_t nad, uint8_t cookie);

  // ---- Erase and programming -------------------------------------------------------------------
  // Waits in microseconds. NAD 0x7F needs a node list, which is then asked for the results.
  bool EraseFlashVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, uint8_t command, uint8_t selector,
                             uint16_t page_mask, uint64_t wait_1, uint64_t wait_2, bool skip_check);
  bool EraseFlash(uint16_t nad, uint8_t command, uint8_t selector, uint16_t page_mask, uint64_t wait_1,
                  uint64_t wait_2);
  // 64-byte blocks; the device CRC of the (last examined) answer goes to device_crc.
  bool ProgramFlashVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, uint8_t area_command,
                               const uint8_t* data, uint32_t length, uint32_t start, uint16_t* device_crc,
                               CZORProgressIndicator* parent, uint64_t wait, bool skip_check, bool bit_timing);
  bool ProgramFlash(uint16_t nad, uint8_t area_command, const uint8_t* data, uint32_t length, uint32_t start,
                    uint16_t* device_crc, CZORProgressIndicator* parent, uint64_t wait);
  // Up to 128 bytes in the 128-byte EEPROM window, split at its 64-byte rows.
  bool ProgramEEPROM(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t offset, bool erase,
                     CZORProgressIndicator* parent, uint8_t chip_byte);
  bool EraseEEPROM(uint16_t nad, uint8_t fill, uint32_t start, uint32_t length, uint8_t chip_byte);
  // Up to 256 bytes of EEPROM or FTP, in blocks that end at the 64-byte rows.
  bool ProgramFTP(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t start, bool erase,
                  CZORProgressIndicator* parent, uint8_t chip_byte);
  // Up to 62 bytes of SFR area 0..2 with a status query.
  bool WriteSFR(uint16_t nad, uint8_t area, uint8_t address, uint32_t length, const uint8_t* data);
  // The data frame of WriteSFR alone, also to 0x7F.
  bool SendSFRWrite(uint16_t nad, uint8_t area, uint8_t address, uint32_t length, const uint8_t* data);
  // Two bytes per command frame, then a status query.
  bool WriteSFRWords(uint16_t nad, uint8_t area, uint16_t address, uint32_t length, const uint8_t* data);

 private:
  bool ReadByte(uint16_t nad, uint8_t id, uint8_t* value);
  bool WriteByte(uint16_t nad, uint8_t id, uint8_t value);
  bool SfrWrite(uint16_t nad, uint8_t area, uint8_t address, uint32_t length, const uint8_t* data, bool with_status);
  // One EEPROM row with counter q: set-up, data, its programming time, the status query whose
  // byte 4 goes into a new variable appended to `statuses`.
  void AddEEPROMRow(CLINTransportSequence* sequence, uint16_t nad, uint8_t q, bool erase, uint8_t offset,
                    const uint8_t* bytes, uint32_t count, uint8_t chip_byte,
                    std::vector<CLINTransportSequenceVar*>* statuses);
  // Runs the rows and checks every row's status.
  bool RunEEPROMRows(CLINTransportSequence* sequence, CLINTransportSequenceVar* done, uint32_t length,
                     CZORProgressIndicator* progress, const std::vector<CLINTransportSequenceVar*>& statuses);
};
