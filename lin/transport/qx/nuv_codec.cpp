/*
 * Encodes and decodes messages of a serial protocol in which a message is a start byte, a type
 * byte, the payload written as lowercase hex digit pairs and an end byte. Encoders assemble
 * payloads with the Payload builder, which packs fields big-endian and records a refusal when a
 * field overflows; encoders with range-limited inputs then return an empty optional instead of a
 * frame. Decoding takes a message whose first byte is the type, finds that type's row in the
 * receive table, turns the remaining hex characters back into bytes, checks their count against
 * the row's size rule and lets the row's decoder fill a record. The two text types skip hex
 * decoding and keep their characters as received.
 */
#include "lin/transport/qx/nuv_codec.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds a payload; a field whose value does not fit marks the whole payload refused.
class Payload {
 public:
  // An oversized value still pushes its low byte, so the payload length stays the same; only ok_
  // records the refusal.
  Payload& Byte(uint32_t value) {
    if (value > 0xFF) ok_ = false;
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  // Big-endian: 0x1234 goes out as 0x12, then 0x34.
  Payload& Word16(uint32_t value) {
    if (value > 0xFFFF) ok_ = false;
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
  }
  // No range check, since any uint32_t fits four bytes.
  Payload& Word32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
  }
  // n in bits 0-3, bit 0 of a in bit 4, bit 0 of b in bit 5.
  Payload& Flags(uint32_t n, uint32_t a, uint32_t b) {
    // Only n is range-checked; a and b silently keep bit 0. For example n=3, a=1, b=0 gives 0x13.
    if (n > 15) ok_ = false;
    return Byte((n & 0x0F) | ((a & 1) << 4) | ((b & 1) << 5));
  }
  Payload& Bytes(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Bytes 0 to count-1 of the data, the filler in place of missing ones.
  Payload& Padded(std::span<const uint8_t> data, size_t count, uint8_t filler) {
    // For example data {0x01, 0x02} with count 8 and filler 0xFF gives 01 02 FF FF FF FF FF FF;
    // data beyond count is dropped.
    for (size_t i = 0; i < count; ++i) bytes_.push_back(i < data.size() ? data[i] : filler);
    return *this;
  }
  bool ok() const { return ok_; }
  // Frames regardless of ok_, for encoders that do not report refusals.
  NUVBytes Frame(uint8_t type) const { return NUVFrame(type, bytes_); }
  std::optional<NUVBytes> FrameIfOk(uint8_t type) const {
    if (!ok_) return std::nullopt;
    return Frame(type);
  }

 private:
  NUVBytes bytes_;
  bool ok_ = true;
};

// Accepts both letter cases, although NUVFrame writes lowercase only; -1 marks a non-hex
// character.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Big-endian reads with no bounds check; the decoders rely on NUVDecodeMessage having checked the
// payload size against the row's rule first.
uint32_t W16(std::span<const uint8_t> p, size_t at) { return (uint32_t{p[at]} << 8) | p[at + 1]; }
uint32_t W32(std::span<const uint8_t> p, size_t at) {
  return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
}

// b0, 32-bit b1-b4, b5 bits 0-3, bit 4, bit 5.
void IdFlags(std::span<const uint8_t> p, NUVRecord* r) {
  // Reads bytes 0 to 5; every row using these decoders requires at least 6 payload bytes.
  r->fields = {p[0], W32(p, 1), p[5] & 0x0Fu, (p[5] >> 4) & 1u, (p[5] >> 5) & 1u};
}

void DecodeF0(std::span<const uint8_t> p, NUVRecord* r) { r->fields = {W16(p, 0), p[2], p[3], p[4]}; }
void DecodeLinConfig(std::span<const uint8_t> p, NUVRecord* r) {
  // The last field is little-endian (p[4] low, p[5] high), unlike the big-endian word at bytes 2
  // and 3.
  r->fields = {p[0], p[1], W16(p, 2), uint32_t{p[4]} | (uint32_t{p[5]} << 8)};
}
void Decode9E(std::span<const uint8_t> p, NUVRecord* r) {
  // The third field is 1 only when the payload holds just its two header bytes. Entries are 4-byte
  // groups from byte 2 (id, flags byte with n in bits 0-3, mode in bit 4 and flag in bit 7, then a
  // 16-bit value); 1 to 3 trailing bytes are ignored, so an 8-byte payload yields one entry.
  r->fields = {p[0], p[1], p.size() == 2 ? 1u : 0u};
  for (size_t at = 2; at + 4 <= p.size(); at += 4) {
    r->entries.push_back({.n = p[at + 1] & 0x0Fu,
                          .flag = (p[at + 1] & 0x80) != 0,
                          .id = p[at],
                          .value = W16(p, at + 2),
                          .mode = (p[at + 1] >> 4) & 1u});
  }
}
void DecodeThreeBytes(std::span<const uint8_t> p, NUVRecord* r) { r->fields = {p[0], p[1], p[2]}; }
void DecodeLinReceive(std::span<const uint8_t> p, NUVRecord* r) {
  r->fields = {p[0], p[1], p[2]};
  r->bytes.assign(p.begin() + 3, p.end());
}
void Decode9A(std::span<const uint8_t> p, NUVRecord* r) { r->fields = {p[0], p[1], p[2], W16(p, 3), p[5]}; }
void Decode9B(std::span<const uint8_t> p, NUVRecord* r) {
  // Field 1 keeps the low six bits of p[1] and field 2 the whole byte; bytes 3 to 10 are the eight
  // data bytes, and the exact size of 15 covers p[14].
  r->fields = {p[0], p[1] & 0x3Fu, p[1], p[2], p[11], W16(p, 12), p[14]};
  r->bytes.assign(p.begin() + 3, p.begin() + 11);
}
void Decode97(std::span<const uint8_t> p, NUVRecord* r) { r->fields = {p[0], p[1], p[2], p[3], p[4]}; }
void Decode99(std::span<const uint8_t> p, NUVRecord* r) {
  r->fields = {p[0], p[1], p[2], p[3]};
  r->bytes.assign(p.begin() + 4, p.end());
}
// 1 only when p[0] is exactly 1, 0 for every other value.
void DecodeD1(std::span<const uint8_t> p, NUVRecord* r) { r->fields = {p[0] == 1 ? 1u : 0u}; }
void DecodeA0(std::span<const uint8_t> p, NUVRecord* r) {
  // The word at bytes 2 and 3 is used only when p[1] is exactly 16; the four bytes 2 to 5 are
  // copied in every case.
  r->fields = {p[0], p[1], p[1] == 16 ? W16(p, 2) : 0u};
  r->bytes.assign(p.begin() + 2, p.begin() + 6);
}
void DecodeA1(std::span<const uint8_t> p, NUVRecord* r) {
  IdFlags(p, r);
  r->fields.push_back(p[6]);
}
void DecodeAF(std::span<const uint8_t> p, NUVRecord* r) {
  IdFlags(p, r);
  r->fields.push_back(0);
  r->fields.push_back(0);
  r->bytes.assign(p.begin() + 6, p.begin() + 14);
}
void DecodeA5(std::span<const uint8_t> p, NUVRecord* r) {
  IdFlags(p, r);
  // Pushed in the opposite order to their position: p[16] first, then the word at bytes 14 and 15.
  r->fields.push_back(p[16]);
  r->fields.push_back(W16(p, 14));
  r->bytes.assign(p.begin() + 6, p.begin() + 14);
}
void DecodeA9(std::span<const uint8_t> p, NUVRecord* r) {
  IdFlags(p, r);
  r->bytes.assign(p.begin() + 6, p.end());
}
void DecodeB1(std::span<const uint8_t> p, NUVRecord* r) {
  // A one-byte payload gives two zero fields. Otherwise field 0 puts bit 1 of p[0] in bit 0 and
  // bit 0 of p[0] in bit 8, and field 1 joins p[1] with p[2], or with 0 when p[2] is absent. For
  // example {0x02, 0x12, 0x34} gives {1, 0x1234}.
  if (p.size() == 1) {
    r->fields = {0, 0};
    return;
  }
  const uint32_t low = p.size() > 2 ? p[2] : 0;
  r->fields = {((p[0] >> 1) & 1u) | (uint32_t{p[0] & 1u} << 8), (uint32_t{p[1]} << 8) | low};
}
void DecodeOneByte(std::span<const uint8_t> p, NUVRecord* r) { r->fields = {p[0]}; }

using Rule = NUVSizeRule;

// Searched in order by type byte. For kMessageAtLeast rows the size counts raw message bytes
// including the type, and such rows have no decoder; for the other rows it counts decoded payload
// bytes. Several types share a slot and a decoder, and the 2-byte BA, BB and C1 rows read only
// their first byte.
constexpr NUVReceiveType kReceiveTable[] = {
    {0x3F, Rule::kMessageAtLeast, 3, kNUVSlotText, nullptr},
    {0x55, Rule::kMessageAtLeast, 3, kNUVSlotText, nullptr},
    {0xF0, Rule::kAtLeast, 13, kNUVSlotF0, &DecodeF0},
    {0x9F, Rule::kExactly, 6, kNUVSlotLinConfig, &DecodeLinConfig},
    {0x9E, Rule::kAtLeast, 2, kNUVSlot9E, &Decode9E},
    {0x90, Rule::kExactly, 3, kNUVSlotLinTransmit, &DecodeThreeBytes},
    {0x92, Rule::kExactly, 3, kNUVSlotLinTransmit, &DecodeThreeBytes},
    {0x91, Rule::kAtLeast, 11, kNUVSlotLinReceive, &DecodeLinReceive},
    {0x93, Rule::kAtLeast, 11, kNUVSlotLinReceive, &DecodeLinReceive},
    {0x9A, Rule::kExactly, 6, kNUVSlot9A, &Decode9A},
    {0x9B, Rule::kExactly, 15, kNUVSlot9B, &Decode9B},
    {0x97, Rule::kExactly, 5, kNUVSlot97, &Decode97},
    {0x99, Rule::kAtLeast, 5, kNUVSlot99, &Decode99},
    {0xD1, Rule::kExactly, 1, kNUVSlotD1, &DecodeD1},
    {0xA0, Rule::kExactly, 6, kNUVSlotA0, &DecodeA0},
    {0xA1, Rule::kExactly, 7, kNUVSlotA1, &DecodeA1},
    {0xA2, Rule::kExactly, 7, kNUVSlotA2, &DecodeA1},
    {0xA3, Rule::kExactly, 7, kNUVSlotA3A4, &DecodeA1},
    {0xA4, Rule::kExactly, 7, kNUVSlotA3A4, &DecodeA1},
    {0xA6, Rule::kExactly, 7, kNUVSlotA6, &DecodeA1},
    {0xA7, Rule::kExactly, 7, kNUVSlotA7, &DecodeA1},
    {0xAF, Rule::kExactly, 14, kNUVSlotAF, &DecodeAF},
    {0xA5, Rule::kExactly, 17, kNUVSlotA5, &DecodeA5},
    {0xA9, Rule::kAtLeast, 6, kNUVSlotA9, &DecodeA9},
    {0xB1, Rule::kAtLeast, 1, kNUVSlotB1, &DecodeB1},
    {0xBA, Rule::kExactly, 2, kNUVSlotBA, &DecodeOneByte},
    {0xBB, Rule::kExactly, 2, kNUVSlotBB, &DecodeOneByte},
    {0xC1, Rule::kExactly, 2, kNUVSlotPower, &DecodeOneByte},
};

}  // namespace

