/*
 * Client of the V1.1 bootloader protocol. Each public operation checks its arguments, builds one
 * transport sequence of command and data frames, pauses and reply reads, and runs it. It copies
 * reply bytes or variables out before deleting the sequence, then turns bus failures and device
 * status bytes into reported errors with a false result. Reads fetch 64-byte blocks or numbered
 * configuration items and unpack them as big-endian words. Writes send 62-byte data frames or
 * short command frames, followed (except at the broadcast NAD in WriteData) by a status query. OTP
 * and MTP programming share one routine driven by a ProgramTexts record, and a sequence variable
 * advanced per block or chunk feeds the progress indicator.
 */
#include "bootloader/protocol/backend_v1_1.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_types.h"
#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"

namespace {

// Error categories passed to ReportError: kBus for failed exchanges and device error codes,
// kArgument for refused inputs.
constexpr int kBus = 1;
constexpr int kArgument = 3;
// Scale factor for every fixed pause in this file, so 10 * kMs is 10000 in the delay's unit.
constexpr uint64_t kMs = 1000;
// kBlock is the read and programming block size, and kChunk is the data bytes per write frame.
// kAddressSpace bounds the 16-bit address fields, so start + length may reach 0x10000 but not pass
// it.
constexpr uint32_t kBlock = 64;
constexpr uint32_t kChunk = 62;
constexpr uint64_t kAddressSpace = 0x10000;

// Hi keeps bits 8..15 only, so Hi(0x12345) is 0x23 and Lo(0x12345) is 0x45. Be16 rebuilds a
// big-endian word, so {0x12, 0x34} gives 0x1234.
uint8_t Hi(uint32_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Lo(uint32_t value) { return static_cast<uint8_t>(value); }
uint16_t Be16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }

// Messages shared by WriteData and WriteSmall; kWriteStatus takes the device's code.
constexpr const char kWriteFailed[] = "LIN interaction has failed while writing data to device.";
constexpr const char kWriteStatus[] = "Device reports error code 0x%02x after writing data to device.";

}  // namespace

// The flag picks OTP (true) or MTP (false) framing and limits; the strings are what
// ProgramVerifyNodes reports for each refused argument and for a failed run.
struct CZORBackendV1_1::ProgramTexts {
  bool otp;
  const char* missing;
  const char* nad;
  const char* broadcast;
  const char* length;
  const char* start;
  const char* failed;
};

// The base receives the tag "ZORBEV1_1" along with the transport and reporter.
CZORBackendV1_1::CZORBackendV1_1(CLINTransport* transport, COSAReporter* parent)
    : CZORV1BackendBase("ZORBEV1_1", transport, parent, false) {}

CZORBackendV1_1::~CZORBackendV1_1() = default;

// ---- Status and reads ---------------------------------------------------------------------------

bool CZORBackendV1_1::ReadDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_6) {
  // ReadDeviceStatus and ProbeDeviceStatus share DeviceStatus and differ only in the flag they
  // pass.
  return DeviceStatus(nad, false, answering_nad, bytes_1_to_6);
}

bool CZORBackendV1_1::ProbeDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_6) {
  return DeviceStatus(nad, true, answering_nad, bytes_1_to_6);
}

