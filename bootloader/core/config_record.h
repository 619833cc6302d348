// Configuration records: one class per CONFIG block layout of the V2 devices (byte-identical
// twins share a class). A device family reads the block (read-conf), changes one field through a
// setter and writes the whole block back (set-conf).
//
// A record holds a valid flag and the block bytes. A valid record built by ParseResponse, Decode
// or a field-value constructor holds exactly its layout's bytes; a record that is not valid holds
// none. Bytes that no accessor touches keep what the device sent.
//
// Accessor contract: getters return the field, or the not-valid value when the record is not
// valid or the field lies (even partly) beyond the bytes held: -1, 0xFF for GetNAD. Setters mask
// the value as the field's entry says and do nothing on such a record. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootloader/core/config_block.h"

// Getters return int32_t so that this sentinel stays apart from every 1- or 2-byte field, whose
// values run from 0 to 65535.
inline constexpr int32_t kZORConfigNotValid = -1;
// GetNAD uses this value instead of -1; it fits in a byte, so it survives being stored in a
// uint8_t unchanged.
inline constexpr int32_t kZORConfigNotValidNAD = 0xFF;
// What a 64-bit GetKey returns when the record is not valid; callers test IsValid first.
inline constexpr uint64_t kZORConfigNotValidKey = UINT64_MAX;
// The key length. In K4745x, W30615 and F09 the key offset leaves exactly this many bytes before
// the next field: K4745x's key starts at 18 and ends at 25, and its lock starts at 26.
inline constexpr size_t kZORConfigKeySize = 8;

// How a field is read and written.
enum class ZORFieldKind : uint8_t {
  kByte,          // get: the whole byte; set: byte = value & mask
  kMaskedByte,    // get: byte & mask;    set: byte = value & mask
  kBits,          // get: (byte >> shift) & mask; set: replaces only those bits
  kLittleEndian,  // `size` bytes, lowest byte first
};

// Describes one field of a block: where it sits, how many bytes it spans and how Get and Set treat
// it. The defaults describe one whole byte, so {.offset = n} alone reads and writes byte n
// unchanged.
struct ZORConfigField {
  // Byte index from the start of the block. Together with size, the field must fit inside the
  // bytes held, or the accessors report the not-valid value.
  uint8_t offset;
  // Number of bytes spanned from offset. Only kLittleEndian entries here use more than 1, and the
  // largest used is 4, which fills the int32_t result.
  uint8_t size = 1;
  ZORFieldKind kind = ZORFieldKind::kByte;
  // Used only by kBits: the value sits this many bits up from bit 0 of the byte.
  uint8_t shift = 0;
  // For kByte only setting applies the mask, so a kByte getter can return bits that the setter
  // would clear.
  uint8_t mask = 0xFF;
};

// Base of every layout class. Its constructors, copy operations and destructor are protected, so
// it exists only as part of a subclass, and deleting a record through a ZORConfigRecord pointer
// does not compile.
class ZORConfigRecord {
 public:
  bool IsValid() const { return valid_; }
  // Dereferences without a check. layout_ is always set from a reference or copied from another
  // record, so it is never null, but the record does not own it: the layout object must outlive
  // the record.
  const ZORConfigLayout& GetLayout() const { return *layout_; }
  const std::vector<uint8_t>& GetBytes() const { return bytes_; }
  // The block as the caller sends or stores it. Changing its length does not make the accessors
  // leave it: they then report the not-valid value for fields beyond its end.
  std::vector<uint8_t>& Bytes() { return bytes_; }

  // The set-conf request that writes this block back; empty when the record is not valid.
  std::vector<uint8_t> BuildSetConfigRequest(bool no_response) const;

 protected:
  // Leaves valid_ false and bytes_ empty. A record stays not valid until an Assign call fills it,
  // which is why a subclass's default constructor on its own yields a not-valid record.
  explicit ZORConfigRecord(const ZORConfigLayout& layout) : layout_(&layout) {}
  // Protected so that copies are made only through a subclass, whose implicit copy operations call
  // these. A copy shares the layout pointer and gets its own copy of the byte vector.
  ZORConfigRecord(const ZORConfigRecord&) = default;
  ZORConfigRecord& operator=(const ZORConfigRecord&) = default;
  ~ZORConfigRecord() = default;

  // The fill steps behind ParseResponse and Decode, reached through FromResponse and FromOption
  // with the arguments passed through unchanged. Under the contract above, each leaves either
  // exactly the layout's bytes with the record valid, or no bytes.
  void AssignResponse(const std::vector<uint8_t>& answer, size_t expected_length);
  void AssignOption(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size);
  // A zeroed block of the layout's size, valid: the start of the field-value constructors.
  void AssignZeroed();

