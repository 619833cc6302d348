/*
 * Runs the first-generation bootloader operations on a device at a NAD. Each operation checks its
 * arguments, builds one transport sequence of command and data frames, delays and reply reads,
 * runs it, and then checks the status byte in the device's reply. Frames are numbered from the
 * per-NAD counter: a method reads Counter(nad), numbers its frames c + 1, c + 2 and so on, and
 * stores the last number with StoreCounter before the run. Reply bytes are taken through labels or
 * sequence variables before the sequence is deleted. Longer reads and EEPROM erases loop over the
 * single-block operations.
 */
#include "bootloader/protocol/backend_v1.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_types.h"
#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"

namespace {

// Codes passed to ReportError: kBus for failed runs and error answers from the device, also for a
// few refusals (the NAD check in EraseFlashVerifyNodes, an invalid SFR area, too few FTP blocks);
// kArgument for the other arguments refused before any frame is sent.
constexpr int kBus = 1;
constexpr int kArgument = 3;
// Factor applied to every fixed delay added here; wait_1, wait_2 and wait arrive already scaled
// and are passed to the sequence unchanged.
constexpr uint64_t kMs = 1000;
// Largest single block read, the flash programming alignment, and the row boundary at which EEPROM
// and FTP writes are split.
constexpr uint32_t kBlock = 64;
// Upper limit of bytes in one SFR data frame; it stays below 0x40, so the length never reaches the
// area bits it shares a byte with.
constexpr uint32_t kSfrMax = 62;
// Addresses and lengths travel in 16-bit fields, so a range may end at 0x10000 but not past it.
constexpr uint64_t kAddressSpace = 0x10000;

// Configuration item IDs; the hexadecimal ones go through ReadConfigValue or are written directly
// by WriteSerialNumber, the decimal ones through ReadConfig and WriteConfig.
constexpr uint8_t kConfigProtocolVersion = 0x05;
constexpr uint8_t kConfigZorVersion = 0x06;
constexpr uint8_t kConfigBuildNumber = 0x0A;
constexpr uint8_t kConfigSerialLow = 0x0B;
constexpr uint8_t kConfigSerialHigh = 0x0C;
constexpr uint8_t kConfigFtpKey1 = 5;
constexpr uint8_t kConfigFtpKey2 = 6;
constexpr uint8_t kConfigCheckMode = 13;
constexpr uint8_t kConfigFlashReadDisable = 14;
constexpr uint8_t kConfigPin = 15;
constexpr uint8_t kConfigDeviceSerial = 27;
constexpr uint8_t kConfigProtectLevel = 29;
constexpr uint8_t kConfigJtagDisable = 30;
constexpr uint8_t kConfigSfrDisable = 31;
constexpr uint8_t kConfigFlashWriteDisable = 32;

// Bits 8-15 and 0-7 of a value, e.g. Hi(0x1234) = 0x12 and Lo(0x1234) = 0x34; Hi(value >> 16)
// gives bits 24-31.
uint8_t Hi(uint32_t value) { return static_cast<uint8_t>(value >> 8); }
uint8_t Lo(uint32_t value) { return static_cast<uint8_t>(value); }

}  // namespace

CZORBackend::CZORBackend(CLINTransport* transport, COSAReporter* parent)
    : CZORV1BackendBase("ZORBE", transport, parent, true) {}

CZORBackend::~CZORBackend() = default;

// ---- Status -------------------------------------------------------------------------------------

bool CZORBackend::ReadDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_5) {
  // Reading and probing share DeviceStatus and differ only in its flag: false here, true in the
  // probe.
  return DeviceStatus(nad, false, answering_nad, bytes_1_to_5);
}

bool CZORBackend::ProbeDeviceStatus(uint16_t nad, uint16_t* answering_nad, uint8_t* bytes_1_to_5) {
  return DeviceStatus(nad, true, answering_nad, bytes_1_to_5);
}

// ---- Memory reads -------------------------------------------------------------------------------

bool CZORBackend::ReadBlock(uint16_t nad, uint8_t area, uint16_t address, uint32_t size, uint8_t* destination) {
  // Checks run in this order and each stops before a sequence exists, so a refused call sends
  // nothing and leaves the counter unchanged.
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
  // One frame is sent, numbered c + 1; e.g. counter 0x20 gives frame 0x21, which is stored as the
  // new counter.
  const uint8_t c = Counter(nad);
  // Payload: the 16-bit address high byte first, the byte count, then the memory area.
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_BLOCK_READ,
                             {Hi(address), Lo(address), static_cast<uint8_t>(size), area}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  // The label is placed right before the reply frames, so ReplyData returns the bytes of that
  // reply.
  CLINTransportSequenceLabel* reply = sequence->CreateLabel("");
  sequence->PlaceLabel(reply);
  AddBlockReply(sequence, kZORV1DataFrameSize);
  sequence->AddDelay(10 * kMs);
  // The counter is stored before the run, so it advances even when the run fails.
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 10);
  // The reply is copied out before DeleteSequence, because the label belongs to the sequence.
  const std::vector<uint8_t> answer = ReplyData(sequence, reply);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while reading data from device."), false;
  // Reply layout: byte 2 is the status, the data starts at byte 3; a shorter answer carries no
  // status.
  if (answer.size() < 3) return ReportError(kBus, "No data received in reply to data read."), false;
  if (answer[2] != kZORV1StatusOk) {
    ReportError(kBus, "Device reported an error (Code 0x%02x) while reading data from device.", answer[2]);
    return false;
  }
  // Safe from underflow since the size is at least 3 here; a 64-byte read needs an answer of at
  // least 67 bytes.
  if (answer.size() - 3 < size) return ReportError(kBus, "Received less data than required in reply to data read."), false;
  std::memcpy(destination, answer.data() + 3, size);
  return true;
}