// ---- Sending -----------------------------------------------------------------------------------

NUVBytes NUVFrame(uint8_t type, std::span<const uint8_t> payload) {
  // The reserve counts start, type and end bytes plus two characters per payload byte.
  static constexpr char kDigits[] = "0123456789abcdef";
  NUVBytes message;
  message.reserve(3 + 2 * payload.size());
  message.push_back(kNUVStx);
  message.push_back(type);
  for (const uint8_t byte : payload) {
    message.push_back(static_cast<uint8_t>(kDigits[byte >> 4]));
    message.push_back(static_cast<uint8_t>(kDigits[byte & 0x0F]));
  }
  message.push_back(kNUVEtx);
  return message;
}

std::optional<NUVBytes> NUVEncodeLinConfig(uint8_t mode, uint32_t baud, uint8_t option1, uint8_t option2) {
  // The baud rate must fit 16 bits, so a value above 65535 gives no frame.
  return Payload().Byte(0).Byte(mode).Word16(baud).Byte(option1).Byte(option2).FrameIfOk(0x9F);
}

NUVBytes NUVEncodePower(uint8_t state) { return Payload().Byte(state).Frame(0xC1); }

std::optional<NUVBytes> NUVEncodeLinFrame(uint8_t frame_id, std::span<const uint8_t> data, bool classic) {
  // Checked before building; up to eight bytes are padded with 0xFF to eight, and any further
  // bytes follow the padded eight, while the length byte carries the real size.
  if (data.size() > kNUVMaxLinData) return std::nullopt;
  Payload payload;
  payload.Byte(0).Byte(static_cast<uint32_t>(data.size())).Byte(frame_id).Padded(data, 8, 0xFF);
  if (data.size() > 8) payload.Bytes(data.subspan(8));
  // 0x90 for classic, 0x92 otherwise, matching 0x91 and 0x93 in the request below.
  return payload.Frame(classic ? 0x90 : 0x92);
}