  // Returns int32_t so that the -1 sentinel can travel alongside the value. The entry's kind picks
  // a whole-byte, masked-byte, bit-group or little-endian read.
  int32_t Get(const ZORConfigField& field) const;
  // The same read as Get, but with the 0xFF sentinel; only the NAD entries go through it.
  int32_t GetNAD(const ZORConfigField& field) const;
  // The value is masked as the entry's kind says, so out-of-range values are cut down rather than
  // refused; for example, Set(kLockBit(12), 3) stores 1.
  void Set(const ZORConfigField& field, int32_t value);
  // Byte-wise key access at a layout's key offset: GetKeyBytes copies out to a buffer, GetKey64
  // assembles one little-endian value and SetKeyBytes copies in.
  void GetKeyBytes(uint8_t offset, uint8_t* key) const;
  uint64_t GetKey64(uint8_t offset) const;
  void SetKeyBytes(uint8_t offset, const uint8_t* key);

  // Default-constructs Record, whose constructor picks the layout, then fills it. Record must
  // therefore be default-constructible and derive from this class. As a protected static template,
  // it lets each subclass's ParseResponse return its own type by value.
  template <class Record>
  static Record FromResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    Record record;
    record.AssignResponse(answer, expected_length);
    return record;
  }
  // The Decode counterpart of FromResponse, with the same requirements on Record.
  template <class Record>
  static Record FromOption(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    Record record;
    record.AssignOption(cot, bytes, size);
    return record;
  }

 private:
  // The test behind the accessor contract: the record is valid and offset + size does not pass the
  // end of bytes_. For example, K4745x's lock at offset 26 with size 2 needs at least 28 bytes, so
  // trimming Bytes() to 27 makes GetLock return -1.
  bool Holds(const ZORConfigField& field) const;

  // A pointer rather than a reference so that the defaulted copy assignment can rebind it; a
  // reference member would delete that operator.
  const ZORConfigLayout* layout_;
  // Kept apart from bytes_ because Bytes() lets callers resize the vector. A valid record that has
  // been trimmed short still reports valid, while its far fields read as not valid.
  bool valid_ = false;
  // The block in device order, byte 0 first, which BuildSetConfigRequest sends back whole.
  std::vector<uint8_t> bytes_;
};

// Shared field entries.
namespace zor_config_fields {
// Byte 0, read and written whole. The NAD sits here in every layout that has a NAD except K30625A,
// where it is byte 15.
inline constexpr ZORConfigField kNAD0{.offset = 0};
// Bytes 4-5, lowest first: the bytes 0x10 and 0x27 read as 0x2710, which is 10000.
inline constexpr ZORConfigField kSNPDPreselection4{.offset = 4, .size = 2, .kind = ZORFieldKind::kLittleEndian};
// Bytes 6-7, directly after the preselection threshold.
inline constexpr ZORConfigField kSNPDSelection6{.offset = 6, .size = 2, .kind = ZORFieldKind::kLittleEndian};
// Bytes 8-11, lowest first: 0x78, 0x56, 0x34 and 0x12 read as 0x12345678.
inline constexpr ZORConfigField kSerial8{.offset = 8, .size = 4, .kind = ZORFieldKind::kLittleEndian};
// The same 4-byte serial at bytes 2-5, for the layouts whose byte 0 holds access flags instead of
// a NAD.
inline constexpr ZORConfigField kSerial2{.offset = 2, .size = 4, .kind = ZORFieldKind::kLittleEndian};
// Bits 0-2 of the given byte. As a kBits entry its setter keeps bits 3-7, unlike K46717's
// kConfigFlags and K47450A's kTimeWindow, which rewrite the whole byte.
inline constexpr ZORConfigField kTimeWindow(uint8_t offset) {
  return {.offset = offset, .kind = ZORFieldKind::kBits, .shift = 0, .mask = 0x07};
}
// Bit 3 of the same byte as kTimeWindow. The byte 0x0D gives time window 5 and soft reset 1, and
// SetEnSoftReset(0) then turns the byte into 0x05.
inline constexpr ZORConfigField kEnSoftReset(uint8_t offset) {
  return {.offset = offset, .kind = ZORFieldKind::kBits, .shift = 3, .mask = 0x01};
}
// A kByte entry: the getter returns the whole byte while the setter keeps only bit 0, so the byte
// 0x03 reads as 3 but SetLock(3) writes 0x01.
inline constexpr ZORConfigField kLockBit(uint8_t offset) { return {.offset = offset, .mask = 0x01}; }
// Also kByte: reading returns every bit and writing keeps only the mask's bits; with mask 0x3F,
// SetAccessFlags(0xFF) stores 0x3F.
inline constexpr ZORConfigField kAccessFlags(uint8_t offset, uint8_t mask) { return {.offset = offset, .mask = mask}; }
}  // namespace zor_config_fields

