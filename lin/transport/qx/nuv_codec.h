// The NUV message codec: the framing between the host and the QX adapter, as pure functions over
// bytes.
//
//   STX 0x02 | type (one raw byte) | payload as hexadecimal text, two digits per byte | ETX 0x03
//
// Multi-byte fields go most significant first (16-bit: 4 digits, 32-bit: 8 digits). The host
// writes lower-case digits; upper- and lower-case digits are read. One message breaks the pattern:
// the four raw bytes 0x02 0x1A 0x52 0x03.
//
// Sending: one encoder per message form. A field that cannot carry its value (a 16-bit field above
// 0xFFFF, a 4-bit count above 15, more than 66 LIN data bytes) refuses the whole message
// (std::nullopt): a wider field would shift every digit after it.
//
// Receiving: NUVMessageSplitter cuts the incoming byte stream into messages (STX starts one, an STX
// inside a message restarts it, ETX ends it, bytes outside a message are ignored); NUVDecodeMessage
// checks one message against the receive table (its type, its payload size rule, its callback slot)
// and decodes it into a record. A payload character pair that is not hexadecimal drops the message;
// an odd last digit is ignored.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr uint8_t kNUVStx = 0x02;
inline constexpr uint8_t kNUVEtx = 0x03;
// Longest message (type and payload characters) the splitter keeps: the largest answer carries
// 4095 data bytes behind a few header bytes. Longer runs without ETX are dropped.
inline constexpr size_t kNUVMaxMessageLength = 16384;
// The adapter's limit of LIN data bytes per frame.
inline constexpr size_t kNUVMaxLinData = 66;

// Callback slots of the library, by the message types they receive.
enum NUVSlot : int {
  kNUVSlotText = 0,         // 0x3F, 0x55
  kNUVSlotF0 = 1,           // 0xF0
  kNUVSlotLinConfig = 2,    // 0x9F
  kNUVSlot9E = 3,           // 0x9E
  kNUVSlotLinTransmit = 4,  // 0x90, 0x92
  kNUVSlotLinReceive = 5,   // 0x91, 0x93
  kNUVSlot9A = 6,
  kNUVSlot9B = 7,
  kNUVSlot97 = 8,
  kNUVSlot99 = 9,
  kNUVSlotD1 = 10,
  kNUVSlotA0 = 11,
  kNUVSlotA1 = 12,
  kNUVSlotA2 = 13,
  kNUVSlotA3A4 = 14,
  kNUVSlotA6 = 15,
  kNUVSlotAF = 16,
  kNUVSlotA5 = 17,
  kNUVSlotA7 = 18,
  kNUVSlotA9 = 19,
  kNUVSlotB1 = 20,
  kNUVSlotBA = 21,
  kNUVSlotBB = 22,
  kNUVSlotPower = 23,  // 0xC1
  kNUVSlotTrace = 24,  // trace texts, not messages
  kNUVSlotCount = 25,
};

// ---- Sending -----------------------------------------------------------------------------------

using NUVBytes = std::vector<uint8_t>;

// STX, type, the payload in lower-case hexadecimal, ETX.
NUVBytes NUVFrame(uint8_t type, std::span<const uint8_t> payload);

// 0x9F: 0x00, mode, baud (16-bit), option 1, option 2.
std::optional<NUVBytes> NUVEncodeLinConfig(uint8_t mode, uint32_t baud, uint8_t option1 = 0, uint8_t option2 = 0);
// 0xC1: the state byte alone.
NUVBytes NUVEncodePower(uint8_t state);
// 0x90 (classic) or 0x92 (enhanced): 0x00, count, id, data 0-7 (0xFF for missing ones), data 8 on.
std::optional<NUVBytes> NUVEncodeLinFrame(uint8_t frame_id, std::span<const uint8_t> data, bool classic);
// 0x91 (classic) or 0x93 (enhanced): 0x00, response length, id.
std::optional<NUVBytes> NUVEncodeLinRequest(uint8_t frame_id, uint32_t length, bool classic);

NUVBytes NUVEncodeMessage1A();   // the raw bytes 0x02 0x1A 0x52 0x03
NUVBytes NUVEncodeMessage3F();   // empty payload
NUVBytes NUVEncodeMessageF0();   // empty payload
std::optional<NUVBytes> NUVEncodeMessageF0(uint32_t c, uint8_t d, uint8_t e, uint8_t f = 0);
NUVBytes NUVEncodeMessage9E();   // 0x00

struct NUV9EEntry {
  uint32_t n = 0;      // 0..15
  bool flag = false;   // bit 7
  uint8_t id = 0;
  uint32_t value = 0;  // 16-bit
  uint32_t mode = 0;   // 1 sets bit 4
  bool operator==(const NUV9EEntry&) const = default;
};
std::optional<NUVBytes> NUVEncodeMessage9E(std::span<const NUV9EEntry> entries);
NUVBytes NUVEncodeMessage9A(uint8_t count, const std::array<uint8_t, 8>& bytes);
NUVBytes NUVEncodeMessage9B(uint8_t value);
NUVBytes NUVEncodeMessageD1(uint32_t mode, uint8_t d, uint8_t e, std::span<const uint8_t> bytes);
NUVBytes NUVEncodeMessageA0(uint8_t value, const std::array<uint8_t, 4>& bytes);
std::optional<NUVBytes> NUVEncodeMessageA0(uint8_t value, uint32_t word);  // the byte with bit 4 set
NUVBytes NUVEncodeMessageA0(uint8_t value);
// 0x00, id, F(n, a, b), value (16-bit), data 0-7 (0x00 for missing ones).
std::optional<NUVBytes> NUVEncodeMessageA1(uint32_t id, uint32_t n, uint32_t a, uint32_t b,
                                           std::span<const uint8_t> data, uint32_t value);
