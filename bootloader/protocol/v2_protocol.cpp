/*
 * Builds V2 bootloader request PDUs and classifies their answers as plain byte work. Every request
 * starts with the service byte and the sub-function, whose no-response form Sub sets. PutLE writes
 * multi-byte fields little-endian, in a width chosen by ZORV2HasWideFields. Each evaluator except
 * the memory-read one starts with EvaluateHead, which settles empty, negative and foreign answers,
 * so each evaluator checks only the positive form it expects. The last functions build and parse
 * raw 8-byte LIN frames outside the transport layer.
 */
#include "bootloader/protocol/v2_protocol.h"

#include <algorithm>

namespace {

void PutLE(std::vector<uint8_t>& out, uint32_t value, size_t width) {
  // Low byte first: 0x1234 at width 2 gives 0x34, 0x12. Bytes above the width are dropped, so
  // 0x01000000 at width 3 writes 00 00 00.
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint8_t Sub(uint8_t sub_function, bool no_response) {
  // ORs in the no-response bit, so 0x22 becomes 0xA2.
  return static_cast<uint8_t>(no_response ? (sub_function | kZORV2NoResponse) : sub_function);
}

// The shared head of every evaluation: empty, negative and foreign answers.
bool EvaluateHead(const std::vector<uint8_t>& answer, uint8_t* code, ZORV2Answer* result) {
  // A true result means *result is final; false means the answer starts with 0xFB and the caller
  // checks the rest.
  if (answer.empty()) {
    *result = ZORV2Answer::kMalformed;
    return true;
  }
  if (answer[0] == kZORV2Negative) {
    // The code sits in the third byte, so [0x7F, 0xBB] alone is malformed rather than read past
    // its end.
    if (answer.size() < 3) {
      *result = ZORV2Answer::kMalformed;
    } else {
      *code = answer[2];
      *result = ZORV2Answer::kNegative;
    }
    return true;
  }
  // *code gets the first byte itself, for example 0x55 for an answer [0x55, ...].
  if (answer[0] != kZORV2Positive) {
    *code = answer[0];
    *result = ZORV2Answer::kWrongSid;
    return true;
  }
  return false;
}

}  // namespace

const char* ZORV2NegativeResponseText(uint8_t code) {
  switch (code) {
    case 0x12: return "(Sub) Function not supported.";
    case 0x13: return "Message format error.";
    case 0x14: return "Response will be too long.";
    case 0x22: return "Precondition incorrect.";
    case 0x31: return "Parameter out of range.";
    case 0x33: return "Access denied (missmatching or not set key?).";
    case 0x70: return "Parameter / allignment error.";
    default: return "Unknown error code received.";
  }
}

std::vector<uint8_t> ZORV2Request(uint8_t sub_function, bool no_response, const std::vector<uint8_t>& parameters) {
  // Sized up front: GCC 12 misreads an insert into a two-element vector as an overflow.
  std::vector<uint8_t> request(2 + parameters.size());
  request[0] = kZORV2Service;
  request[1] = Sub(sub_function, no_response);
  std::copy(parameters.begin(), parameters.end(), request.begin() + 2);
  return request;
}

bool ZORV2HasWideFields(uint32_t section_id) {
  // Only the low byte counts: 0x140 is treated as 0x40 and so has wide fields.
  const uint8_t id = static_cast<uint8_t>(section_id);
  return (id >= 0x40 && id <= 0x44) || (id >= 0xC0 && id <= 0xC2);
}

bool ZORV2RangeFits(uint32_t section_id, uint64_t address, uint64_t length) {
  const uint64_t limit = ZORV2HasWideFields(section_id) ? (uint64_t{1} << 32) : (uint64_t{1} << 16);
  // Testing address and length against the limit first keeps the sum far below 64-bit wrap. With
  // 16-bit fields, address 0xFFF0 and length 0x10 end exactly at 0x10000 and fit, while length
  // 0x11 does not.
  return address < limit && length < limit && address + length <= limit;
}

std::vector<uint8_t> ZORV2MemoryRangeRequest(uint8_t sub_function, uint32_t section_id, uint32_t address,
                                             uint32_t length) {
  // Address and length share one width, so a 16-bit request is 7 bytes and a wide one is 11.
  const size_t width = ZORV2HasWideFields(section_id) ? 4 : 2;
  std::vector<uint8_t> request{kZORV2Service, sub_function, static_cast<uint8_t>(section_id)};
  PutLE(request, address, width);
  PutLE(request, length, width);
  return request;
}

std::vector<uint8_t> ZORV2WriteRequest(bool no_response, uint32_t section_id, uint32_t address, const uint8_t* data,
                                       size_t length) {
  const size_t width = ZORV2HasWideFields(section_id) ? 4 : 2;
  std::vector<uint8_t> request{kZORV2Service, Sub(ZORV2_WRITE_MEMORY, no_response), static_cast<uint8_t>(section_id)};
  PutLE(request, address, width);
  const size_t head = request.size();
  // A null data pointer gives the header-only request, and length is ignored.
  if (data != nullptr) {
    request.resize(head + length);
    std::copy_n(data, length, request.begin() + static_cast<std::ptrdiff_t>(head));
  }
  return request;
}

std::vector<uint8_t> ZORV2CallProcRequest(bool no_response, uint8_t memory_id, uint32_t address, bool wide_address) {
  std::vector<uint8_t> request{kZORV2Service, Sub(ZORV2_CALL_PROC, no_response), memory_id};
  PutLE(request, address, wide_address ? 4 : 2);
  return request;
}

std::vector<uint8_t> ZORV2ExitRequest(bool no_response, uint8_t mode, uint16_t delay) {
  std::vector<uint8_t> request{kZORV2Service, Sub(ZORV2_EXIT, no_response), mode};
  PutLE(request, delay, 2);
  return request;
}

std::vector<uint8_t> ZORV2SetCurrentSpeedRequest(bool no_response, uint32_t bit_rate) {
  std::vector<uint8_t> request{kZORV2Service, Sub(ZORV2_SET_CURRENT_SPEED, no_response), 0x00};
  // Three bytes: the top byte of bit_rate is dropped, which is why the caller refuses larger
  // rates.
  PutLE(request, bit_rate, 3);
  return request;
}

ZORV2Answer ZORV2EvaluateCommandAnswer(const std::vector<uint8_t>& answer, uint8_t* code) {
  ZORV2Answer result;
  if (EvaluateHead(answer, code, &result)) return result;
  // Exactly two bytes: [0xFB, 0x01] is kOk, while [0xFB, 0x01, 0x00] is malformed.
  return answer.size() == 2 && answer[1] == kZORV2CommandDone ? ZORV2Answer::kOk : ZORV2Answer::kMalformed;
}

ZORV2Answer ZORV2EvaluateRecordAnswer(const std::vector<uint8_t>& answer, size_t expected_length, uint8_t expected_tag,
                                      uint8_t* code) {
  ZORV2Answer result;
  if (EvaluateHead(answer, code, &result)) return result;
  // The size >= 2 test guards answer[1] when expected_length is below 2.
  return answer.size() == expected_length && answer.size() >= 2 && answer[1] == expected_tag ? ZORV2Answer::kOk
                                                                                          : ZORV2Answer::kMalformed;
}

ZORV2Answer ZORV2EvaluateCheckAnswer(const std::vector<uint8_t>& answer, uint16_t* value, uint8_t* code) {
  ZORV2Answer result;
  if (EvaluateHead(answer, code, &result)) return result;
  if (answer.size() != 3) return ZORV2Answer::kMalformed;
  // Low byte first: [0xFB, 0x34, 0x12] gives 0x1234.
  if (value != nullptr) *value = static_cast<uint16_t>(answer[1] | (answer[2] << 8));
  return ZORV2Answer::kOk;
}

ZORV2Answer ZORV2EvaluateReadAnswer(const std::vector<uint8_t>& answer, size_t length, uint8_t* code) {
  // Checked before EvaluateHead, so a one-byte answer, even 0x7F, is malformed rather than
  // negative.
  if (answer.size() < 2) return ZORV2Answer::kMalformed;
  ZORV2Answer result;
  if (EvaluateHead(answer, code, &result)) return result;
  // Data bytes are everything after 0xFB: asking for 4 with an answer of size 4 gives 3 data bytes
  // and kShort.
  return answer.size() - 1 < length ? ZORV2Answer::kShort : ZORV2Answer::kOk;
}

LINTpFrame ZORReadByIdentifierFrame(uint8_t nad, uint8_t identifier, uint16_t supplier_id, uint16_t function_id) {
  // PCI 0x06: six data bytes follow the NAD and PCI, filling the 8-byte frame.
  return {nad,
          0x06,
          kZORReadByIdentifierSid,
          identifier,
          static_cast<uint8_t>(supplier_id),
          static_cast<uint8_t>(supplier_id >> 8),
          static_cast<uint8_t>(function_id),
          static_cast<uint8_t>(function_id >> 8)};
}

void ZORParseProductId(const uint8_t frame[kLINFrameSize], uint16_t* supplier_id, uint16_t* function_id,
                       uint8_t* variant) {
  // Bytes 0 to 2 (NAD, PCI, RSID) are not checked here.
  if (supplier_id != nullptr) *supplier_id = static_cast<uint16_t>(frame[3] | (frame[4] << 8));
  if (function_id != nullptr) *function_id = static_cast<uint16_t>(frame[5] | (frame[6] << 8));
  if (variant != nullptr) *variant = frame[7];
}

uint32_t ZORParseSerialNumber(const uint8_t frame[kLINFrameSize]) {
  return static_cast<uint32_t>(frame[3]) | (static_cast<uint32_t>(frame[4]) << 8) |
         (static_cast<uint32_t>(frame[5]) << 16) | (static_cast<uint32_t>(frame[6]) << 24);
}

LINTpFrame ZORSnpdFrame(uint8_t service_id, uint8_t sub_step, uint8_t method_id, uint8_t last_byte) {
  // The broadcast NAD and the 0xFF, 0x7F pair in bytes 3 and 4 are fixed; the caller supplies the
  // SID, sub-step, method and last byte.
  return {kZORBroadcastNAD, 0x06, service_id, 0xFF, 0x7F, sub_step, method_id, last_byte};
}