// K46717A, K46717B.
class ZORConfigK46717 : public ZORConfigRecord {
 public:
  // Bytes 0-2 and 4-12 are named; byte 3 has no entry, so no accessor reads or writes it.
  struct Fields {
    static constexpr ZORConfigField kNAD = zor_config_fields::kNAD0;
    static constexpr ZORConfigField kAccessFlags = zor_config_fields::kAccessFlags(1, 0x3F);
    // Bits 0-2: the time-window code. The setter overwrites the whole byte.
    static constexpr ZORConfigField kConfigFlags{.offset = 2, .mask = 0x07};
    static constexpr ZORConfigField kSNPDPreselectionThreshold = zor_config_fields::kSNPDPreselection4;
    static constexpr ZORConfigField kSNPDSelectionThreshold = zor_config_fields::kSNPDSelection6;
    static constexpr ZORConfigField kSerial = zor_config_fields::kSerial8;
    static constexpr ZORConfigField kLock = zor_config_fields::kLockBit(12);
  };

  // Not valid until filled; a block arrives through ParseResponse or Decode, or is built by the
  // field-value constructor.
  ZORConfigK46717() : ZORConfigRecord(kZORLayoutK46717) {}
  // Starts from AssignZeroed, so byte 3, which no parameter covers, is 0 in a block built this
  // way.
  ZORConfigK46717(uint8_t nad, uint8_t access_flags, uint8_t config_flags, uint16_t snpd_preselection_threshold,
                  uint16_t snpd_selection_threshold, uint32_t serial, uint8_t lock);
  // Returns the record by value. Test IsValid before use: a failed parse gives a record with no
  // bytes, and all its getters report the not-valid value.
  static ZORConfigK46717 ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigK46717>(answer, expected_length);
  }
  static ZORConfigK46717 Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigK46717>(cot, bytes, size);
  }

  // Qualified because this zero-argument GetNAD hides the base's GetNAD(field); an unqualified
  // call would find only this overload and fail to compile.
  int32_t GetNAD() const { return ZORConfigRecord::GetNAD(Fields::kNAD); }
  void SetNAD(int32_t value) { Set(Fields::kNAD, value); }
  int32_t GetAccessFlags() const { return Get(Fields::kAccessFlags); }
  void SetAccessFlags(int32_t value) { Set(Fields::kAccessFlags, value); }
  int32_t GetConfigFlags() const { return Get(Fields::kConfigFlags); }
  void SetConfigFlags(int32_t value) { Set(Fields::kConfigFlags, value); }
  int32_t GetSNPDPreselectionThreshold() const { return Get(Fields::kSNPDPreselectionThreshold); }
  void SetSNPDPreselectionThreshold(int32_t value) { Set(Fields::kSNPDPreselectionThreshold, value); }
  int32_t GetSNPDSelectionThreshold() const { return Get(Fields::kSNPDSelectionThreshold); }
  void SetSNPDSelectionThreshold(int32_t value) { Set(Fields::kSNPDSelectionThreshold, value); }
  int32_t GetSerial() const { return Get(Fields::kSerial); }
  void SetSerial(int32_t value) { Set(Fields::kSerial, value); }
  int32_t GetLock() const { return Get(Fields::kLock); }
  void SetLock(int32_t value) { Set(Fields::kLock, value); }
};