bool CZORBackend::ReadMemory(uint16_t nad, uint8_t area, uint32_t address, uint32_t length, uint8_t* destination,
                             CZORProgressIndicator* parent) {
  // The child indicator reports to the parent; an empty read is complete at once without touching
  // the bus.
  CZORProgressIndicator progress(parent, 0.0);
  if (length == 0) {
    progress.SetProgress(1.0);
    return true;
  }
  // The address field has 16 bits: a range past it is refused, never wrapped.
  if (address >= kAddressSpace) return ReportError(kArgument, "Start address is out of range."), false;
  // Checked in 64 bits so the sum cannot wrap: address 0xFFC0 with length 0x40 ends at 0x10000 and
  // passes, length 0x41 is refused.
  if (uint64_t{address} + length > kAddressSpace)
    return ReportError(kArgument, "Length of data to be read is out of range."), false;
  progress.SetProgress(0.0);
  uint32_t done = 0;
  bool result = true;
  while (done < length) {
    progress.SetProgressFromRange(done, length, 0);
    // Chunks of at most 64 bytes: a length of 150 is read as 64, 64 and 22. The cast keeps the
    // address, since address + done stays below 0x10000.
    const uint32_t size = std::min(length - done, kBlock);
    // A null destination is handed on as null, so the first ReadBlock reports the missing buffer
    // and the loop stops.
    result = ReadBlock(nad, area, static_cast<uint16_t>(address + done), size,
                       destination == nullptr ? nullptr : destination + done);
    if (!result) break;
    done += size;
  }
  // On failure the progress stays at the last chunk's range value and the first failed block's
  // error is the one reported.
  if (result) progress.SetProgress(1.0);
  return result;
}

// ---- Configuration items ------------------------------------------------------------------------

bool CZORBackend::ReadProtocolVersion(uint16_t nad, uint16_t* version) {
  // The item is read as two bytes into a 32-bit value and cut to 16 bits; a null target still
  // causes the bus read.
  uint32_t value = 0;
  if (!ReadConfigValue(nad, kConfigProtocolVersion, 2,
                       "LIN interaction has failed while reading device protocol version.", &value))
    return false;
  if (version != nullptr) *version = static_cast<uint16_t>(value);
  return true;
}

bool CZORBackend::ReadZORVersion(uint16_t nad, uint32_t* version) {
  return ReadConfigValue(nad, kConfigZorVersion, 4, "LIN interaction has failed while reading device ZOR version.",
                         version);
}

bool CZORBackend::ReadZORBuildVersion(uint16_t nad, uint16_t* build) {
  uint32_t value = 0;
  if (!ReadConfigValue(nad, kConfigBuildNumber, 2,
                       "LIN interaction has failed while reading device ZOR build version.", &value))
    return false;
  if (build != nullptr) *build = static_cast<uint16_t>(value);
  return true;
}

bool CZORBackend::ReadByte(uint16_t nad, uint8_t id, uint8_t* value) { return ReadConfig(nad, id, 1, value); }

bool CZORBackend::ReadFTPKey(uint16_t nad, uint8_t size, uint8_t* destination) {
  // Only a 2-byte key is accepted, read as two one-byte items; other sizes or a null buffer fail
  // without a report. If the second read fails the first byte is already written.
  if (size != 2 || destination == nullptr) return false;
  return ReadConfig(nad, kConfigFtpKey1, 1, destination) && ReadConfig(nad, kConfigFtpKey2, 1, destination + 1);
}

bool CZORBackend::ReadFBLPin(uint16_t nad, uint8_t* pin, uint8_t* enabled) {
  uint8_t bytes[2];
  if (!ReadConfig(nad, kConfigPin, 2, bytes)) return false;
  if (pin != nullptr) *pin = bytes[0];
  // The item's first byte is the PIN, the second the enable flag, which is narrowed to 0 or 1.
  if (enabled != nullptr) *enabled = bytes[1] != 0 ? 1 : 0;
  return true;
}

