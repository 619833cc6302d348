/*
 * Keeps one configuration block as raw bytes sized by its layout, together with a validity flag.
 * The flag is set by taking a read-conf answer, by accepting option bytes or by zero-filling.
 * Typed getters and setters read and write fields by offset, kind and mask, and refuse to act on
 * an invalid record or a field past the block's end. The per-device constructors zero the block
 * first, then place their values at fixed offsets, little-endian for multi-byte values.
 */
#include "bootloader/core/config_record.h"

#include <algorithm>

namespace {

uint8_t Bit0(uint8_t value) { return value & 0x01; }

// Writes the low `size` bytes of value, lowest first, and drops any higher bytes. For example,
// 0x1234 with size 2 becomes 0x34, 0x12.
void PutLE(std::vector<uint8_t>& bytes, size_t offset, size_t size, uint64_t value) {
  for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A null key writes nothing, so the zeroed bytes stay in place.
void PutKey(std::vector<uint8_t>& bytes, size_t offset, const uint8_t* key) {
  if (key != nullptr) std::copy(key, key + kZORConfigKeySize, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Byte of the time window (bits 0-2) with the soft-reset flag in bit 3.
uint8_t TimeWindowByte(uint8_t time_window, uint8_t soft_reset) {
  // Example: time window 5 with soft reset 1 gives 0x05 | 0x08 = 0x0D. A window of 9 is cut to 1.
  return static_cast<uint8_t>((time_window & 0x07) | (Bit0(soft_reset) << 3));
}

}  // namespace

std::vector<uint8_t> ZORConfigRecord::BuildSetConfigRequest(bool no_response) const {
  if (!valid_) return {};
  // The leading :: reaches the free function, since the unqualified name would find this member.
  return ::BuildSetConfigRequest(layout_->tag, bytes_, no_response);
}

void ZORConfigRecord::AssignResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
  // On refusal ExtractConfigBlock empties bytes_, so an invalid record never keeps stale data.
  valid_ = ExtractConfigBlock(*layout_, answer, expected_length, &bytes_);
}

void ZORConfigRecord::AssignOption(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
  valid_ = CheckConfigOptionBytes(*layout_, cot, bytes, size);
  if (valid_) {
    bytes_ = bytes;
  } else {
    bytes_.clear();
  }
}

void ZORConfigRecord::AssignZeroed() {
  // Size comes from the layout, so every fixed offset the constructors write lies inside the
  // block.
  bytes_.assign(layout_->block_size, 0);
  valid_ = true;
}

bool ZORConfigRecord::Holds(const ZORConfigField& field) const {
  // Example: in a 13-byte block, a field at offset 12 of size 2 needs 14 bytes and is refused.
  return valid_ && static_cast<size_t>(field.offset) + field.size <= bytes_.size();
}

int32_t ZORConfigRecord::Get(const ZORConfigField& field) const {
  if (!Holds(field)) return kZORConfigNotValid;
  const uint8_t byte = bytes_[field.offset];
  switch (field.kind) {
    case ZORFieldKind::kByte:
      return byte;
    case ZORFieldKind::kMaskedByte:
      return byte & field.mask;
    case ZORFieldKind::kBits:
      return (byte >> field.shift) & field.mask;
    // Bytes are taken lowest first: 0x34, 0x12 read as 0x1234. A 4-byte value with its top bit set
    // comes back negative.
    case ZORFieldKind::kLittleEndian: {
      uint32_t value = 0;
      for (size_t i = 0; i < field.size; ++i) value |= static_cast<uint32_t>(bytes_[field.offset + i]) << (8 * i);
      return static_cast<int32_t>(value);
    }
  }
  // Reached only when the kind matches none of the cases above.
  return kZORConfigNotValid;
}

int32_t ZORConfigRecord::GetNAD(const ZORConfigField& field) const {
  // Same read as Get, but an unreadable field returns the NAD sentinel instead of the generic one.
  return Holds(field) ? Get(field) : kZORConfigNotValidNAD;
}

void ZORConfigRecord::Set(const ZORConfigField& field, int32_t value) {
  // Writes to an invalid record or an out-of-range field are dropped silently, and valid_ is left
  // unchanged.
  if (!Holds(field)) return;
  const auto raw = static_cast<uint32_t>(value);
  uint8_t& byte = bytes_[field.offset];
  switch (field.kind) {
    case ZORFieldKind::kByte:
    case ZORFieldKind::kMaskedByte:
      // kByte is masked as well, so a byte field's mask must cover every bit that is meant to be
      // stored.
      byte = static_cast<uint8_t>(raw & field.mask);
      return;
    case ZORFieldKind::kBits: {
      // Only the field's bits are replaced. With mask 0x3F and shift 1, bits = 0x7E, and bits 0
      // and 7 keep their values.
      const auto bits = static_cast<uint8_t>(field.mask << field.shift);
      byte = static_cast<uint8_t>((byte & ~bits) | ((raw & field.mask) << field.shift));
      return;
    }
    case ZORFieldKind::kLittleEndian:
      PutLE(bytes_, field.offset, field.size, raw);
      return;
  }
}

void ZORConfigRecord::GetKeyBytes(uint8_t offset, uint8_t* key) const {
  if (key == nullptr) return;
  if (!Holds({.offset = offset, .size = kZORConfigKeySize})) {
    // An unreadable key comes back as all 0xFF bytes.
    std::fill(key, key + kZORConfigKeySize, 0xFF);
    return;
  }
  std::copy_n(bytes_.begin() + offset, kZORConfigKeySize, key);
}

uint64_t ZORConfigRecord::GetKey64(uint8_t offset) const {
  if (!Holds({.offset = offset, .size = kZORConfigKeySize})) return kZORConfigNotValidKey;
  uint64_t value = 0;
  // The key bytes are assembled lowest first, in the same order as PutLE.
  for (size_t i = 0; i < kZORConfigKeySize; ++i) value |= static_cast<uint64_t>(bytes_[offset + i]) << (8 * i);
  return value;
}

void ZORConfigRecord::SetKeyBytes(uint8_t offset, const uint8_t* key) {
  if (key == nullptr || !Holds({.offset = offset, .size = kZORConfigKeySize})) return;
  PutKey(bytes_, offset, key);
}

ZORConfigK46717::ZORConfigK46717(uint8_t nad, uint8_t access_flags, uint8_t config_flags,
                                 uint16_t snpd_preselection_threshold, uint16_t snpd_selection_threshold,
                                 uint32_t serial, uint8_t lock)
    : ZORConfigK46717() {
  // Zeroing makes the record valid and fills every byte the constructor does not set, here byte 3,
  // with zero.
  AssignZeroed();
  std::vector<uint8_t>& b = Bytes();
  b[0] = nad;
  b[1] = access_flags;
  b[2] = config_flags;
  PutLE(b, 4, 2, snpd_preselection_threshold);
  PutLE(b, 6, 2, snpd_selection_threshold);
  PutLE(b, 8, 4, serial);
  b[12] = lock;
}

void ZORConfigK4745x::AssignFields(uint8_t nad, uint8_t fbl_pin_enabled, uint8_t fbl_pin_setting,
                                   uint8_t check_app_crc, uint32_t baudrate, uint32_t serial, uint16_t supplier_id,
                                   uint16_t function_id, uint8_t variant, uint8_t customer_use, const uint8_t* key,
                                   uint16_t lock) {
  AssignZeroed();
  std::vector<uint8_t>& b = Bytes();
  b[0] = nad;
  // Bit 0 is pin enabled, bits 1-6 the pin setting, and bit 7 the CRC check. Example: 1, 5, 1
  // gives 0x01 | 0x0A | 0x80 = 0x8B.
  b[2] = static_cast<uint8_t>(Bit0(fbl_pin_enabled) | ((fbl_pin_setting & 0x3F) << 1) | (Bit0(check_app_crc) << 7));
  PutLE(b, 4, 4, baudrate);
  PutLE(b, 8, 4, serial);
  PutLE(b, 12, 2, supplier_id);
  PutLE(b, 14, 2, function_id);
  b[16] = variant;
  b[17] = customer_use;
  PutKey(b, Fields::kKeyOffset, key);
  PutLE(b, 26, 2, lock);
}

ZORConfigK47450A::ZORConfigK47450A(uint8_t nad, uint8_t fbl_pin_enabled, uint8_t fbl_pin_setting,
                                   uint8_t check_app_crc, uint8_t time_window, uint32_t baudrate, uint32_t serial,
                                   uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                                   uint8_t customer_use, const uint8_t* key, uint16_t lock)
    : ZORConfigK47450A() {
  AssignFields(nad, fbl_pin_enabled, fbl_pin_setting, check_app_crc, baudrate, serial, supplier_id, function_id,
               variant, customer_use, key, lock);
  // Byte 3 holds only the time window in bits 0-2.
  Bytes()[3] = time_window & 0x07;
}

ZORConfigK47451A::ZORConfigK47451A(uint8_t nad, uint8_t fbl_pin_enabled, uint8_t fbl_pin_setting,
                                   uint8_t check_app_crc, uint8_t time_window, uint8_t soft_reset,
                                   uint8_t stay_in_bootloader, uint32_t baudrate, uint32_t serial,
                                   uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                                   uint8_t customer_use, const uint8_t* key, uint16_t lock)
    : ZORConfigK47451A() {
  AssignFields(nad, fbl_pin_enabled, fbl_pin_setting, check_app_crc, baudrate, serial, supplier_id, function_id,
               variant, customer_use, key, lock);
  // Byte 3 also carries soft reset in bit 3 and stay-in-bootloader in bit 4.
  Bytes()[3] = static_cast<uint8_t>(TimeWindowByte(time_window, soft_reset) | (Bit0(stay_in_bootloader) << 4));
}

void ZORConfigF09::AssignFields(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial,
                                const uint8_t* key, uint8_t lock) {
  AssignZeroed();
  std::vector<uint8_t>& b = Bytes();
  b[0] = access_flags;
  b[1] = TimeWindowByte(time_window, soft_reset);
  PutLE(b, 2, 4, serial);
  PutKey(b, Fields::kKeyOffset, key);
  // The lock is the last byte of W48087's 15-byte block.
  b[14] = lock;
}

ZORConfigW48087::ZORConfigW48087(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial,
                                 const uint8_t* key, uint8_t lock)
    : ZORConfigW48087() {
  AssignFields(access_flags, time_window, soft_reset, serial, key, lock);
}

ZORConfigW49132A::ZORConfigW49132A(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial,
                                   const uint8_t* key, uint8_t lock, uint16_t snpd_preselection_threshold,
                                   uint16_t snpd_selection_threshold)
    : ZORConfigW49132A() {
  AssignFields(access_flags, time_window, soft_reset, serial, key, lock);
  // The thresholds fill bytes 16-19, the end of W49132A's 20-byte block.
  PutLE(Bytes(), 16, 2, snpd_preselection_threshold);
  PutLE(Bytes(), 18, 2, snpd_selection_threshold);
}

ZORConfigW46719::ZORConfigW46719(uint8_t nad, uint8_t access_flags, uint8_t time_window, uint8_t soft_reset,
                                 uint16_t snpd_preselection_threshold, uint16_t snpd_selection_threshold,
                                 uint32_t serial, uint8_t lock)
    : ZORConfigW46719() {
  AssignZeroed();
  std::vector<uint8_t>& b = Bytes();
  b[0] = nad;
  b[1] = access_flags;
  // The layout matches K46717 except byte 2, which here holds the time-window byte instead of the
  // config flags.
  b[2] = TimeWindowByte(time_window, soft_reset);
  PutLE(b, 4, 2, snpd_preselection_threshold);
  PutLE(b, 6, 2, snpd_selection_threshold);
  PutLE(b, 8, 4, serial);
  b[12] = lock;
}

ZORConfigK30625A::ZORConfigK30625A(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial,
                                   const uint8_t* key, uint8_t nad)
    : ZORConfigK30625A() {
  AssignZeroed();
  std::vector<uint8_t>& b = Bytes();
  // Only the low nibble of the access flags is stored.
  b[0] = access_flags & 0x0F;
  b[1] = TimeWindowByte(time_window, soft_reset);
  PutLE(b, 2, 4, serial);
  PutKey(b, Fields::kKeyOffset, key);
  b[15] = nad;
}