// The 28-byte layout shared by K47450A and K47451A; they differ only in byte 3.
class ZORConfigK4745x : public ZORConfigRecord {
 public:
  // Bytes 1 and 3 have no entry here; each subclass names byte 3 in its own way.
  struct Fields {
    static constexpr ZORConfigField kNAD = zor_config_fields::kNAD0;
    // Byte 2 packs bit 0, bits 1-6 and bit 7. For the byte 0x8B: pin enabled is 1, (0x8B >> 1) &
    // 0x3F = 0x05 gives polarity 1, module 2 (C) and pin 0, and the app CRC check is 1.
    static constexpr ZORConfigField kFBLPinEnabled{.offset = 2, .kind = ZORFieldKind::kBits, .shift = 0, .mask = 0x01};
    // Bit 0 pin polarity, bits 1-2 GPIO module (0 A, 1 B, 2 C), bits 3-5 pin number.
    static constexpr ZORConfigField kFBLPolModuleNumPinNum{
        .offset = 2, .kind = ZORFieldKind::kBits, .shift = 1, .mask = 0x3F};
    // Bit 7. The three byte-2 setters each replace only their own bits, so they can be called in
    // any order.
    static constexpr ZORConfigField kCheckAppCRC{.offset = 2, .kind = ZORFieldKind::kBits, .shift = 7, .mask = 0x01};
    // Bytes 4-7, lowest first: a rate of 19200 (0x4B00) is stored as 0x00, 0x4B, 0x00, 0x00.
    static constexpr ZORConfigField kBaudrate{.offset = 4, .size = 4, .kind = ZORFieldKind::kLittleEndian};
    static constexpr ZORConfigField kSerial = zor_config_fields::kSerial8;
    static constexpr ZORConfigField kSupplierID{.offset = 12, .size = 2, .kind = ZORFieldKind::kLittleEndian};
    static constexpr ZORConfigField kFunctionID{.offset = 14, .size = 2, .kind = ZORFieldKind::kLittleEndian};
    static constexpr ZORConfigField kVariant{.offset = 16};
    static constexpr ZORConfigField kCustomerUse{.offset = 17};
    // The key fills bytes 18-25 and ends just before the lock.
    static constexpr uint8_t kKeyOffset = 18;
    // A two-byte lock, unlike the single-bit locks of the other layouts; bytes 26-27 are the last
    // field of the 28-byte block.
    static constexpr ZORConfigField kLock{.offset = 26, .size = 2, .kind = ZORFieldKind::kLittleEndian};
  };

  int32_t GetNAD() const { return ZORConfigRecord::GetNAD(Fields::kNAD); }
  void SetNAD(int32_t value) { Set(Fields::kNAD, value); }
  int32_t GetFBLPinEnabled() const { return Get(Fields::kFBLPinEnabled); }
  void SetFBLPinEnabled(int32_t value) { Set(Fields::kFBLPinEnabled, value); }
  int32_t GetFBLPolModuleNumPinNum() const { return Get(Fields::kFBLPolModuleNumPinNum); }
  void SetFBLPolModuleNumPinNum(int32_t value) { Set(Fields::kFBLPolModuleNumPinNum, value); }
  int32_t GetCheckAppCRC() const { return Get(Fields::kCheckAppCRC); }
  void SetCheckAppCRC(int32_t value) { Set(Fields::kCheckAppCRC, value); }
  int32_t GetBaudrate() const { return Get(Fields::kBaudrate); }
  void SetBaudrate(int32_t value) { Set(Fields::kBaudrate, value); }
  int32_t GetSerial() const { return Get(Fields::kSerial); }
  void SetSerial(int32_t value) { Set(Fields::kSerial, value); }
  int32_t GetSupplierID() const { return Get(Fields::kSupplierID); }
  void SetSupplierID(int32_t value) { Set(Fields::kSupplierID, value); }
  int32_t GetFunctionID() const { return Get(Fields::kFunctionID); }
  void SetFunctionID(int32_t value) { Set(Fields::kFunctionID, value); }
  int32_t GetVariant() const { return Get(Fields::kVariant); }
  void SetVariant(int32_t value) { Set(Fields::kVariant, value); }
  int32_t GetCustomerUse() const { return Get(Fields::kCustomerUse); }
  void SetCustomerUse(int32_t value) { Set(Fields::kCustomerUse, value); }
  // Copies the 8 key bytes into `key`; all 0xFF when not valid; nothing for a null buffer.
  void GetKey(uint8_t* key) const { GetKeyBytes(Fields::kKeyOffset, key); }
  // Copies 8 bytes from `key`; nothing for a null buffer.
  void SetKey(const uint8_t* key) { SetKeyBytes(Fields::kKeyOffset, key); }
  int32_t GetLock() const { return Get(Fields::kLock); }
  void SetLock(int32_t value) { Set(Fields::kLock, value); }

 protected:
  using ZORConfigRecord::ZORConfigRecord;
  // Fills every field but byte 3.
  void AssignFields(uint8_t nad, uint8_t fbl_pin_enabled, uint8_t fbl_pin_setting, uint8_t check_app_crc,
                    uint32_t baudrate, uint32_t serial, uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                    uint8_t customer_use, const uint8_t* key, uint16_t lock);
};