bool CZORBackend::ReadAppCheckMode(uint16_t nad, uint8_t* mode) { return ReadByte(nad, kConfigCheckMode, mode); }
bool CZORBackend::ReadDisableFlashRead(uint16_t nad, uint8_t* value) {
  return ReadByte(nad, kConfigFlashReadDisable, value);
}
bool CZORBackend::ReadDisableFlashWrite(uint16_t nad, uint8_t* value) {
  return ReadByte(nad, kConfigFlashWriteDisable, value);
}
bool CZORBackend::ReadProtectLevel(uint16_t nad, uint8_t* level) { return ReadByte(nad, kConfigProtectLevel, level); }
bool CZORBackend::ReadDisableJTAG(uint16_t nad, uint8_t* value) { return ReadByte(nad, kConfigJtagDisable, value); }
bool CZORBackend::ReadDisableSFRAccess(uint16_t nad, uint8_t* value) {
  return ReadByte(nad, kConfigSfrDisable, value);
}

bool CZORBackend::ReadDeviceSerial(uint16_t nad, uint32_t* serial) {
  uint8_t bytes[4];
  if (!ReadConfig(nad, kConfigDeviceSerial, 4, bytes)) return false;
  if (serial != nullptr)
    *serial = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
  return true;
}

bool CZORBackend::WriteByte(uint16_t nad, uint8_t id, uint8_t value) { return WriteConfig(nad, id, 1, &value); }

bool CZORBackend::WriteFTPKey(uint16_t nad, uint8_t size, const uint8_t* data) {
  if (size != 2 || data == nullptr) return false;
  // Mirrors ReadFTPKey: two one-byte writes, the second only after the first succeeds.
  return WriteConfig(nad, kConfigFtpKey1, 1, data) && WriteConfig(nad, kConfigFtpKey2, 1, data + 1);
}

bool CZORBackend::WriteFBLPin(uint16_t nad, uint8_t pin, uint8_t enable) {
  // The PIN must fit in four bits; the enable byte is written as given, not narrowed like the
  // disable flags below.
  if (pin > 15) return ReportError(kArgument, "Bootloader PIN configuration out of range."), false;
  const uint8_t bytes[2] = {pin, enable};
  return WriteConfig(nad, kConfigPin, 2, bytes);
}

bool CZORBackend::WriteAppCheckMode(uint16_t nad, uint8_t mode) {
  // Modes 0 to 2 are accepted.
  if (mode > 2) return ReportError(kArgument, "Invalid application check mode %i.", mode), false;
  return WriteByte(nad, kConfigCheckMode, mode);
}

bool CZORBackend::WriteDisableFlashRead(uint16_t nad, uint8_t flag) {
  return WriteByte(nad, kConfigFlashReadDisable, flag != 0 ? 1 : 0);
}
bool CZORBackend::WriteDisableFlashWrite(uint16_t nad, uint8_t flag) {
  return WriteByte(nad, kConfigFlashWriteDisable, flag != 0 ? 1 : 0);
}

bool CZORBackend::WriteProtectLevel(uint16_t nad, uint8_t level) {
  // Only these four level values are written; any other is refused before the bus is used.
  if (level != 0 && level != 1 && level != 0xFA && level != 0xFF)
    return ReportError(kArgument, "Invalid protection level number."), false;
  return WriteByte(nad, kConfigProtectLevel, level);
}

bool CZORBackend::WriteDisableJTAG(uint16_t nad, uint8_t flag) {
  return WriteByte(nad, kConfigJtagDisable, flag != 0 ? 1 : 0);
}
bool CZORBackend::WriteDisableSFRAccess(uint16_t nad, uint8_t flag) {
  return WriteByte(nad, kConfigSfrDisable, flag != 0 ? 1 : 0);
}

bool CZORBackend::WriteSerialNumber(uint16_t nad, const uint32_t* serial) {
  if (!HaveTransport()) return false;
  // This path builds its own frames instead of WriteConfig and then confirms the result by reading
  // it back.
  if (NadNotAddressable(nad))
    return ReportError(kArgument, "NAD out of range while setting initial NAD configuration."), false;
  if (serial == nullptr) return ReportError(kArgument, "Missing data in set config method."), false;
  const uint32_t value = *serial;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  sequence->AddDelay(10 * kMs);
  // The serial is split into two 16-bit items, low half first, each low byte first: 0x12345678
  // sends 78 56 to the low item, then 34 12 to the high item.
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_CONFIG,
                             {kZORV1ConfigWrite, kConfigSerialLow, Lo(value), Hi(value)}));
  sequence->AddDelay(60 * kMs);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 2), ZORV1_CONFIG,
                             {kZORV1ConfigWrite, kConfigSerialHigh, Lo(value >> 16), Hi(value >> 16)}));
  sequence->AddDelay(60 * kMs);
  // Frames c + 1 and c + 2 were sent; the counter is stored as c + 3.
  StoreCounter(nad, static_cast<uint8_t>(c + 3));
  // No reply is read in this sequence; success is judged only by the read-back that follows.
  const int32_t state = Run(sequence, 1);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while setting serial number."), false;
  uint32_t read = 0;
  // A failed read-back and a differing value both fail the call, the latter reporting both
  // numbers.
  if (!ReadSerialNumber(nad, &read)) return ReportError(kBus, "Read back of device serial number failed."), false;
  if (read != value) {
    ReportError(kBus, "Device reports a different serial number than set 0x%08x != 0x%08x.", read, value);
    return false;
  }
  return true;
}

