// The Fenna adapter's link protocol as pure functions over bytes: the frames the host sends (a
// sequence's download, enable, abort, variable push) and the reports the adapter sends back
// (version, state, bus action, sync with value and data groups, run result).
//
// Every frame is ':' | LEN (2) | CMD | PARAM (2) | payload | '\n', big-endian, without checksum or
// escaping; a receiver finds the end through LEN, never by searching for '\n'. The decoders check
// every count against the LEN that encloses it and against the bytes they were given: a report
// that breaks this is malformed, and nothing is read past the bytes of a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "lin/transport/sequence.h"
#include "lin/transport/sequence_step.h"

inline constexpr uint32_t kFennaBitRate = 921600;
inline constexpr uint8_t kFennaStart = ':';
inline constexpr uint8_t kFennaEnd = '\n';
// ':' LEN CMD PARAM.
inline constexpr size_t kFennaHeaderSize = 6;
// Header and end byte around a payload.
inline constexpr size_t kFennaFrameOverhead = 7;
// 0xFFFF: a variable the download does not carry, or a step without a label.
inline constexpr uint16_t kFennaNone = 0xFFFF;
// DATA steps carry both byte counts in one byte.
inline constexpr uint32_t kFennaMaxDataBytes = 255;

// Host to adapter.
inline constexpr uint8_t kFennaCmdDownload = 0xFF;
inline constexpr uint8_t kFennaCmdVarTable = 0xFE;
inline constexpr uint8_t kFennaCmdVarEntry = 0x30;
inline constexpr uint8_t kFennaCmdStepList = 0xFD;
inline constexpr uint8_t kFennaCmdStart = 0xFC;
inline constexpr uint8_t kFennaCmdPush = 0xFB;
inline constexpr uint8_t kFennaCmdPushEntry = 0x40;
inline constexpr uint8_t kFennaCmdEnable = 0xFA;
inline constexpr uint8_t kFennaCmdAbort = 0xF9;
// Adapter to host.
inline constexpr uint8_t kFennaCmdStateReport = 0xDF;
inline constexpr uint8_t kFennaCmdBusAction = 0xDC;
inline constexpr uint8_t kFennaCmdSync = 0xDB;
inline constexpr uint8_t kFennaCmdValues = 0x60;
inline constexpr uint8_t kFennaCmdValue = 0x61;
inline constexpr uint8_t kFennaCmdDataGroup = 0x70;
inline constexpr uint8_t kFennaCmdDataRecord = 0x71;
inline constexpr uint8_t kFennaCmdRunResult = 0xDD;

// The host's protocol version, sent in the enable frame; the adapter must report 1.2.x, x >= 1.
inline constexpr uint16_t kFennaHostVersion[3] = {1, 2, 1};

// ---- Host to adapter -----------------------------------------------------------------------------

// Variable id -> slot of one download: slots 0, 1, ... in ascending id order.
using FennaSlotMap = std::map<uint32_t, uint16_t>;

// The transport's settings a download carries in its start frame.
struct FennaStartSettings {
  uint32_t log_mask = 0;
  uint32_t baud = 19200;
  uint64_t power_pulse_us = 500000;
  uint64_t data_step_delay_us = 10000;
};

enum class FennaEncodeStatus {
  kOk,
  // A DATA step with more than 255 tx or rx bytes.
  kMessageLengthOutOfRange,
  // A step type outside 1..21, or an object that is not of the class its type names.
  kInvalidStep,
  // The whole download does not fit the 16-bit LEN of its frame.
  kDownloadTooLarge,
};

// Times travel in units of 100 us, as the low 32 bits of the quotient.
uint32_t FennaTime(uint64_t us);
// The low 16 bits of a placed label's step index; kFennaNone without one.
uint16_t FennaLabel(const CLINTransportSequenceLabel* label);
// The variable's slot; kFennaNone for an id the download does not carry.
uint16_t FennaSlot(const FennaSlotMap& slots, uint32_t variable_id);

// Frame length of a step (DATA: 15 + tx_len); 0 for a type outside 1..21.
size_t FennaStepFrameSize(CLINTransportSequenceStep* step);
// Appends one step frame. The step's fields are read as they stand (take its lock for a DATA step
// whose buffers another thread may write). POWER_PULSE with the transport default carries
// power_pulse_us. Nothing is appended unless the result is kOk.
FennaEncodeStatus EncodeFennaStep(CLINTransportSequenceStep* step, const FennaSlotMap& slots, uint64_t power_pulse_us,
                                  std::vector<uint8_t>* out);