// Names byte 3 as one masked byte; every other accessor comes from ZORConfigK4745x.
class ZORConfigK47450A : public ZORConfigK4745x {
 public:
  // Extends the base entries, so Fields::kNAD and the rest still resolve here; the inherited
  // getters use ZORConfigK4745x::Fields, which hold the same values.
  struct Fields : ZORConfigK4745x::Fields {
    // The setter overwrites the whole byte: bits 3-7 become 0.
    static constexpr ZORConfigField kTimeWindow{.offset = 3, .kind = ZORFieldKind::kMaskedByte, .mask = 0x07};
  };

  ZORConfigK47450A() : ZORConfigK4745x(kZORLayoutK47450A) {}
  // key: 8 bytes (null: zeros).
  ZORConfigK47450A(uint8_t nad, uint8_t fbl_pin_enabled, uint8_t fbl_pin_setting, uint8_t check_app_crc,
                   uint8_t time_window, uint32_t baudrate, uint32_t serial, uint16_t supplier_id,
                   uint16_t function_id, uint8_t variant, uint8_t customer_use, const uint8_t* key, uint16_t lock);
  static ZORConfigK47450A ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigK47450A>(answer, expected_length);
  }
  static ZORConfigK47450A Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigK47450A>(cot, bytes, size);
  }

  // A kMaskedByte read returns byte 3 & 0x07, so the bits 3-7 that the device sent are ignored
  // here, while SetTimeWindow clears them.
  int32_t GetTimeWindow() const { return Get(Fields::kTimeWindow); }
  void SetTimeWindow(int32_t value) { Set(Fields::kTimeWindow, value); }
};

// Splits byte 3 into separate bit fields, where K47450A has one masked byte.
class ZORConfigK47451A : public ZORConfigK4745x {
 public:
  struct Fields : ZORConfigK4745x::Fields {
    // Byte 3 bits 0-2, bit 3 and bit 4: the byte 0x1D reads as time window 5, soft reset 1 and
    // stay-in-bootloader 1, and each setter leaves the other bits as they are.
    static constexpr ZORConfigField kTimeWindow = zor_config_fields::kTimeWindow(3);
    static constexpr ZORConfigField kEnSoftReset = zor_config_fields::kEnSoftReset(3);
    static constexpr ZORConfigField kStayInBootloader{.offset = 3, .kind = ZORFieldKind::kBits, .shift = 4, .mask = 0x01};
  };

  ZORConfigK47451A() : ZORConfigK4745x(kZORLayoutK47451A) {}
  // key: 8 bytes (null: zeros).
  ZORConfigK47451A(uint8_t nad, uint8_t fbl_pin_enabled, uint8_t fbl_pin_setting, uint8_t check_app_crc,
                   uint8_t time_window, uint8_t soft_reset, uint8_t stay_in_bootloader, uint32_t baudrate,
                   uint32_t serial, uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                   uint8_t customer_use, const uint8_t* key, uint16_t lock);
  static ZORConfigK47451A ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigK47451A>(answer, expected_length);
  }
  static ZORConfigK47451A Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigK47451A>(cot, bytes, size);
  }

  int32_t GetTimeWindow() const { return Get(Fields::kTimeWindow); }
  void SetTimeWindow(int32_t value) { Set(Fields::kTimeWindow, value); }
  int32_t GetEnSoftReset() const { return Get(Fields::kEnSoftReset); }
  void SetEnSoftReset(int32_t value) { Set(Fields::kEnSoftReset, value); }
  int32_t GetStayInBootloader() const { return Get(Fields::kStayInBootloader); }
  void SetStayInBootloader(int32_t value) { Set(Fields::kStayInBootloader, value); }
};

// W30615A, W30615B, W47493A. No field-value constructor.
class ZORConfigW30615 : public ZORConfigRecord {
 public:
  // Byte 3 has no entry. Bytes 12-15 hold a 4-byte value and bytes 16-23 the key, so the
  // single-bit lock sits at byte 24.
  struct Fields {
    static constexpr ZORConfigField kNAD = zor_config_fields::kNAD0;
    static constexpr ZORConfigField kAccessFlags = zor_config_fields::kAccessFlags(1, 0x3F);
    // Time window and soft reset share byte 2 as bits 0-2 and bit 3; each is set without touching
    // the other.
    static constexpr ZORConfigField kTimeWindow = zor_config_fields::kTimeWindow(2);
    static constexpr ZORConfigField kEnSoftReset = zor_config_fields::kEnSoftReset(2);
    static constexpr ZORConfigField kSNPDPreselectionThreshold = zor_config_fields::kSNPDPreselection4;
    static constexpr ZORConfigField kSNPDSelectionThreshold = zor_config_fields::kSNPDSelection6;
    static constexpr ZORConfigField kSerial = zor_config_fields::kSerial8;
    // Bytes 12-15, lowest first, read as int32_t like the other 4-byte fields.
    static constexpr ZORConfigField kExceptionTableLoc{.offset = 12, .size = 4, .kind = ZORFieldKind::kLittleEndian};
    static constexpr uint8_t kKeyOffset = 16;
    static constexpr ZORConfigField kLock = zor_config_fields::kLockBit(24);
  };