bool CZORBackend::RestoreDefaultConfig(uint16_t nad) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in setting config defaults."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  sequence->AddDelay(50 * kMs);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_RESTORE_DEFAULTS, {}));
  sequence->AddDelay(50 * kMs);
  // The variable receives reply byte 2, the same status position as in ReadBlock's answer.
  CLINTransportSequenceVar* status = NewVariable(sequence);
  AddReply(sequence);
  AddReadByte(sequence, status, 2);
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 10);
  // The status is taken while the sequence still exists; it is only judged after the run state.
  const uint8_t code = ByteOf(status);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while setting default config."), false;
  if (code != kZORV1StatusOk)
    return ReportError(kBus, "Setting default config has failed with status code 0x%02x.", code), false;
  return true;
}

bool CZORBackend::WriteAppCRCCookie(uint16_t nad, uint8_t cookie) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad))
    return ReportError(kArgument, "NAD out of range in setting application CRC cookie."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  sequence->AddDelay(50 * kMs);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_APP_CRC_COOKIE, {cookie}));
  sequence->AddDelay(100 * kMs);
  CLINTransportSequenceVar* status = NewVariable(sequence);
  AddReply(sequence);
  AddReadByte(sequence, status, 2);
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 10);
  const uint8_t code = ByteOf(status);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS)
    return ReportError(kBus, "LIN interaction has failed while setting application CRC cookie."), false;
  if (code != kZORV1StatusOk)
    return ReportError(kBus, "Setting application CRC cookie has failed with status code 0x%02x.", code), false;
  return true;
}

// ---- Flash erase and programming ----------------------------------------------------------------

bool CZORBackend::EraseFlashVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, uint8_t command,
                                        uint8_t selector, uint16_t page_mask, uint64_t wait_1, uint64_t wait_2,
                                        bool skip_check) {
  if (!HaveTransport()) return false;
  // Only a one-byte NAD is required here, so the broadcast NAD is accepted when a node list comes
  // with it.
  if (nad > 0xFF) return ReportError(kBus, "NAD out of range."), false;
  // A broadcast gets no single answer, so the status is asked of each listed node instead.
  if (nad == kZORBroadcastNAD && nodes.empty())
    return ReportError(kArgument, "Broadcast flash erase requires a non empty set of nodes to be checked."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  // Every status query, of the NAD or of each listed node, uses the same frame number, c + 3.
  const uint8_t status_number = static_cast<uint8_t>(c + 3);
  // Frame c + 1 carries the erase command with guard bytes, frame c + 2 the selector, two more
  // guard bytes and the page mask high byte first.
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), command, {kZORGuardG1, kZORGuardG2}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 2), ZORV1_ERASE_SELECT,
                             {selector, kZORGuardG3, kZORGuardG4, Hi(page_mask), Lo(page_mask)}));
  sequence->AddRefDelay(wait_1, nullptr, false);
  // Keyed by node, so each node's reply is read once; with skip_check the map stays empty and only
  // the run state decides.
  std::map<uint16_t, CLINTransportSequenceLabel*> replies;
  if (!skip_check) {
    // Without a node list the erased NAD itself is asked, after wait_2.
    if (nodes.empty()) {
      CLINTransportSequenceLabel* label = sequence->CreateLabel("");
      AddFrame(sequence, Command(nad, status_number, ZORV1_ERASE_STATUS, {}));
      sequence->AddRefDelay(wait_2, nullptr, false);
      sequence->PlaceLabel(label);
      AddReply(sequence);
      replies[nad] = label;
    } else {
      // Each listed node gets its own query, a gap after its reply, and its counter set to the
      // shared status number.
      for (uint16_t node : NodesToAsk(nodes)) {
        CLINTransportSequenceLabel* label = sequence->CreateLabel("");
        AddFrame(sequence, Command(node, status_number, ZORV1_ERASE_STATUS, {}));
        sequence->AddRefDelay(wait_2, nullptr, false);
        sequence->PlaceLabel(label);
        AddReply(sequence);
        sequence->AddRefDelay(10 * kMs, nullptr, false);
        StoreCounter(node, status_number);
        replies[node] = label;
      }
    }
  }
  sequence->AddDelay(10 * kMs);
  // The erasing NAD's counter ends at the status number too, whether or not queries were added.
  StoreCounter(nad, status_number);
  const int32_t state = Run(sequence, 10);
  std::map<uint16_t, std::vector<uint8_t>> answers;
  for (const auto& [node, label] : replies) answers[node] = ReplyData(sequence, label);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while performing FLASH erasing."), false;
  bool result = true;
  for (const auto& [node, answer] : answers) {
    // A usable answer has more than 7 bytes with the status at byte 2; every node is checked and
    // reported, so one failure does not hide another.
    if (answer.size() <= 7) {
      ReportError(kBus, "Can't verify resulting error code for device at NAD 0x%02x.", node);
      result = false;
    } else if (answer[2] != kZORV1StatusOk) {
      ReportError(kBus, "Device at NAD 0x%02x reports error code 0x%02x after FLASH erasing.", node, answer[2]);
      result = false;
    }
  }
  return result;
}