std::optional<NUVBytes> NUVEncodeLinRequest(uint8_t frame_id, uint32_t length, bool classic) {
  if (length > kNUVMaxLinData) return std::nullopt;
  return Payload().Byte(0).Byte(length).Byte(frame_id).Frame(classic ? 0x91 : 0x93);
}

// Written as literal bytes rather than through NUVFrame, so its payload byte is not hex-encoded.
NUVBytes NUVEncodeMessage1A() { return {0x02, 0x1A, 0x52, 0x03}; }
// An empty payload gives a three-byte message: start, type, end.
NUVBytes NUVEncodeMessage3F() { return NUVFrame(0x3F, {}); }
NUVBytes NUVEncodeMessageF0() { return NUVFrame(0xF0, {}); }

std::optional<NUVBytes> NUVEncodeMessageF0(uint32_t c, uint8_t d, uint8_t e, uint8_t f) {
  // c must fit 16 bits; a zero byte always ends the payload.
  return Payload().Word16(c).Byte(d).Byte(e).Byte(f).Byte(0).FrameIfOk(0xF0);
}

NUVBytes NUVEncodeMessage9E() { return Payload().Byte(0).Frame(0x9E); }

std::optional<NUVBytes> NUVEncodeMessage9E(std::span<const NUV9EEntry> entries) {
  Payload payload;
  payload.Byte(0);
  for (const NUV9EEntry& entry : entries) {
    // An n above 15 refuses at once; an oversized value refuses through FrameIfOk. Only a mode of
    // exactly 1 sets bit 4.
    if (entry.n > 15) return std::nullopt;
    payload.Byte(entry.id)
        .Byte(entry.n | (entry.mode == 1 ? 0x10u : 0u) | (entry.flag ? 0x80u : 0u))
        .Word16(entry.value);
  }
  return payload.FrameIfOk(0x9E);
}