  // With no field-value constructor, a valid record of this class comes only from ParseResponse or
  // Decode.
  ZORConfigW30615() : ZORConfigRecord(kZORLayoutW30615) {}
  static ZORConfigW30615 ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigW30615>(answer, expected_length);
  }
  static ZORConfigW30615 Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigW30615>(cot, bytes, size);
  }

  int32_t GetNAD() const { return ZORConfigRecord::GetNAD(Fields::kNAD); }
  void SetNAD(int32_t value) { Set(Fields::kNAD, value); }
  int32_t GetAccessFlags() const { return Get(Fields::kAccessFlags); }
  void SetAccessFlags(int32_t value) { Set(Fields::kAccessFlags, value); }
  int32_t GetTimeWindow() const { return Get(Fields::kTimeWindow); }
  void SetTimeWindow(int32_t value) { Set(Fields::kTimeWindow, value); }
  int32_t GetEnSoftReset() const { return Get(Fields::kEnSoftReset); }
  void SetEnSoftReset(int32_t value) { Set(Fields::kEnSoftReset, value); }
  int32_t GetSNPDPreselectionThreshold() const { return Get(Fields::kSNPDPreselectionThreshold); }
  void SetSNPDPreselectionThreshold(int32_t value) { Set(Fields::kSNPDPreselectionThreshold, value); }
  int32_t GetSNPDSelectionThreshold() const { return Get(Fields::kSNPDSelectionThreshold); }
  void SetSNPDSelectionThreshold(int32_t value) { Set(Fields::kSNPDSelectionThreshold, value); }
  int32_t GetSerial() const { return Get(Fields::kSerial); }
  void SetSerial(int32_t value) { Set(Fields::kSerial, value); }
  int32_t GetExceptionTableLoc() const { return Get(Fields::kExceptionTableLoc); }
  void SetExceptionTableLoc(int32_t value) { Set(Fields::kExceptionTableLoc, value); }
  // The 8 key bytes as one little-endian value; kZORConfigNotValidKey when not valid.
  uint64_t GetKey() const { return GetKey64(Fields::kKeyOffset); }
  // Writes the 8 bytes that GetKey reads back as one value. key[0] lands at byte 16 and becomes
  // the lowest byte, so the key {1, 0, 0, 0, 0, 0, 0, 0} reads as 1.
  void SetKey(const uint8_t* key) { SetKeyBytes(Fields::kKeyOffset, key); }
  int32_t GetLock() const { return Get(Fields::kLock); }
  void SetLock(int32_t value) { Set(Fields::kLock, value); }
};

// The fields that W48087 (W48087A, W48088A) and W49132A share in bytes 0-14.
class ZORConfigF09 : public ZORConfigRecord {
 public:
  // No NAD entry. Byte 0 holds five access-flag bits, byte 1 the time window and soft reset, bytes
  // 2-5 the serial, bytes 6-13 the key and byte 14 the lock.
  struct Fields {
    static constexpr ZORConfigField kAccessFlags = zor_config_fields::kAccessFlags(0, 0x1F);
    static constexpr ZORConfigField kTimeWindow = zor_config_fields::kTimeWindow(1);
    static constexpr ZORConfigField kEnSoftReset = zor_config_fields::kEnSoftReset(1);
    static constexpr ZORConfigField kSerial = zor_config_fields::kSerial2;
    static constexpr uint8_t kKeyOffset = 6;
    static constexpr ZORConfigField kLock = zor_config_fields::kLockBit(14);
  };