bool CZORBackend::EraseFlash(uint16_t nad, uint8_t command, uint8_t selector, uint16_t page_mask, uint64_t wait_1,
                             uint64_t wait_2) {
  // Erases without a node list, so only the addressed device's status is checked.
  return EraseFlashVerifyNodes(nad, {}, command, selector, page_mask, wait_1, wait_2, false);
}

bool CZORBackend::ProgramFlashVerifyNodes(uint16_t nad, const std::vector<uint16_t>& nodes, uint8_t area_command,
                                          const uint8_t* data, uint32_t length, uint32_t start,
                                          uint16_t* device_crc, CZORProgressIndicator* parent, uint64_t wait,
                                          bool skip_check, bool bit_timing) {
  if (!HaveTransport()) return false;
  if (data == nullptr) return ReportError(kArgument, "Missing data for flash programming."), false;
  // As in erasing, only a one-byte NAD is needed, leaving the broadcast NAD to the node-list
  // check.
  if (nad > 0xFF) return ReportError(kArgument, "NAD out of range for flash progamming."), false;
  if (nad == kZORBroadcastNAD && nodes.empty()) {
    ReportError(kArgument, "Broadcast flash programming requires a non empty set of nodes to be checked.");
    return false;
  }
  // Data is sent in whole 64-byte blocks, so both the length and the start must be multiples of
  // 64.
  if (length == 0 || length % kBlock != 0)
    return ReportError(kArgument, "Lenght of data to be programmed into flash need to be aligned to 64 bytes."), false;
  if (start % kBlock != 0)
    return ReportError(kArgument, "Start address for flash programming needs to be aligned to 64 byte blocks."), false;
  // Start and length travel in 16-bit fields.
  if (start >= kAddressSpace) return ReportError(kArgument, "Start address is out of range."), false;
  if (uint64_t{start} + length > kAddressSpace)
    return ReportError(kArgument, "Length of data to be programmed is out of range."), false;

  // The CRC covers all the data and travels in the first frame; each checked device must report
  // the same value.
  const uint16_t crc = ZORV1Crc16(data, length);
  CZORProgressIndicator progress(parent, 0.0);
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  const uint32_t blocks = length / kBlock;
  // Numbering: c + 1 header, c + 2 setup, c + 3 + k for data block k, then the status queries.
  // E.g. c = 10 and 256 bytes give blocks 13 to 16 and status 17; the 8-bit numbers wrap past 255.
  const uint8_t status_number = static_cast<uint8_t>(c + 3 + blocks);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), area_command,
                             {kZORGuardG1, kZORGuardG2, Hi(crc), Lo(crc), kZORGuardG3}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  // Setup carries the length and start address, each high byte first.
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 2), ZORV1_PROGRAM_SETUP,
                             {Hi(length), Lo(length), Hi(start), Lo(start), kZORGuardG4}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceVar* sent = NewVariable(sequence);
  // The sent counter starts at 0 and grows by 64 before each data frame; RunWithProgress compares
  // it with the length to drive the progress.
  sequence->AddOpConstVar(sent, 0, VOP_ASSIGN, sent);
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint8_t* block = data + uint64_t{k} * kBlock;
    sequence->AddOpVarConst(sent, sent, VOP_ADD, static_cast<int32_t>(kBlock));
    AddDataFrame(sequence, Data(nad, static_cast<uint8_t>(c + 3 + k), ZORV1_PROGRAM_DATA, {}, block, kBlock));
    // The pause after each block comes from BlockWait with the caller's wait and bit_timing; a
    // sync point follows each block.
    sequence->AddDelay(BlockWait(block, kBlock, wait, bit_timing));
    sequence->AddSyncPoint();
  }
  std::map<uint16_t, CLINTransportSequenceLabel*> replies;
  if (!skip_check) {
    // Listed nodes get an extra gap after their reply and their counter set to the status number;
    // the addressed NAD's counter is stored below in any case.
    const auto query = [&](uint16_t node, bool listed) {
      CLINTransportSequenceLabel* label = sequence->CreateLabel("");
      AddFrame(sequence, Command(node, status_number, ZORV1_PROGRAM_STATUS, {}));
      sequence->AddRefDelay(10 * kMs, nullptr, false);
      sequence->PlaceLabel(label);
      AddReply(sequence);
      if (listed) {
        sequence->AddRefDelay(10 * kMs, nullptr, false);
        StoreCounter(node, status_number);
      }
      replies[node] = label;
    };
    if (nodes.empty()) {
      query(nad, false);
    } else {
      for (uint16_t node : NodesToAsk(nodes)) query(node, true);
    }
  }
  sequence->AddDelay(10 * kMs);
  // Stored before the run, so the counter moves on even if programming fails.
  StoreCounter(nad, status_number);
  const int32_t state = RunWithProgress(sequence, sent, length, &progress);
  std::map<uint16_t, std::vector<uint8_t>> answers;
  for (const auto& [node, label] : replies) answers[node] = ReplyData(sequence, label);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS)
    return ReportError(kBus, "LIN interaction has failed while performing FLASH programming."), false;
  bool result = true;
  for (const auto& [node, answer] : answers) {
    if (answer.size() <= 7) {
      ReportError(kBus, "Can't verify resulting CRC for device at NAD 0x%02x.", node);
      result = false;
      continue;
    }
    // The device's CRC is at bytes 3 and 4, high byte first. With several nodes, device_crc ends
    // with the value of the highest NAD in the map.
    const uint16_t reported = static_cast<uint16_t>((answer[3] << 8) | answer[4]);
    if (device_crc != nullptr) *device_crc = reported;
    // The CRC and the status byte are judged separately, so one answer can give two reports.
    if (reported != crc) {
      ReportError(kBus, "Device at NAD 0x%02x reports different CRC as expected (0x%04x != 0x%04x).", node, reported,
                  crc);
      result = false;
    }
    if (answer[2] != kZORV1StatusOk) {
      ReportError(kBus, "Device at NAD 0x%02x reports error code 0x%02x after FLASH programming.", node, answer[2]);
      result = false;
    }
  }
  return result;
}