// Reads 1..64 bytes from a 16-bit address with one block-read command, a pause, then a labelled
// reply. Reply byte 1 is the device status and data starts at byte 2, so size 10 needs a reply of
// at least 12 bytes.
bool CZORBackendV1_1::ReadBlock(uint16_t nad, uint16_t address, uint32_t size, uint8_t* destination) {
  if (!HaveTransport()) return false;
  if (destination == nullptr) return ReportError(kArgument, "Missing data buffer in block read method."), false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in block read method."), false;
  if (size < 1 || size > kBlock) {
    ReportError(kArgument, "Only data block of size 1...64 byte can be read (Requested size %i).",
                static_cast<int>(size));
    return false;
  }
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  AddFrame(sequence, Command(nad, 0, ZORV1_BLOCK_READ, {Hi(address), Lo(address), static_cast<uint8_t>(size)}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceLabel* reply = sequence->CreateLabel("");
  sequence->PlaceLabel(reply);
  AddBlockReply(sequence, kZORV1DataFrameSize - 1);
  sequence->AddDelay(10 * kMs);
  const int32_t state = Run(sequence, 10);
  // The reply is taken through its label, so it must be copied out before DeleteSequence.
  const std::vector<uint8_t> answer = ReplyData(sequence, reply);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while reading data from device."), false;
  // This check also keeps answer.size() - 2 below from wrapping around.
  if (answer.size() < 2) return ReportError(kBus, "No data received in reply to data read."), false;
  if (answer[1] != kZORV1StatusOk) {
    ReportError(kBus, "Device reported an error (Code 0x%02x) while reading data from device.", answer[1]);
    return false;
  }
  if (answer.size() - 2 < size) return ReportError(kBus, "Received less data than required in reply to data read."), false;
  std::memcpy(destination, answer.data() + 2, size);
  return true;
}

// Splits the range into 64-byte ReadBlock calls: 150 bytes from 0x1000 read 64 at 0x1000, 64 at
// 0x1040 and 22 at 0x1080. It stops at the first failed block, leaving earlier bytes already
// written.
bool CZORBackendV1_1::ReadMemory(uint16_t nad, uint32_t address, uint32_t length, uint8_t* destination,
                                 CZORProgressIndicator* parent) {
  CZORProgressIndicator progress(parent, 0.0);
  // An empty read succeeds at once, before any range or buffer check.
  if (length == 0) {
    progress.SetProgress(1.0);
    return true;
  }
  if (address >= kAddressSpace) return ReportError(kArgument, "Start address is out of range."), false;
  // The sum is taken in 64 bits so it cannot wrap: 0xFFC0 + 0x41 = 0x10001 is refused, while
  // 0xFFC0 + 0x40 is allowed.
  if (uint64_t{address} + length > kAddressSpace)
    return ReportError(kArgument, "Length of data to be read is out of range."), false;
  uint32_t done = 0;
  bool result = true;
  while (done < length) {
    progress.SetProgressFromRange(done, length, 0);
    const uint32_t size = std::min(length - done, kBlock);
    result = ReadBlock(nad, static_cast<uint16_t>(address + done), size,
                       destination == nullptr ? nullptr : destination + done);
    if (!result) break;
    done += size;
  }
  // On failure the progress stays at the start of the failed block.
  if (result) progress.SetProgress(1.0);
  return result;
}

// Reads five bytes of item id and copies length bytes starting at offset, filling positions past
// the fifth byte with 0xFF. For example, offset 3 and length 4 give reply[3], reply[4], 0xFF,
// 0xFF. A null destination still performs the read.
bool CZORBackendV1_1::ReadConfigAt(uint16_t nad, uint8_t id, uint8_t offset, uint8_t length, uint8_t* destination) {
  std::vector<uint8_t> reply(5);
  if (!ReadConfig(nad, id, 5, reply.data())) return false;
  if (destination != nullptr) {
    for (size_t i = 0; i < length; ++i) destination[i] = offset + i < reply.size() ? reply[offset + i] : 0xFF;
  }
  return true;
}

// ---- Configuration items ------------------------------------------------------------------------

bool CZORBackendV1_1::ReadWord(uint16_t nad, uint8_t id, uint16_t* value) {
  uint8_t bytes[2] = {0, 0};
  const bool result = ReadConfig(nad, id, 2, bytes);
  // The outputs come from a buffer that starts zeroed, also when the read failed.
  if (value != nullptr) *value = Be16(bytes);
  return result;
}

// Four bytes become two big-endian words, bytes 0..1 into first and 2..3 into second, from a
// zeroed buffer as in ReadWord.
bool CZORBackendV1_1::ReadPair(uint16_t nad, uint8_t id, uint16_t* first, uint16_t* second) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  const bool result = ReadConfig(nad, id, 4, bytes);
  if (first != nullptr) *first = Be16(bytes);
  if (second != nullptr) *second = Be16(bytes + 2);
  return result;
}

// Each reader names a fixed item id (3 to 14) and a byte count. ReadLINAAType hands its output
// straight to ReadConfig, whereas ReadLINAAIPU reads into a local byte and so accepts a null
// output.
bool CZORBackendV1_1::ReadLINAAType(uint16_t nad, uint8_t* value) { return ReadConfig(nad, 3, 1, value); }
bool CZORBackendV1_1::ReadSCIDivider(uint16_t nad, uint16_t* value) { return ReadWord(nad, 4, value); }
bool CZORBackendV1_1::ReadSysROMCRCAndVersion(uint16_t nad, uint16_t* crc, uint16_t* version) {
  return ReadPair(nad, 5, crc, version);
}
// Item 6 is three bytes: a big-endian word followed by one extra byte.
bool CZORBackendV1_1::ReadSysROMIfTable(uint16_t nad, uint16_t* value, uint8_t* extra) {
  uint8_t bytes[3] = {0, 0, 0};
  const bool result = ReadConfig(nad, 6, 3, bytes);
  if (value != nullptr) *value = Be16(bytes);
  if (extra != nullptr) *extra = bytes[2];
  return result;
}
bool CZORBackendV1_1::ReadFuncletBufferInfo(uint16_t nad, uint16_t* first, uint16_t* second) {
  return ReadPair(nad, 7, first, second);
}
bool CZORBackendV1_1::ReadMTPPrgKey(uint16_t nad, uint16_t* key) { return ReadWord(nad, 8, key); }
bool CZORBackendV1_1::ReadMTPPrgNominalMarginCRC(uint16_t nad, uint16_t* first, uint16_t* second) {
  return ReadPair(nad, 9, first, second);
}
bool CZORBackendV1_1::ReadMTPPrgLINCRC(uint16_t nad, uint16_t* value) { return ReadWord(nad, 10, value); }
bool CZORBackendV1_1::ReadOTPPrgWeakAndLeakyCRC(uint16_t nad, uint16_t* first, uint16_t* second) {
  return ReadPair(nad, 11, first, second);
}
bool CZORBackendV1_1::ReadOTPPrgNominalAndLINCRC(uint16_t nad, uint16_t* first, uint16_t* second) {
  return ReadPair(nad, 12, first, second);
}
bool CZORBackendV1_1::ReadLINAAThresholds(uint16_t nad, uint16_t* first, uint16_t* second) {
  return ReadPair(nad, 13, first, second);
}
bool CZORBackendV1_1::ReadLINAAIPU(uint16_t nad, uint8_t* value) {
  uint8_t byte = 0;
  const bool result = ReadConfig(nad, 14, 1, &byte);
  if (value != nullptr) *value = byte;
  return result;
}

// Writers send items 1, 3, 8, 13 and 14; words go high byte first, the layout the readers unpack,
// so key 0xA55A is sent as {0xA5, 0x5A}.
bool CZORBackendV1_1::WriteCmdId(uint16_t nad, uint8_t value) { return WriteConfig(nad, 1, 1, &value); }
bool CZORBackendV1_1::WriteLINAAType(uint16_t nad, uint8_t value) { return WriteConfig(nad, 3, 1, &value); }
bool CZORBackendV1_1::WriteLINAAIPU(uint16_t nad, uint8_t value) { return WriteConfig(nad, 14, 1, &value); }
bool CZORBackendV1_1::WriteMTPPrgKey(uint16_t nad, uint16_t key) {
  const uint8_t bytes[2] = {Hi(key), Lo(key)};
  return WriteConfig(nad, 8, 2, bytes);
}
bool CZORBackendV1_1::WriteLINAAThresholds(uint16_t nad, uint16_t first, uint16_t second) {
  const uint8_t bytes[4] = {Hi(first), Lo(first), Hi(second), Lo(second)};
  return WriteConfig(nad, 13, 4, bytes);
}

// ---- Reset NAD, call procedure ------------------------------------------------------------------

bool CZORBackendV1_1::ResetNAD(uint16_t nad) {
  // Sends one command frame with no arguments and reads no reply, so true only means the bus
  // exchange succeeded.
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad))
    return ReportError(kArgument, "NAD out of range for reset the NAD value of a node. "), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  AddFrame(sequence, Command(nad, 0, ZORV1_RESET_NAD, {}));
  const int32_t state = Run(sequence, 1);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "Reset the NAD value has failed."), false;
  return true;
}