NUVBytes NUVEncodeMessage9A(uint8_t count, const std::array<uint8_t, 8>& bytes) {
  return Payload().Byte(0).Byte(count).Bytes(bytes).Frame(0x9A);
}

NUVBytes NUVEncodeMessage9B(uint8_t value) { return Payload().Byte(0).Byte(value).Frame(0x9B); }

NUVBytes NUVEncodeMessageD1(uint32_t mode, uint8_t d, uint8_t e, std::span<const uint8_t> bytes) {
  // e is written before d; any mode other than 1 is sent as 0.
  return Payload().Byte(mode == 1 ? 1 : 0).Byte(e).Byte(d).Bytes(bytes).Frame(0xD1);
}

NUVBytes NUVEncodeMessageA0(uint8_t value, const std::array<uint8_t, 4>& bytes) {
  return Payload().Byte(0).Byte(value).Bytes(bytes).Frame(0xA0);
}

std::optional<NUVBytes> NUVEncodeMessageA0(uint8_t value, uint32_t word) {
  // Bit 4 is forced on in the value byte; the word must fit 16 bits, followed by two zero bytes.
  return Payload().Byte(0).Byte(value | 0x10u).Word16(word).Byte(0).Byte(0).FrameIfOk(0xA0);
}

NUVBytes NUVEncodeMessageA0(uint8_t value) {
  return Payload().Byte(0).Byte(value).Byte(0).Byte(0).Byte(0).Byte(0).Frame(0xA0);
}

std::optional<NUVBytes> NUVEncodeMessageA1(uint32_t id, uint32_t n, uint32_t a, uint32_t b,
                                           std::span<const uint8_t> data, uint32_t value) {
  // Data is padded with zeros to exactly eight bytes, so bytes beyond the eighth are dropped.
  return Payload().Byte(0).Word32(id).Flags(n, a, b).Word16(value).Padded(data, 8, 0x00).FrameIfOk(0xA1);
}