bool CZORBackend::ProgramFlash(uint16_t nad, uint8_t area_command, const uint8_t* data, uint32_t length,
                               uint32_t start, uint16_t* device_crc, CZORProgressIndicator* parent, uint64_t wait) {
  // Programs without a node list, with checking on and bit_timing off.
  return ProgramFlashVerifyNodes(nad, {}, area_command, data, length, start, device_crc, parent, wait, false, false);
}

// ---- EEPROM and FTP -----------------------------------------------------------------------------

bool CZORBackend::ProgramEEPROM(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t offset, bool erase,
                                CZORProgressIndicator* parent, uint8_t chip_byte) {
  if (!HaveTransport()) return false;
  if (data == nullptr) return ReportError(kArgument, "Missing data for EEPROM programming."), false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range for EEPROM proramming."), false;
  if (length == 0) return ReportError(kArgument, "Can't programm zero data bytes to EEPROM."), false;
  // The EEPROM window is 128 bytes; the sum is taken in 64 bits so a large offset cannot wrap past
  // the check.
  if (length > 128 || uint64_t{length} + offset > 128)
    return ReportError(kArgument, "Currently only programming of up to 128 bytes EEPROM supported."), false;

  struct Part {
    uint32_t offset;
    uint32_t count;
    const uint8_t* bytes;
  };
  std::vector<Part> parts;
  // A write crossing byte 64 is split in two rows: offset 50 with 30 bytes gives 14 bytes at 50
  // and 16 bytes at 64, the second taken 14 bytes into the data.
  if (offset + length <= kBlock || offset >= kBlock) {
    parts.push_back({offset, length, data});
  } else {
    parts.push_back({offset, kBlock - offset, data});
    parts.push_back({kBlock, offset + length - kBlock, data + (kBlock - offset)});
  }
  CZORProgressIndicator progress(parent, 0.0);
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  CLINTransportSequenceVar* done = NewVariable(sequence);
  sequence->AddOpConstVar(done, 0, VOP_ASSIGN, done);
  std::vector<CLINTransportSequenceVar*> statuses;
  uint32_t bytes_done = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    // Each row uses three frame numbers, q to q + 2, so row i starts at c + 1 + 3i.
    const uint8_t q = static_cast<uint8_t>(c + 1 + 3 * i);
    // Rows after the first are separated by a sync point.
    if (i != 0) sequence->AddSyncPoint();
    AddEEPROMRow(sequence, nad, q, erase, static_cast<uint8_t>(part.offset), part.bytes, part.count, chip_byte,
                 &statuses);
    bytes_done += part.count;
    // The progress variable is set to the bytes finished so far after each row.
    sequence->AddOpConstVar(done, static_cast<int32_t>(bytes_done), VOP_ASSIGN, done);
  }
  sequence->AddDelay(10 * kMs);
  // c + 3 * parts is the last row's status frame number, q + 2.
  StoreCounter(nad, static_cast<uint8_t>(c + 3 * parts.size()));
  return RunEEPROMRows(sequence, done, length, &progress, statuses);
}