bool CZORBackendV1_1::CallProcedure(uint16_t nad, uint16_t address, uint8_t argument_1, uint8_t argument_2,
                                    uint64_t processing_time) {
  // Sends the 16-bit address high byte first plus two argument bytes and reads no reply, then
  // waits processing_time even after a failed run.
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range for call procedure method."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  AddFrame(sequence, Command(nad, 0, ZORV1_CALL_PROCEDURE, {Hi(address), Lo(address), argument_1, argument_2}));
  const int32_t state = Run(sequence, 1);
  DeleteSequence(sequence);
  bool result = true;
  if (state != TSS_SUCCESS) {
    ReportError(kBus, "Call procedure has failed.");
    result = false;
  }
  // The division drops the remainder: 2500 waits 2 * kMs = 2000, and any value from 1 to 999 calls
  // Sleep(0). A failing Sleep also makes the result false.
  if (processing_time != 0 && !Sleep(processing_time / 1000 * kMs)) result = false;
  return result;
}

// ---- OTP and MTP --------------------------------------------------------------------------------

bool CZORBackendV1_1::ProgramVerifyNodes(const ProgramTexts& texts, uint16_t nad, const std::vector<uint16_t>& nodes,
                                         uint8_t area_command, const uint8_t* data, uint32_t length, uint32_t start,
                                         CZORProgressIndicator* parent, uint64_t wait, bool skip_check,
                                         bool bit_timing) {
  // Shared body of OTP and MTP programming: validate, queue the set-up, the numbered 64-byte data
  // frames and the optional status queries, run the whole sequence once, then judge each queried
  // NAD's reply.
  if (!HaveTransport()) return false;
  if (data == nullptr) return ReportError(kArgument, "%s", texts.missing), false;
  if (nad > 0xFF) return ReportError(kArgument, "%s", texts.nad), false;
  if (nad == kZORBroadcastNAD && nodes.empty()) return ReportError(kArgument, "%s", texts.broadcast), false;
  // Length must be a nonzero multiple of 4; MTP also caps it at 0xFF, so the largest MTP length is
  // 252.
  if (length == 0 || length % 4 != 0) return ReportError(kArgument, "%s", texts.length), false;
  if (!texts.otp && length > 0xFF)
    return ReportError(kArgument, "Length of data to be programmed into MTP is out of range."), false;
  if (start % 4 != 0) return ReportError(kArgument, "%s", texts.start), false;
  // The fields carry 8 bits (MTP) or 16 bits (OTP): a range past them is refused, never wrapped.
  const uint64_t space = texts.otp ? kAddressSpace : 0x100;
  // MTP bounds only the start, below 0x100. OTP also bounds the end, so start 0xFFF0 with 32 bytes
  // is refused.
  if (start >= space) return ReportError(kArgument, "Start address is out of range."), false;
  if (texts.otp && uint64_t{start} + length > space)
    return ReportError(kArgument, "Length of data to be programmed is out of range."), false;

  // The CRC covers the whole data and is sent, high byte first, in every status query frame.
  const uint16_t crc = ZORV1Crc16(data, length);
  CZORProgressIndicator progress(parent, 0.0);
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  // The block count rounds up, so 100 bytes make two blocks of 64 and 36.
  const uint32_t blocks = (length + kBlock - 1) / kBlock;
  if (texts.otp) {
    // OTP sets a fail target, sends the area command with five guard bytes, pauses, then sends the
    // program set-up with 16-bit start and length. MTP instead sends one row set-up with start and
    // length as single bytes.
    sequence->AddSetDataStepFailTarget(DSFR_TOO_LATE, FTCM_SET, nullptr);
    AddFrame(sequence, Command(nad, 0, area_command, {kZORGuardG4, kZORGuardG2, kZORGuardG1, kZORGuardG3, kZORGuardG7}));
    sequence->AddRefDelay(10 * kMs, nullptr, false);
    AddFrame(sequence, Command(nad, 0, ZORV1_PROGRAM_SETUP, {Hi(start), Lo(start), Hi(length), Lo(length)}));
  } else {
    AddFrame(sequence, Command(nad, 0, ZORV1_ROW_SETUP,
                               {Lo(start), Lo(length), kZORGuardG5, kZORGuardG6, kZORGuardG7}));
  }
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  // sent counts bytes for RunWithProgress and grows by 64 per block even for a short last block,
  // so 100 bytes end with sent at 128.
  CLINTransportSequenceVar* sent = NewVariable(sequence);
  sequence->AddOpConstVar(sent, 0, VOP_ASSIGN, sent);
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint8_t* block = data + uint64_t{k} * kBlock;
    const uint32_t size = std::min(kBlock, length - k * kBlock);
    sequence->AddOpVarConst(sent, sent, VOP_ADD, static_cast<int32_t>(kBlock));
    // Data frames are numbered from 1 and the number keeps only its low 8 bits; OTP uses the
    // program-data command, MTP the row-data command.
    AddDataFrame(sequence, Data(nad, 0, texts.otp ? ZORV1_PROGRAM_DATA : ZORV1_ROW_DATA,
                                {static_cast<uint8_t>(k + 1)}, block, size));
    // The pause after each block comes from BlockWait; bit timing is requested only for OTP.
    sequence->AddDelay(BlockWait(block, size, wait, texts.otp && bit_timing));
    sequence->AddSyncPoint();
  }
  std::map<uint16_t, CLINTransportSequenceLabel*> replies;
  // With skip_check, replies stays empty and the result rests on the run state alone.
  if (!skip_check) {
    const uint8_t status_command = texts.otp ? ZORV1_PROGRAM_STATUS : ZORV1_MTP_STATUS;
    // The OTP settle time grows with the data: 256 bytes are 4 blocks, so 4 * 20 * kMs passes
    // before the reply. MTP always waits 10 * kMs.
    const uint64_t settle = texts.otp ? uint64_t{blocks} * 20 * kMs : 10 * kMs;
    // Each query queues the status command with the CRC, the settle pause and a label on the
    // reply, and for listed nodes an extra pause. The map is keyed by NAD, so a repeated NAD keeps
    // only its last label.
    const auto query = [&](uint16_t node, bool listed) {
      CLINTransportSequenceLabel* label = sequence->CreateLabel("");
      AddFrame(sequence, Command(node, 0, status_command, {Hi(crc), Lo(crc)}));
      sequence->AddRefDelay(settle, nullptr, false);
      sequence->PlaceLabel(label);
      AddReply(sequence);
      if (listed) sequence->AddRefDelay(10 * kMs, nullptr, false);
      replies[node] = label;
    };
    // Without a list the addressed NAD itself is asked; with a list only the NADs from NodesToAsk
    // are asked, not nad.
    if (nodes.empty()) {
      query(nad, false);
    } else {
      for (uint16_t node : NodesToAsk(nodes)) query(node, true);
    }
  }
  sequence->AddDelay(10 * kMs);
  const int32_t state = RunWithProgress(sequence, sent, length, &progress);
  std::map<uint16_t, std::vector<uint8_t>> answers;
  // Every reply is copied out by its label before the sequence is deleted.
  for (const auto& [node, label] : replies) answers[node] = ReplyData(sequence, label);
  DeleteSequence(sequence);
  // A failed run reports texts.failed alone; no per-node reply is examined.
  if (state != TSS_SUCCESS) return ReportError(kBus, "%s", texts.failed), false;
  bool result = true;
  for (const auto& [node, answer] : answers) {
    // A usable reply has at least 8 bytes. Byte 3 is the command status and byte 4 the LIN error
    // code, and both are checked separately, so one NAD can produce two reports. Every NAD is
    // examined with no early stop.
    if (answer.size() <= 7) {
      ReportError(kBus, "Can't verify resulting for device at NAD 0x%02x.", node);
      result = false;
      continue;
    }
    if (answer[3] != kZORV1StatusOk) {
      if (texts.otp) {
        ReportError(kBus, "Device at NAD 0x%02x reports cmd error code 0x%02x after OTP programming.", node, answer[3]);
      } else {
        ReportError(kBus, "Device at NAD 0x%02x reports cmd error code 0x%02x after MTP programming.", node, answer[3]);
      }
      result = false;
    }
    if (answer[4] != 0) {
      if (texts.otp) {
        ReportError(kBus, "Device at NAD 0x%02x reports lin error code 0x%02x after OTP programming.", node, answer[4]);
      } else {
        ReportError(kBus, "Device at NAD 0x%02x reports lin error code 0x%02x after MTP programming.", node, answer[4]);
      }
      result = false;
    }
  }
  return result;
}