std::optional<NUVBytes> NUVEncodeIdFlagsMessage(uint8_t type, uint32_t id, uint32_t n, uint32_t a, uint32_t b) {
  return Payload().Byte(0).Word32(id).Flags(n, a, b).FrameIfOk(type);
}

NUVBytes NUVEncodeCtpMessage(uint32_t id1, uint32_t id2, uint32_t flag, std::span<const uint8_t> data, size_t count) {
  // Bounded by count, the data length and 4095, so data.first(n) never runs past the span; for
  // example count 10 with six data bytes sends six.
  const size_t n = std::min<size_t>({count, data.size(), 4095});
  return Payload()
      .Byte(0)
      .Word32(id1)
      .Byte((flag & 1) != 0 ? 0x18 : 0x08)
      .Word32(id2)
      .Word32(0)
      .Bytes(data.first(n))
      .Frame(0xA7);
}

NUVBytes NUVEncodeLtpMessage(uint8_t c, uint8_t d, uint8_t e, uint8_t f, std::span<const uint8_t> data) {
  return Payload().Byte(f).Byte(c).Byte(d).Byte(e).Bytes(data).Frame(0x97);
}

NUVBytes NUVEncodeMessageB1(double value, uint32_t parameter) {
  // Truncation toward zero of a value outside the 64-bit range is undefined; such a value has no
  // meaningful low 16 bits, so it is sent as 0.
  const double scaled = std::trunc(value * 10.0);
  // Scales by ten and truncates, e.g. 12.34 gives 123 (0x007B) and -1.5 gives -15, which the mask
  // turns into 0xFFF1. The 9e18 bound stays below the int64_t limit of about 9.22e18, and NaN or
  // infinity become 0.
  const int64_t whole = std::isfinite(scaled) && std::fabs(scaled) < 9.0e18 ? static_cast<int64_t>(scaled) : 0;
  // Only the low byte of the parameter is sent.
  return Payload().Byte(parameter & 0xFF).Word16(static_cast<uint32_t>(whole) & 0xFFFF).Frame(0xB1);
}

// ---- Receiving ---------------------------------------------------------------------------------

std::span<const NUVReceiveType> NUVReceiveTable() { return kReceiveTable; }

std::optional<NUVBytes> NUVDecodeHex(std::span<const uint8_t> characters) {
  NUVBytes bytes;
  bytes.reserve(characters.size() / 2);
  // Steps in pairs, so an odd trailing character is dropped; empty input gives an empty but
  // present result.
  for (size_t at = 0; at + 1 < characters.size(); at += 2) {
    const int high = HexValue(characters[at]);
    const int low = HexValue(characters[at + 1]);
    // A single non-hex character fails the whole payload.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>((high << 4) | low));
  }
  return bytes;
}

std::optional<NUVDecoded> NUVDecodeMessage(std::span<const uint8_t> message) {
  if (message.empty()) return std::nullopt;
  const uint8_t type = message[0];
  const auto* row = std::find_if(std::begin(kReceiveTable), std::end(kReceiveTable),
                                 [type](const NUVReceiveType& r) { return r.type == type; });
  // A type with no table row cannot be decoded.
  if (row == std::end(kReceiveTable)) return std::nullopt;
  NUVDecoded decoded;
  decoded.slot = row->slot;
  decoded.record.type = type;
  if (row->rule == Rule::kMessageAtLeast) {
    // For text rows the minimum counts the raw message, type byte included.
    if (message.size() < row->size) return std::nullopt;
    // 0x3F carries its payload characters as they came, 0x55 the whole message.
    const std::span<const uint8_t> text = type == 0x55 ? message : message.subspan(1);
    decoded.record.text.assign(text.begin(), text.end());
    return decoded;
  }
  const std::optional<NUVBytes> payload = NUVDecodeHex(message.subspan(1));
  if (!payload) return std::nullopt;
  // For example type 0x9F needs exactly 6 payload bytes, i.e. 12 hex characters after the type.
  if (row->rule == Rule::kExactly ? payload->size() != row->size : payload->size() < row->size) return std::nullopt;
  // The decoder sees only the payload bytes; the size check above is what lets it index without
  // bounds checks.
  row->decode(*payload, &decoded.record);
  return decoded;
}