void CZORBackend::AddEEPROMRow(CLINTransportSequence* sequence, uint16_t nad, uint8_t q, bool erase, uint8_t offset,
                               const uint8_t* bytes, uint32_t count, uint8_t chip_byte,
                               std::vector<CLINTransportSequenceVar*>* statuses) {
  const uint16_t crc = ZORV1Crc16(bytes, count);
  // Bit 7 asks for an erase, the low seven bits hold the count: erase with 14 bytes gives 0x8E.
  // Counts never exceed 64 here, so they fit.
  const uint8_t flags = static_cast<uint8_t>((erase ? 0x80 : 0x00) | (count & 0x7F));
  AddFrame(sequence, Command(nad, q, ZORV1_ROW_SETUP, {flags, offset, Hi(crc), Lo(crc), chip_byte}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  AddDataFrame(sequence, Data(nad, static_cast<uint8_t>(q + 1), ZORV1_ROW_DATA, {}, bytes, count));
  // The wait grows with the row: 14 bytes give (14 * 22 + 66) = 374 times kMs.
  sequence->AddDelay((uint64_t{count} * 22 + 66) * kMs);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(q + 2), ZORV1_STATUS, {}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  statuses->push_back(NewVariable(sequence));
  AddReply(sequence);
  // In this reply the status is byte 4, not byte 2 as in the read and erase answers.
  AddReadByte(sequence, statuses->back(), 4);
  sequence->AddRefDelay(10 * kMs, nullptr, false);
}

bool CZORBackend::RunEEPROMRows(CLINTransportSequence* sequence, CLINTransportSequenceVar* done, uint32_t length,
                                CZORProgressIndicator* progress,
                                const std::vector<CLINTransportSequenceVar*>& statuses) {
  const int32_t state = RunWithProgress(sequence, done, length, progress);
  std::vector<uint8_t> codes;
  // All status bytes are copied before the sequence is deleted.
  for (CLINTransportSequenceVar* status : statuses) codes.push_back(ByteOf(status));
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS)
    return ReportError(kBus, "LIN interaction has failed while performing EEPROM programming."), false;
  // Rows are judged in order after a successful run; the first bad code is reported and ends the
  // check.
  for (uint8_t code : codes) {
    if (code != kZORV1StatusOk)
      return ReportError(kBus, "Device reports error code 0x%02x after EEPROM programming.", code), false;
  }
  return true;
}

bool CZORBackend::EraseEEPROM(uint16_t nad, uint8_t fill, uint32_t start, uint32_t length, uint8_t chip_byte) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range for EEPROM erase."), false;
  // Every row lies in the 128-byte window; a range past it is refused before the first row is
  // erased, not after.
  const uint64_t end = uint64_t{start} + length;
  // An empty range skips the start check; end is then the start, so no row runs unless the start
  // lies past 128.
  if (length != 0 && start >= 128) return ReportError(kArgument, "Start address is out of range."), false;
  if (end > 128) return ReportError(kArgument, "Length of data to be programmed is out of range."), false;
  // The first row starts at the start rounded down to 64: start 10 with 80 bytes ends at 90 and
  // erases the rows at 0 and 64, each by a one-byte ProgramEEPROM of the fill value with the erase
  // flag set.
  for (uint64_t row = start & ~uint64_t{kBlock - 1}; row < end; row += kBlock) {
    if (!ProgramEEPROM(nad, &fill, 1, static_cast<uint32_t>(row), true, nullptr, chip_byte)) return false;
  }
  return true;
}

bool CZORBackend::ProgramFTP(uint16_t nad, const uint8_t* data, uint32_t length, uint32_t start, bool erase,
                             CZORProgressIndicator* parent, uint8_t chip_byte) {
  if (!HaveTransport()) return false;
  if (data == nullptr) return ReportError(kArgument, "Missing data for EEPROM programming."), false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range for EEPROM programming."), false;
  if (length == 0) return ReportError(kArgument, "Can't program zero data bytes to EEPROM."), false;
  // The window here is 256 bytes, with the same 64-bit sum check as ProgramEEPROM.
  if (length > 256 || uint64_t{length} + start > 256)
    return ReportError(kArgument, "Currently only programming of up to 256 bytes EEPROM/FTP supported."), false;

  struct Block {
    uint32_t address;
    uint32_t count;
  };
  std::vector<Block> blocks;
  uint32_t at = start;
  // The range is cut at each 64-byte boundary: start 10 with 200 bytes gives 54 at 10, 64 at 64,
  // 64 at 128 and 18 at 192.
  while (at < start + length && blocks.size() < 6) {
    const uint32_t row_end = (at / kBlock + 1) * kBlock;
    const uint32_t end = std::min(row_end, start + length);
    blocks.push_back({at, end - at});
    at = end;
  }
  if (at < start + length) {
    ReportError(kBus, "Insufficient data blocks for writing of %i bytes of EEPROM/FTP data.", static_cast<int>(length));
    return false;
  }
  CZORProgressIndicator progress(parent, 0.0);
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  CLINTransportSequenceVar* done = NewVariable(sequence);
  sequence->AddOpConstVar(done, 0, VOP_ASSIGN, done);
  std::vector<CLINTransportSequenceVar*> statuses;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Block& block = blocks[k];
    // Each block's data is found by its distance from the start; its address fits the one-byte
    // offset field since it stays below 256.
    const uint8_t* bytes = data + (block.address - start);
    const uint8_t q = static_cast<uint8_t>(c + 1 + 3 * k);
    AddEEPROMRow(sequence, nad, q, erase, static_cast<uint8_t>(block.address), bytes, block.count, chip_byte,
                 &statuses);
    // Unlike ProgramEEPROM the progress variable is increased by each block's count, and a sync
    // point follows every block.
    sequence->AddOpConstVar(done, static_cast<int32_t>(block.count), VOP_ADD, done);
    sequence->AddSyncPoint();
  }
  sequence->AddDelay(10 * kMs);
  // c + 3 * blocks is the last block's status frame number.
  StoreCounter(nad, static_cast<uint8_t>(c + 3 * blocks.size()));
  return RunEEPROMRows(sequence, done, length, &progress, statuses);
}

