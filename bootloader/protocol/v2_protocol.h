// Requests and answers of the second-generation ZOR bootloader protocol as pure functions over
// bytes: what the V2 backend puts into a PDU, and how it reads what comes back. Nothing here touches
// a bus; the backend (backend_v2.h) sends and reports.
//
// Request PDU: [0xBB, sub-function, parameters]; the no-response form sets bit 7 of the
// sub-function. Positive answer [0xFB, ...]; negative answer [0x7F, 0xBB, code].
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootloader/core/zor_types.h"
#include "lin/tp/lin_tp.h"

inline constexpr uint8_t kZORV2Positive = 0xFB;
inline constexpr uint8_t kZORV2Negative = 0x7F;
inline constexpr uint8_t kZORV2CommandDone = 0x01;

enum ZORV2SubFunction : uint8_t {
  ZORV2_READ_BOOTLOADER_INFO = 0x01,
  ZORV2_SET_KEY = 0x02,
  ZORV2_SET_CURRENT_SPEED = 0x03,
  ZORV2_SET_MEM_PASSWORDS = 0x04,
  ZORV2_READ_STATIC_CONFIG = 0x10,
  ZORV2_READ_CONF = 0x11,
  ZORV2_SET_CONF = 0x12,
  ZORV2_READ_APP_INFO = 0x13,
  ZORV2_MODIFY_APP_INFO = 0x14,
  ZORV2_READ_EFFECTIVE_ACCESS_FLAGS = 0x15,
  ZORV2_READ_DEVICE_ADDRESS = 0x17,
  ZORV2_SET_DEVICE_ADDRESS = 0x18,
  ZORV2_READ_MEMORY = 0x20,
  ZORV2_CHECK_MEMORY = 0x21,
  ZORV2_WRITE_MEMORY = 0x22,
  ZORV2_ERASE_MEMORY = 0x23,
  ZORV2_CALL_PROC = 0x30,
  ZORV2_GET_FUNCLET_BUFFER_INFO = 0x31,
  ZORV2_EXIT = 0x70,
  ZORV2_ENTER = 0x80,
};

// Text of a negative response code; "Unknown error code received." for codes not in the table.
const char* ZORV2NegativeResponseText(uint8_t code);

// [0xBB, sub-function (+0x80 for the no-response form), parameters...].
std::vector<uint8_t> ZORV2Request(uint8_t sub_function, bool no_response, const std::vector<uint8_t>& parameters = {});

// Memory ids whose address and length fields are 32 bits wide (0x40..0x44, 0xC0..0xC2); every other
// id carries 16-bit fields. Only the low 8 bits of the section id go on the bus.
bool ZORV2HasWideFields(uint32_t section_id);
// Whether address and length fit the fields of the section id: each value, and the end of the
// range (address + length, computed in 64 bits), must be representable in the field width. Ranges
// that do not fit are refused before any bus traffic, never truncated.
bool ZORV2RangeFits(uint32_t section_id, uint64_t address, uint64_t length);
// [0xBB, sub, id, address, length] for read, check and erase (sub may carry the no-response bit).
std::vector<uint8_t> ZORV2MemoryRangeRequest(uint8_t sub_function, uint32_t section_id, uint32_t address,
                                             uint32_t length);
// [0xBB, 0x22 or 0xA2, id, address, data...].
std::vector<uint8_t> ZORV2WriteRequest(bool no_response, uint32_t section_id, uint32_t address, const uint8_t* data,
                                       size_t length);
// [0xBB, 0x30 or 0xB0, memory id, address 16 or 32 bits LE].
std::vector<uint8_t> ZORV2CallProcRequest(bool no_response, uint8_t memory_id, uint32_t address, bool wide_address);
// [0xBB, 0x70 or 0xF0, mode, delay 16 bits LE]. The caller refuses delays above 0xFFFF.
std::vector<uint8_t> ZORV2ExitRequest(bool no_response, uint8_t mode, uint16_t delay);
// [0xBB, 0x03 or 0x83, 0x00, bit rate 24 bits LE]. The caller refuses rates that do not fit.
std::vector<uint8_t> ZORV2SetCurrentSpeedRequest(bool no_response, uint32_t bit_rate);
// The 8-byte enter broadcast frame is LINTpSplitPdu(0x7F, ZORV2Request(ZORV2_ENTER, false)).

// What an answer PDU says, for the backend to report.
enum class ZORV2Answer {
  kOk,           // the form the request expects
  kNegative,     // [0x7F, x, code]; the code is in *code
  kWrongSid,     // first byte neither 0xFB nor a readable negative answer; *code holds the byte
  kMalformed,    // positive but of the wrong form, or too short to be read at all
  kShort,        // memory read: fewer data bytes than asked for
};

// Commands that answer exactly [0xFB, 0x01]. An empty answer and a negative answer shorter than
// three bytes are malformed (nothing is read past the end).
ZORV2Answer ZORV2EvaluateCommandAnswer(const std::vector<uint8_t>& answer, uint8_t* code);
// Record reads: [0xFB, tag, record] of exactly the expected total length.
ZORV2Answer ZORV2EvaluateRecordAnswer(const std::vector<uint8_t>& answer, size_t expected_length, uint8_t expected_tag,
                                      uint8_t* code);
// Check memory: exactly [0xFB, low, high]; *value gets the check value on kOk.
ZORV2Answer ZORV2EvaluateCheckAnswer(const std::vector<uint8_t>& answer, uint16_t* value, uint8_t* code);
// Read memory: [0xFB, data...] with at least `length` data bytes (surplus ignored). An answer of 0
// or 1 bytes is malformed; fewer data bytes than asked is kShort.
ZORV2Answer ZORV2EvaluateReadAnswer(const std::vector<uint8_t>& answer, size_t length, uint8_t* code);

// ---- Plain LIN frames of the V2 backend (not PDUs of the transport layer) -----------------------

inline constexpr uint8_t kZORReadByIdentifierSid = 0xB2;
inline constexpr uint16_t kZORSupplierWildcard = 0x7FFF;
inline constexpr uint16_t kZORFunctionWildcard = 0xFFFF;

// [NAD, 0x06, 0xB2, identifier, supplier LE, function LE].
LINTpFrame ZORReadByIdentifierFrame(uint8_t nad, uint8_t identifier, uint16_t supplier_id, uint16_t function_id);
// From the raw answer frame [NAD, PCI, RSID, supplier LE, function LE, variant].
void ZORParseProductId(const uint8_t frame[kLINFrameSize], uint16_t* supplier_id, uint16_t* function_id,
                       uint8_t* variant);
// Bytes 3-6 of the raw answer frame, little-endian.
uint32_t ZORParseSerialNumber(const uint8_t frame[kLINFrameSize]);
// SNPD frame template: [0x7F, 0x06, SID, 0xFF, 0x7F, sub-step, method, last].
LINTpFrame ZORSnpdFrame(uint8_t service_id, uint8_t sub_step, uint8_t method_id, uint8_t last_byte);