  int32_t GetAccessFlags() const { return Get(Fields::kAccessFlags); }
  void SetAccessFlags(int32_t value) { Set(Fields::kAccessFlags, value); }
  int32_t GetTimeWindow() const { return Get(Fields::kTimeWindow); }
  void SetTimeWindow(int32_t value) { Set(Fields::kTimeWindow, value); }
  int32_t GetEnSoftReset() const { return Get(Fields::kEnSoftReset); }
  void SetEnSoftReset(int32_t value) { Set(Fields::kEnSoftReset, value); }
  int32_t GetSerial() const { return Get(Fields::kSerial); }
  void SetSerial(int32_t value) { Set(Fields::kSerial, value); }
  // Key bytes 6-13 as one little-endian value, with the same not-valid value as W30615's GetKey.
  uint64_t GetKey() const { return GetKey64(Fields::kKeyOffset); }
  void SetKey(const uint8_t* key) { SetKeyBytes(Fields::kKeyOffset, key); }
  int32_t GetLock() const { return Get(Fields::kLock); }
  void SetLock(int32_t value) { Set(Fields::kLock, value); }

 protected:
  using ZORConfigRecord::ZORConfigRecord;
  // Covers only the entries in this Fields; fields that a subclass adds, such as W49132A's
  // thresholds, are not among its parameters.
  void AssignFields(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial,
                    const uint8_t* key, uint8_t lock);
};

// Adds no entries: every accessor is ZORConfigF09's, working over this class's own layout.
class ZORConfigW48087 : public ZORConfigF09 {
 public:
  ZORConfigW48087() : ZORConfigF09(kZORLayoutW48087) {}
  // key: 8 bytes (null: zeros).
  ZORConfigW48087(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial, const uint8_t* key,
                  uint8_t lock);
  static ZORConfigW48087 ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigW48087>(answer, expected_length);
  }
  static ZORConfigW48087 Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigW48087>(cot, bytes, size);
  }
};

class ZORConfigW49132A : public ZORConfigF09 {
 public:
  // Adds two thresholds after the lock; byte 15, between the lock and the thresholds, has no
  // entry.
  struct Fields : ZORConfigF09::Fields {
    // Bytes 16-17 and 18-19, each lowest byte first.
    static constexpr ZORConfigField kSNPDPreselectionThreshold{
        .offset = 16, .size = 2, .kind = ZORFieldKind::kLittleEndian};
    static constexpr ZORConfigField kSNPDSelectionThreshold{.offset = 18, .size = 2, .kind = ZORFieldKind::kLittleEndian};
  };

  ZORConfigW49132A() : ZORConfigF09(kZORLayoutW49132A) {}
  // key: 8 bytes (null: zeros).
  ZORConfigW49132A(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial,
                   const uint8_t* key, uint8_t lock, uint16_t snpd_preselection_threshold,
                   uint16_t snpd_selection_threshold);
  static ZORConfigW49132A ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigW49132A>(answer, expected_length);
  }
  static ZORConfigW49132A Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigW49132A>(cot, bytes, size);
  }

  int32_t GetSNPDPreselectionThreshold() const { return Get(Fields::kSNPDPreselectionThreshold); }
  void SetSNPDPreselectionThreshold(int32_t value) { Set(Fields::kSNPDPreselectionThreshold, value); }
  int32_t GetSNPDSelectionThreshold() const { return Get(Fields::kSNPDSelectionThreshold); }
  void SetSNPDSelectionThreshold(int32_t value) { Set(Fields::kSNPDSelectionThreshold, value); }
};

// W46719A, W46719C, K46719A.
class ZORConfigW46719 : public ZORConfigRecord {
 public:
  // The same positions as ZORConfigK46717, except that byte 2 splits into time-window and
  // soft-reset bits and the access flags have seven bits instead of six; byte 3 again has no
  // entry.
  struct Fields {
    static constexpr ZORConfigField kNAD = zor_config_fields::kNAD0;
    // Seven flag bits, bits 0-6, so SetAccessFlags(0xFF) stores 0x7F.
    static constexpr ZORConfigField kAccessFlags = zor_config_fields::kAccessFlags(1, 0x7F);
    static constexpr ZORConfigField kTimeWindow = zor_config_fields::kTimeWindow(2);
    static constexpr ZORConfigField kEnSoftReset = zor_config_fields::kEnSoftReset(2);
    static constexpr ZORConfigField kSNPDPreselectionThreshold = zor_config_fields::kSNPDPreselection4;
    static constexpr ZORConfigField kSNPDSelectionThreshold = zor_config_fields::kSNPDSelection6;
    static constexpr ZORConfigField kSerial = zor_config_fields::kSerial8;
    static constexpr ZORConfigField kLock = zor_config_fields::kLockBit(12);
  };