// 0xA2 to 0xA6 (type given): 0x00, id, F(n, a, b).
std::optional<NUVBytes> NUVEncodeIdFlagsMessage(uint8_t type, uint32_t id, uint32_t n, uint32_t a, uint32_t b);
// 0xA7: 0x00, id 1, 0x18 or 0x08, id 2, four 0x00, min(count, data size, 4095) data bytes.
NUVBytes NUVEncodeCtpMessage(uint32_t id1, uint32_t id2, uint32_t flag, std::span<const uint8_t> data, size_t count);
// 0x97: f, c, d, e, data (no leading 0x00).
NUVBytes NUVEncodeLtpMessage(uint8_t c, uint8_t d, uint8_t e, uint8_t f, std::span<const uint8_t> data);
// 0xB1: parameter's low byte, value * 10 truncated toward zero, low 16 bits.
NUVBytes NUVEncodeMessageB1(double value, uint32_t parameter);

// ---- Receiving ---------------------------------------------------------------------------------

// How many bytes the receive thread asks for next. A read that has every byte it asked for ends at
// once rather than after the 1 ms gap that follows them. The answers to a run of requests of one
// kind have one length, so a read asks for what completes a message as long as the last whole one:
// a message that long is handed on as its last byte arrives; a longer one comes in two reads; a
// shorter one, or noise, ends at the gap as every read did before.
class NUVReadSizer {
 public:
  explicit NUVReadSizer(size_t most) : most_(most) {}
  size_t Next() const {
    if (last_length_ == 0 || open_length_ >= last_length_) return most_;
    return std::min(most_, last_length_ - open_length_);
  }
  void Feed(std::span<const uint8_t> bytes) {
    for (const uint8_t byte : bytes) {
      if (byte == kNUVStx) {
        open_length_ = 1;
      } else if (open_length_ == 0) {
        continue;
      } else if (byte == kNUVEtx) {
        last_length_ = open_length_ + 1;
        open_length_ = 0;
      } else {
        ++open_length_;
      }
    }
  }

 private:
  size_t most_;
  size_t last_length_ = 0;  // STX to ETX of the last whole message; 0 before the first
  size_t open_length_ = 0;  // bytes of the open message so far, STX included; 0 outside one
};

// Cuts a byte stream into messages (type byte and payload characters, without STX and ETX).
class NUVMessageSplitter {
 public:
  // Calls on_message(std::span<const uint8_t>) for every complete message in the bytes, in order.
  template <class OnMessage>
  void Feed(std::span<const uint8_t> bytes, OnMessage&& on_message) {
    for (const uint8_t byte : bytes) {
      if (byte == kNUVStx) {
        open_ = true;
        message_.clear();
      } else if (!open_) {
        continue;
      } else if (byte == kNUVEtx) {
        open_ = false;
        if (!message_.empty()) on_message(std::span<const uint8_t>(message_));
        message_.clear();
      } else if (message_.size() < kNUVMaxMessageLength) {
        message_.push_back(byte);
      } else {
        open_ = false;  // a run this long is no message of this protocol
        message_.clear();
      }
    }
  }
  void Reset() {
    open_ = false;
    message_.clear();
  }

 private:
  bool open_ = false;
  std::vector<uint8_t> message_;
};

// A decoded message. `fields` holds the receive table's scalar fields in their order (bytes widened,
// 16- and 32-bit values decoded, flag bits as their own fields); byte arrays and byte runs go to
// `bytes`; the entry list of 0x9E to `entries`; the texts of slot 0 to `text`.
struct NUVRecord {
  uint32_t type = 0;
  std::vector<uint32_t> fields;
  std::vector<uint8_t> bytes;
  std::vector<NUV9EEntry> entries;
  std::string text;
};

struct NUVDecoded {
  int slot = 0;
  NUVRecord record;
};

enum class NUVSizeRule { kExactly, kAtLeast, kMessageAtLeast };

// One row per receivable type.
struct NUVReceiveType {
  uint8_t type;
  NUVSizeRule rule;
  size_t size;  // payload bytes (kMessageAtLeast: bytes of the whole message, type included)
  int slot;
  // Null for the text types; otherwise fills the record from a payload of an accepted size.
  void (*decode)(std::span<const uint8_t> payload, NUVRecord* record);
};

std::span<const NUVReceiveType> NUVReceiveTable();

// The payload bytes of the characters, two per byte; an odd last character is ignored. Nullopt
// when a pair is not hexadecimal.
std::optional<NUVBytes> NUVDecodeHex(std::span<const uint8_t> characters);

// A message (type byte, payload characters) of a known type and size, decoded; nullopt when it is
// to be dropped.
std::optional<NUVDecoded> NUVDecodeMessage(std::span<const uint8_t> message);