struct FennaDownload {
  std::vector<uint8_t> bytes;
  FennaSlotMap slots;
  int32_t step_frames = 0;   // step frames in the download
  int32_t failed_step = -1;  // the step that made the build fail
  // Steps of an invalid type, left out of the download.
  std::vector<int32_t> skipped_steps;
};

// Builds the whole download of a sequence under its lock: the variable table (when there are
// variables), the step list (when there are steps) and the start frame, nested in the download
// frame. Invalid steps are left out (listed in skipped_steps) and the step list counts the frames
// it holds. Any other failure leaves out->bytes empty.
FennaEncodeStatus BuildFennaDownload(CLINTransportSequence* sequence, const FennaStartSettings& settings,
                                     FennaDownload* out);

// The enable frame (flag 1) or disable frame (flag 0) with the host version.
std::vector<uint8_t> EncodeFennaEnable(bool enable);
std::vector<uint8_t> EncodeFennaAbort(uint8_t abort_value);

struct FennaPushEntry {
  uint16_t slot = 0;
  int32_t value = 0;
};
// The variable push; its LEN is 13 x N + 4, two more than the bytes after PARAM, as the adapter
// expects. Empty when N entries do not fit that LEN.
std::vector<uint8_t> EncodeFennaPush(int32_t mode, std::span<const FennaPushEntry> entries);

// ---- Adapter to host -----------------------------------------------------------------------------

enum class FennaVersionStatus { kOk, kNotCompatible, kTooOld, kNoEnd };
inline constexpr const char* kFennaNotCompatibleText =
    "This software version is not compatible with the Fenna software version.";
inline constexpr const char* kFennaTooOldFormat =
    "This software requires a more recent Fenna software version (>= v%i.%i.%i). Please upgrade first.";
inline constexpr const char* kFennaNotFoundText = "TIMEOUT: Fenna device not found.";
// The 12 bytes after a version frame's ':' (LEN, CMD and PARAM are not looked at).
FennaVersionStatus CheckFennaVersion(std::span<const uint8_t, 12> bytes);

enum class FennaDecodeStatus {
  kOk,
  kNoStart,            // a frame does not begin with ':'
  kUnknownCommand,     // not one of the report (or group, record) types
  kLengthMismatch,     // a LEN that does not fit its report type or the bytes given
  kCountBeyondLength,  // nested counts that do not add up to the LEN around them
  kNoEnd,              // the byte at a frame's end is not '\n'
};

struct FennaReportHeader {
  uint16_t len = 0;
  uint8_t cmd = 0;
  uint16_t param = 0;
  // The bytes that follow the header: payload and end byte.
  size_t BodySize() const { return size_t{len} + 1; }
};

// The first six bytes of a report. kUnknownCommand for types other than state, bus action, sync
// and run result; kLengthMismatch when LEN cannot be that of its type (state 1, run result 7, bus
// action at least 12, sync at least 9).
FennaDecodeStatus DecodeFennaReportHeader(std::span<const uint8_t> bytes, FennaReportHeader* header);

struct FennaStateReport {
  uint8_t state = 0;
};
struct FennaRunResult {
  uint16_t step = 0;
  uint8_t state = 0;
  int32_t time = 0;  // 100 us units, signed
};
struct FennaBusAction {
  uint16_t step = 0;
  uint8_t aux = 0;
  int32_t time = 0;
  uint16_t entry_number = 0;
  uint8_t break_length = 0;
  std::vector<uint8_t> tx;
  std::vector<uint8_t> rx;
};
struct FennaValueRecord {
  uint16_t slot = 0;
  int32_t value = 0;
};
struct FennaDataRecord {
  uint16_t step = 0;
  std::vector<uint8_t> tx;
  std::vector<uint8_t> rx;
};
struct FennaSyncReport {
  uint16_t step = 0;
  int32_t time = 0;
  std::vector<FennaValueRecord> values;
  std::vector<FennaDataRecord> data;
};

// Report bodies: exactly header.BodySize() bytes, payload and '\n'.
FennaDecodeStatus DecodeFennaStateReport(const FennaReportHeader& header, std::span<const uint8_t> body,
                                         FennaStateReport* out);
FennaDecodeStatus DecodeFennaRunResult(const FennaReportHeader& header, std::span<const uint8_t> body,
                                       FennaRunResult* out);
FennaDecodeStatus DecodeFennaBusAction(const FennaReportHeader& header, std::span<const uint8_t> body,
                                       FennaBusAction* out);
// PARAM is the number of groups.
FennaDecodeStatus DecodeFennaSyncReport(const FennaReportHeader& header, std::span<const uint8_t> body,
                                        FennaSyncReport* out);

// Microseconds of a reported time: signed 32-bit units of 100 us.
uint64_t FennaReportedTimeUs(int32_t time);