// ---- Special-function registers -----------------------------------------------------------------

bool CZORBackend::SfrWrite(uint16_t nad, uint8_t area, uint8_t address, uint32_t length, const uint8_t* data,
                           bool with_status) {
  if (!HaveTransport()) return false;
  // With a status query the NAD must be addressable; a send-only write needs just a one-byte NAD.
  if (with_status ? NadNotAddressable(nad) : nad > 0xFF)
    return ReportError(kArgument, "NAD out of range in read conf."), false;
  // An empty write succeeds without using the bus.
  if (length == 0) return true;
  if (length > kSfrMax) return ReportError(kArgument, "At most 62 bytes can be writen in one write operation."), false;
  if (data == nullptr) return ReportError(kArgument, "Missing data for programming."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  // The sequence already exists here, so it is deleted before an unknown area is refused.
  if (area > 2) {
    DeleteSequence(sequence);
    return ReportError(kBus, "Invalid SFR write area selected."), false;
  }
  // Area 0, 1 or 2 selects the top bits, ORed with the length: area 1 with 10 bytes gives 0x8A.
  static constexpr uint8_t kAreaBits[3] = {0x00, 0x80, 0x40};
  const uint8_t c = Counter(nad);
  AddDataFrame(sequence, Data(nad, static_cast<uint8_t>(c + 1), ZORV1_DATA_WRITE,
                              {static_cast<uint8_t>(kAreaBits[area] | length), address}, data, length, 0x00));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceVar* status = nullptr;
  if (with_status) {
    AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 2), ZORV1_STATUS, {}));
    sequence->AddRefDelay(10 * kMs, nullptr, false);
    status = NewVariable(sequence);
    AddReply(sequence);
    AddReadByte(sequence, status, 4);
    sequence->AddDelay(10 * kMs);
  }
  // c + 2 is stored in both modes, also when only the data frame was sent.
  StoreCounter(nad, static_cast<uint8_t>(c + 2));
  const int32_t state = Run(sequence, 1);
  // Without a status query the code counts as OK, so only the run state decides.
  const uint8_t code = status != nullptr ? ByteOf(status) : kZORV1StatusOk;
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while writing data to device."), false;
  if (code != kZORV1StatusOk)
    return ReportError(kBus, "Device reports error code 0x%02x after writing data to device.", code), false;
  return true;
}

bool CZORBackend::WriteSFR(uint16_t nad, uint8_t area, uint8_t address, uint32_t length, const uint8_t* data) {
  return SfrWrite(nad, area, address, length, data, true);
}

bool CZORBackend::SendSFRWrite(uint16_t nad, uint8_t area, uint8_t address, uint32_t length, const uint8_t* data) {
  return SfrWrite(nad, area, address, length, data, false);
}

bool CZORBackend::WriteSFRWords(uint16_t nad, uint8_t area, uint16_t address, uint32_t length, const uint8_t* data) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in read conf."), false;
  if (length == 0) return true;
  // Data goes out in 2-byte pairs, one command frame each.
  if (length % 2 != 0)
    return ReportError(kArgument, "This ZOR backend implementation can write only an even number of bytes."), false;
  if (data == nullptr) return ReportError(kArgument, "Missing data for programming."), false;
  // The end must stay within the 16-bit space; the address itself is a 16-bit value.
  if (uint64_t{address} + length > kAddressSpace)
    return ReportError(kArgument, "Length of data to be programmed is out of range."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  const uint32_t pairs = length / 2;
  // Pair i goes to address + 2i in frame c + 1 + i: address 0x1000 with 6 bytes writes at 0x1000,
  // 0x1002 and 0x1004 in frames c + 1 to c + 3.
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint32_t at = address + 2 * i;
    AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1 + i), ZORV1_SFR_WORD_WRITE,
                               {Hi(at), Lo(at), area, data[2 * i], data[2 * i + 1]}));
    sequence->AddRefDelay(10 * kMs, nullptr, false);
  }
  // One status query after all pairs, numbered after the last pair; its status is reply byte 4.
  const uint8_t t = static_cast<uint8_t>(c + 1 + pairs);
  AddFrame(sequence, Command(nad, t, ZORV1_STATUS, {}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceVar* status = NewVariable(sequence);
  AddReply(sequence);
  AddReadByte(sequence, status, 4);
  sequence->AddDelay(10 * kMs);
  StoreCounter(nad, t);
  const int32_t state = Run(sequence, 1);
  const uint8_t code = ByteOf(status);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while writing data to device."), false;
  if (code != kZORV1StatusOk)
    return ReportError(kBus, "Device reports error code 0x%02x after writing data to device.", code), false;
  return true;
}
