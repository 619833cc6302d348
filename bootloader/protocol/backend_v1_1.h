// The client side of protocol V1.1 (tag "ZORBEV1_1"), the revision of V1 that the first-generation
// OTP/MTP device type speaks. Same frames and run pattern as V1 (backend_v1_base.h), but no frame
// numbers and no protocol state: every frame is [NAD, command, parameters]. It adds the reset-NAD
// and call-procedure commands, programs OTP and MTP memory, writes data in 62-byte frames and has
// its own set of configuration items; its configuration write carries up to 4 data bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "bootloader/protocol/backend_v1_base.h"

class CZORBackendV1_1 : public CZORV1BackendBase {
 public:
  CZORBackendV1_1(CLINTransport* transport, COSAReporter* parent);
  ~CZORBackendV1_1() override;

  // Status command and reply bytes 0..6 (byte 0, the answering NAD, as 16 bits).
  bool ReadDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_6);
  bool ProbeDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_6);

  // Up to 64 bytes from the address (no memory area in V1.1).
  bool ReadBlock(uint16_t nad, uint16_t address, uint32_t size, uint8_t* destination);
  bool ReadMemory(uint16_t nad, uint32_t address, uint32_t length, uint8_t* destination,
                  CZORProgressIndicator* parent);

  bool ResetNAD(uint16_t nad);
  // Sleeps processing_time / 1000 ms after the frame, whatever the outcome.
  bool CallProcedure(uint16_t nad, uint16_t address, uint8_t argument_1, uint8_t argument_2,
                     uint64_t processing_time);

  // As ReadConfig, from reply byte offset + 3 on.
  bool ReadConfigAt(uint16_t nad, uint8_t id, uint8_t offset, uint8_t length, uint8_t* destination);

  // ---- Configuration items (two-byte values big-endian) ------------------------------------
  bool ReadLINAAType(uint16_t nad, uint8_t* value);
  bool ReadSCIDivider(uint16_t nad, uint16_t* value);
  bool ReadSysROMCRCAndVersion(uint16_t nad, uint16_t* crc, uint16_t* version);
  bool ReadSysROMIfTable(uint16_t nad, uint16_t* value, uint8_t* extra);
  bool ReadFuncletBufferInfo(uint16_t nad, uint16_t* first, uint16_t* second);
  bool ReadMTPPrgKey(uint16_t nad, uint16_t* key);
  bool ReadMTPPrgNominalMarginCRC(uint16_t nad, uint16_t* first, uint16_t* second);
  bool ReadMTPPrgLINCRC(uint16_t nad, uint16_t* value);
  bool ReadOTPPrgWeakAndLeakyCRC(uint16_t nad, uint16_t* first, uint16_t* second);
  bool ReadOTPPrgNominalAndLINCRC(uint16_t nad, uint16_t* first, uint16_t* second);
  bool ReadLINAAThresholds(uint16_t nad, uint16_t* first, uint16_t* second);
  bool ReadLINAAIPU(uint16_t nad, uint8_t* value);

  bool WriteCmdId(uint16_t nad, uint8_t value);
  bool WriteLINAAType(uint16_t nad, uint8_t value);
  bool WriteLINAAIPU(uint16_t nad, uint8_t value);
  bool WriteMTPPrgKey(uint16_t nad, uint16_t key);
  bool WriteLINAAThresholds(uint16_t nad, uint16_t first, uint16_t second);

  // ---- OTP, MTP and data writes --------------------------------------------------------------
  // 4-byte aligned; NAD 0x7F needs a node list. The device checks the CRC the status frame carries.
  bool ProgramOTPVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, uint8_t area_command,
                             const uint8_t* data, uint32_t length, uint32_t start, CZORProgressIndicator* parent,
                             uint64_t wait, bool skip_check, bool bit_timing);
  bool ProgramOTP(uint16_t nad, uint8_t area_command, const uint8_t* data, uint32_t length, uint32_t start,
                  CZORProgressIndicator* parent, uint64_t wait);
  // Start and length each up to 255, 4-byte aligned.
  bool ProgramMTPVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, const uint8_t* data, uint32_t length,
                             uint32_t start, CZORProgressIndicator* parent, uint64_t wait, bool skip_check);
  bool ProgramMTP(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t start, CZORProgressIndicator* parent,
                  uint64_t wait);
  // Any length in 62-byte frames, then (not for 0x7F) a status query.
  bool WriteData(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t start, CZORProgressIndicator* parent,
                 uint64_t wait);
  // Up to 3 bytes in a command frame / up to 62 in a data frame, each with a status query.
  bool WriteDataShort(uint16_t nad, uint16_t address, uint32_t length, const uint8_t* data);
  bool WriteDataFrame(uint16_t nad, uint16_t address, uint32_t length, const uint8_t* data);

 private:
  bool ReadPair(uint16_t nad, uint8_t id, uint16_t* first, uint16_t* second);
  bool ReadWord(uint16_t nad, uint8_t id, uint16_t* value);
  bool WriteSmall(uint16_t nad, uint16_t address, uint32_t length, const uint8_t* data, bool frame);
  struct ProgramTexts;
  bool ProgramVerifyNodes(const ProgramTexts& texts, uint16_t nad, const std::vector<uint16_t>& nodes,
                          uint8_t area_command, const uint8_t* data, uint32_t length, uint32_t start,
                          CZORProgressIndicator* parent, uint64_t wait, bool skip_check, bool bit_timing);
};