bool CZORBackendV1_1::ProgramOTPVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, uint8_t area_command,
                                            const uint8_t* data, uint32_t length, uint32_t start,
                                            CZORProgressIndicator* parent, uint64_t wait, bool skip_check,
                                            bool bit_timing) {
  // Static, so the OTP text record is built once and shared by every call.
  static const ProgramTexts texts{
      true,
      "Missing data for OTP programming.",
      "NAD out of range for OTP programming.",
      "Broadcast OTP programming requires a non empty set of nodes to be checked.",
      "Length of data to be programmed into OTP need to be aligned to 4 bytes.",
      "Start address for OTP programming needs to be aligned to 4 byte blocks.",
      "LIN interaction has failed while performing OTP programming."};
  return ProgramVerifyNodes(texts, nad, nodes, area_command, data, length, start, parent, wait, skip_check,
                            bit_timing);
}

bool CZORBackendV1_1::ProgramOTP(uint16_t nad, uint8_t area_command, const uint8_t* data, uint32_t length,
                                 uint32_t start, CZORProgressIndicator* parent, uint64_t wait) {
  // Single NAD with no node list, status check on, bit timing off.
  return ProgramOTPVerifyNodes(nad, {}, area_command, data, length, start, parent, wait, false, false);
}

bool CZORBackendV1_1::ProgramMTPVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, const uint8_t* data,
                                            uint32_t length, uint32_t start, CZORProgressIndicator* parent,
                                            uint64_t wait, bool skip_check) {
  static const ProgramTexts texts{
      false,
      "Missing data for MTP programming.",
      "NAD out of range for MTP programming.",
      "Broadcast MTP programming requires a non empty set of nodes to be checked.",
      "Length of data to be programmed into MTP need to be aligned to 4 bytes.",
      "Start address for MTP programming needs to be aligned to 4 byte blocks.",
      "LIN interaction has failed while performing MTP programming."};
  // MTP passes area command 0, which only the OTP branch would send.
  return ProgramVerifyNodes(texts, nad, nodes, 0, data, length, start, parent, wait, skip_check, false);
}

