// Integrity checks: CRCs, MD5 and the self-test signatures of the devices' BIST hardware.
//
// Every check is used the same way: Reset, Update once per block of the byte stream, Finish; the
// value bytes then hold the result, least significant byte first (a 16-bit value is
// value[0] + 256 * value[1], which is how it is compared with a device's answer). Blocks form one
// continuous stream: splitting the data differently never changes the value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Check type ids as memory sections name them.
enum : uint32_t {
  kIntegrityCheckInvalid = 0,
  kIntegrityCheckNone = 1,
  kIntegrityCheckKorvaSysROM16 = 2,
  kIntegrityCheckKorvaBIST32 = 3,
  kIntegrityCheckMD5Sum = 4,
  kIntegrityCheckKorvaBIST16Short = 5,
  kIntegrityCheckCCITTCRC16 = 6,
  kIntegrityCheckRuvBIST16 = 7,
  kIntegrityCheckKorvaBIST16Byte = 8,
  kIntegrityCheckCCITTCRC32 = 9,
};

class CIntegrityCheck {
 public:
  virtual ~CIntegrityCheck();
  CIntegrityCheck(const CIntegrityCheck&) = delete;
  CIntegrityCheck& operator=(const CIntegrityCheck&) = delete;

  virtual std::string ToString() const;
  // Back to the class's initial register; always true.
  virtual bool Reset() = 0;
  // False (and nothing changes) for null data or a missing value array; length 0 is a no-op.
  virtual bool Update(const uint8_t* data, uint32_t length) = 0;
  virtual bool Finish() = 0;
  // Same type id, same value length and equal value bytes.
  virtual bool IsEqual(const CIntegrityCheck& other) const;

  bool operator==(const CIntegrityCheck& other) const { return IsEqual(other); }
  bool operator!=(const CIntegrityCheck& other) const { return !IsEqual(other); }

  // Read directly by the device families after Finish.
  uint32_t type;
  uint8_t* value;  // owned; null when value_length is 0
  uint32_t value_length;

 protected:
  CIntegrityCheck(uint32_t type_id, uint32_t length);
  uint32_t LoadValue16() const { return value[0] | (static_cast<uint32_t>(value[1]) << 8); }
  void StoreValue16(uint32_t v) {
    value[0] = static_cast<uint8_t>(v);
    value[1] = static_cast<uint8_t>(v >> 8);
  }
  uint32_t LoadValue32() const;
  void StoreValue32(uint32_t v);
};

// CRC-16/IBM-3740: polynomial 0x1021 MSB first, init 0xFFFF, no final XOR (the device system ROM).
class CIntegrityCheck_KorvaSysROM16 : public CIntegrityCheck {
 public:
  CIntegrityCheck_KorvaSysROM16();
  bool Reset() override;
  bool Update(const uint8_t* data, uint32_t length) override;
  bool Finish() override;

  uint16_t initial_value = 0xFFFF;
};

// 32-bit multiple-input signature register over little-endian 32-bit words.
class CIntegrityCheck_KorvaBIST32 : public CIntegrityCheck {
 public:
  CIntegrityCheck_KorvaBIST32();
  bool Reset() override;
  // Leaves the value bytes alone: only Finish publishes the state.
  bool Update(const uint8_t* data, uint32_t length) override;
  // Folds in a partial last word (missing high bytes zero), then publishes. Does not reset.
  bool Finish() override;

  uint32_t initial_value = 0xFFFFFFFF;
  uint32_t state = 0xFFFFFFFF;
  uint32_t pending_word = 0;
  uint8_t pending_bits = 0;  // 0, 8, 16 or 24
};

// MD5 (RFC 1321). The digest is computed as the bytes arrive, so memory stays constant.
class CIntegrityCheck_MD5Sum : public CIntegrityCheck {
 public:
  CIntegrityCheck_MD5Sum();
  bool Reset() override;
  bool Update(const uint8_t* data, uint32_t length) override;
  // False, value untouched, when nothing was fed since Reset.
  bool Finish() override;

 private:
  void Transform(const uint8_t* block);
  uint32_t state_[4] = {};
  uint64_t collected_length_ = 0;
  uint8_t buffer_[64] = {};
};

// Shared register of the two KORVA 16-bit BIST signatures.
class CIntegrityCheck_KorvaBIST16Common : public CIntegrityCheck {
 public:
  bool Reset() override;

  uint16_t initial_value = 0xFFFF;
  uint16_t pending_byte = 0;
  uint8_t pending_flag = 0;

 protected:
  explicit CIntegrityCheck_KorvaBIST16Common(uint32_t type_id);
  static uint32_t Step(uint32_t s, uint32_t w) {
    const uint32_t p = ((s >> 3) ^ (s >> 12) ^ (s >> 14) ^ (s >> 15)) & 1U;
    return ((s << 1) ^ w ^ p) & 0xFFFFU;
  }
};

// KORVA BIST16 over 16-bit little-endian words; an odd last byte is fed alone.
class CIntegrityCheck_KorvaBIST16Short : public CIntegrityCheck_KorvaBIST16Common {
 public:
  CIntegrityCheck_KorvaBIST16Short();
  bool Update(const uint8_t* data, uint32_t length) override;
  bool Finish() override;
};

// CRC-16/MCRF4XX: reflected 0x1021 (0x8408), init 0xFFFF, no final XOR.
class CIntegrityCheck_CCITTCRC16 : public CIntegrityCheck {
 public:
  CIntegrityCheck_CCITTCRC16();
  bool Reset() override;
  bool Update(const uint8_t* data, uint32_t length) override;
  bool Finish() override;

  uint16_t initial_value = 0xFFFF;
};

// RUV BIST16 over 16-bit little-endian words; an odd last byte p is fed as p + 256 * p.
class CIntegrityCheck_RuvBIST16 : public CIntegrityCheck {
 public:
  CIntegrityCheck_RuvBIST16();
  bool Reset() override;
  bool Update(const uint8_t* data, uint32_t length) override;
  bool Finish() override;

  uint16_t initial_value = 0x1FFE;
  uint16_t pending_byte = 0;
  uint8_t pending_flag = 0;
};

// The KORVA BIST16 register fed one byte per step.
class CIntegrityCheck_KorvaBIST16Byte : public CIntegrityCheck_KorvaBIST16Common {
 public:
  CIntegrityCheck_KorvaBIST16Byte();
  bool Update(const uint8_t* data, uint32_t length) override;
  bool Finish() override;
};

// CRC-32/ISO-HDLC (IEEE 802.3, zlib).
class CIntegrityCheck_CCITTCRC32 : public CIntegrityCheck {
 public:
  CIntegrityCheck_CCITTCRC32();
  bool Reset() override;
  bool Update(const uint8_t* data, uint32_t length) override;
  // Complements the register; each call complements again, so call it once per computation.
  bool Finish() override;

  uint32_t initial_value = 0xFFFFFFFF;
};

// A new check of the given type in its reset state, owned by the caller (DeleteIntegrityCheck);
// null for 0, 1 and unknown ids.
CIntegrityCheck* CreateIntegrityCheck(uint32_t type);
void DeleteIntegrityCheck(CIntegrityCheck* check);
// The name of ids 2 to 9, "UNKNOWN" for any other id.
std::string IntegrityCheckTypeToString(uint32_t type);
// Exact (case-sensitive) name match; 0 for any other text.
uint32_t StringToIntegrityCheckType(const std::string& name);
// The creatable ids in display order.
void GetIntegrityCheckTypeList(std::vector<uint32_t>& types);