  ZORConfigW46719() : ZORConfigRecord(kZORLayoutW46719) {}
  ZORConfigW46719(uint8_t nad, uint8_t access_flags, uint8_t time_window, uint8_t soft_reset,
                  uint16_t snpd_preselection_threshold, uint16_t snpd_selection_threshold, uint32_t serial,
                  uint8_t lock);
  static ZORConfigW46719 ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigW46719>(answer, expected_length);
  }
  static ZORConfigW46719 Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigW46719>(cot, bytes, size);
  }

  int32_t GetNAD() const { return ZORConfigRecord::GetNAD(Fields::kNAD); }
  void SetNAD(int32_t value) { Set(Fields::kNAD, value); }
  int32_t GetAccessFlags() const { return Get(Fields::kAccessFlags); }
  void SetAccessFlags(int32_t value) { Set(Fields::kAccessFlags, value); }
  int32_t GetTimeWindow() const { return Get(Fields::kTimeWindow); }
  void SetTimeWindow(int32_t value) { Set(Fields::kTimeWindow, value); }
  int32_t GetEnSoftReset() const { return Get(Fields::kEnSoftReset); }
  void SetEnSoftReset(int32_t value) { Set(Fields::kEnSoftReset, value); }
  int32_t GetSNPDPreselectionThreshold() const { return Get(Fields::kSNPDPreselectionThreshold); }
  void SetSNPDPreselectionThreshold(int32_t value) { Set(Fields::kSNPDPreselectionThreshold, value); }
  int32_t GetSNPDSelectionThreshold() const { return Get(Fields::kSNPDSelectionThreshold); }
  void SetSNPDSelectionThreshold(int32_t value) { Set(Fields::kSNPDSelectionThreshold, value); }
  int32_t GetSerial() const { return Get(Fields::kSerial); }
  void SetSerial(int32_t value) { Set(Fields::kSerial, value); }
  int32_t GetLock() const { return Get(Fields::kLock); }
  void SetLock(int32_t value) { Set(Fields::kLock, value); }
};

// Has no lock entry and puts the NAD at byte 15; byte 14, between the key and the NAD, has no
// entry.
class ZORConfigK30625A : public ZORConfigRecord {
 public:
  struct Fields {
    // Four flags, bits 0-3.
    static constexpr ZORConfigField kAccessFlags = zor_config_fields::kAccessFlags(0, 0x0F);
    static constexpr ZORConfigField kTimeWindow = zor_config_fields::kTimeWindow(1);
    static constexpr ZORConfigField kEnSoftReset = zor_config_fields::kEnSoftReset(1);
    static constexpr ZORConfigField kSerial = zor_config_fields::kSerial2;
    static constexpr uint8_t kKeyOffset = 6;
    // Read through GetNAD with the 0xFF not-valid value, like the byte-0 NADs of the other
    // layouts.
    static constexpr ZORConfigField kNAD{.offset = 15};
  };

  ZORConfigK30625A() : ZORConfigRecord(kZORLayoutK30625A) {}
  // key: 8 bytes (null: zeros).
  ZORConfigK30625A(uint8_t access_flags, uint8_t time_window, uint8_t soft_reset, uint32_t serial,
                   const uint8_t* key, uint8_t nad);
  static ZORConfigK30625A ParseResponse(const std::vector<uint8_t>& answer, size_t expected_length) {
    return FromResponse<ZORConfigK30625A>(answer, expected_length);
  }
  static ZORConfigK30625A Decode(uint32_t cot, const std::vector<uint8_t>& bytes, size_t size) {
    return FromOption<ZORConfigK30625A>(cot, bytes, size);
  }

  int32_t GetAccessFlags() const { return Get(Fields::kAccessFlags); }
  void SetAccessFlags(int32_t value) { Set(Fields::kAccessFlags, value); }
  int32_t GetTimeWindow() const { return Get(Fields::kTimeWindow); }
  void SetTimeWindow(int32_t value) { Set(Fields::kTimeWindow, value); }
  int32_t GetEnSoftReset() const { return Get(Fields::kEnSoftReset); }
  void SetEnSoftReset(int32_t value) { Set(Fields::kEnSoftReset, value); }
  int32_t GetSerial() const { return Get(Fields::kSerial); }
  void SetSerial(int32_t value) { Set(Fields::kSerial, value); }
  uint64_t GetKey() const { return GetKey64(Fields::kKeyOffset); }
  void SetKey(const uint8_t* key) { SetKeyBytes(Fields::kKeyOffset, key); }
  int32_t GetNAD() const { return ZORConfigRecord::GetNAD(Fields::kNAD); }
  void SetNAD(int32_t value) { Set(Fields::kNAD, value); }
};