bool CZORBackendV1_1::ProgramMTP(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t start,
                                 CZORProgressIndicator* parent, uint64_t wait) {
  // Single NAD with no node list and the status check on.
  return ProgramMTPVerifyNodes(nad, {}, data, length, start, parent, wait, false);
}

// ---- Data writes --------------------------------------------------------------------------------

bool CZORBackendV1_1::WriteData(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t start,
                                CZORProgressIndicator* parent, uint64_t wait) {
  if (!HaveTransport()) return false;
  // An empty write succeeds before the null-data check.
  if (length == 0) return true;
  if (data == nullptr) return ReportError(kArgument, "Missing data for programming."), false;
  if (nad > 0xFF) return ReportError(kArgument, "NAD out of range for programming."), false;
  if (length > 0xFFFF) return ReportError(kArgument, "Length of data to be programmed is out of range."), false;
  if (start > 0xFFFF) return ReportError(kArgument, "Start address is out of range."), false;
  // The chunk addresses travel in 16 bits: a range past them is refused, never wrapped.
  if (uint64_t{start} + length > kAddressSpace)
    return ReportError(kArgument, "Length of data to be programmed is out of range."), false;
  CZORProgressIndicator progress(parent, 0.0);
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  CLINTransportSequenceVar* sent = NewVariable(sequence);
  sequence->AddOpConstVar(sent, 0, VOP_ASSIGN, sent);
  // Each 62-byte chunk carries its own 16-bit address and count: start 0x100 with length 130 sends
  // 62 at 0x100, 62 at 0x13E and 6 at 0x17C.
  for (uint32_t offset = 0; offset < length; offset += kChunk) {
    const uint32_t count = std::min(kChunk, length - offset);
    const uint32_t address = start + offset;
    // Advances by 62 per chunk even for the last one, so 130 bytes end with sent at 186.
    sequence->AddOpVarConst(sent, sent, VOP_ADD, static_cast<int32_t>(kChunk));
    AddDataFrame(sequence, Data(nad, 0, ZORV1_DATA_WRITE, {Hi(address), Lo(address), static_cast<uint8_t>(count)},
                                data + offset, count));
    // Each chunk is followed by a pause of wait, but never less than 10 * kMs.
    sequence->AddDelay(std::max<uint64_t>(wait, 10 * kMs));
    sequence->AddSyncPoint();
  }
  CLINTransportSequenceVar* status = nullptr;
  // The broadcast NAD gets no status query and its code defaults to OK, so its result reflects
  // only the bus run.
  if (nad != kZORBroadcastNAD) {
    AddFrame(sequence, Command(nad, 0, ZORV1_STATUS, {}));
    sequence->AddRefDelay(10 * kMs, nullptr, false);
    status = NewVariable(sequence);
    AddReply(sequence);
    // Reply byte 3 is the status; ByteOf must read it before DeleteSequence.
    AddReadByte(sequence, status, 3);
    sequence->AddDelay(10 * kMs);
  }
  const int32_t state = RunWithProgress(sequence, sent, length, &progress);
  const uint8_t code = status != nullptr ? ByteOf(status) : kZORV1StatusOk;
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, kWriteFailed), false;
  if (code != kZORV1StatusOk) return ReportError(kBus, kWriteStatus, code), false;
  return true;
}

// With frame set, up to 62 bytes go in a data frame padded with 0x00. Otherwise up to 3 bytes are
// packed into a zero-padded command frame, so {0xAA, 0xBB} to 0x1234 sends 12 34 02 AA BB 00. Both
// forms then query the status, whose byte 3 must be OK.
bool CZORBackendV1_1::WriteSmall(uint16_t nad, uint16_t address, uint32_t length, const uint8_t* data, bool frame) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in read conf."), false;
  // Zero length succeeds after the NAD check but before the length and data checks.
  if (length == 0) return true;
  if (!frame && length > 3) return ReportError(kArgument, "At most 3 bytes can be written in one write operation."), false;
  if (frame && length > kChunk)
    return ReportError(kArgument, "At most 62 bytes can be writen in one write operation."), false;
  if (data == nullptr) return ReportError(kArgument, "Missing data for programming."), false;
  // A range past the 16-bit space is refused, for example address 0xFFFF with 2 bytes.
  if (uint64_t{address} + length > kAddressSpace)
    return ReportError(kArgument, "Length of data to be programmed is out of range."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  if (frame) {
    AddDataFrame(sequence, Data(nad, 0, ZORV1_DATA_WRITE, {Hi(address), Lo(address), static_cast<uint8_t>(length)},
                                data, length, 0x00));
  } else {
    uint8_t bytes[3] = {0x00, 0x00, 0x00};
    std::memcpy(bytes, data, length);
    AddFrame(sequence, Command(nad, 0, ZORV1_DATA_WRITE,
                               {Hi(address), Lo(address), static_cast<uint8_t>(length), bytes[0], bytes[1], bytes[2]}));
  }
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  AddFrame(sequence, Command(nad, 0, ZORV1_STATUS, {}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceVar* status = NewVariable(sequence);
  AddReply(sequence);
  AddReadByte(sequence, status, 3);
  sequence->AddDelay(10 * kMs);
  const int32_t state = Run(sequence, 1);
  const uint8_t code = ByteOf(status);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, kWriteFailed), false;
  if (code != kZORV1StatusOk) return ReportError(kBus, kWriteStatus, code), false;
  return true;
}

bool CZORBackendV1_1::WriteDataShort(uint16_t nad, uint16_t address, uint32_t length, const uint8_t* data) {
  // The command-frame form, limited to 3 bytes.
  return WriteSmall(nad, address, length, data, false);
}

bool CZORBackendV1_1::WriteDataFrame(uint16_t nad, uint16_t address, uint32_t length, const uint8_t* data) {
  // The data-frame form, limited to 62 bytes.
  return WriteSmall(nad, address, length, data, true);
}
