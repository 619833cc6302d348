// Typed option values: the raw buffer form of the option types that several device families
// share, with a valid flag and typed accessors.
//
// Every value is one valid byte followed by the option's raw bytes (multi-byte fields
// little-endian), so sizeof equals 1 + the option size. A value that is not valid holds all-zero
// raw bytes; its getters return -1 (ZORSerialValue::GetSerial: 0).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

template <uint32_t kOptionType, size_t kRawSize>
class ZOROptionValue {
 public:
  static constexpr uint32_t kCOT = kOptionType;
  static constexpr size_t kSize = kRawSize;

  bool IsValid() const { return valid_ != 0; }
  // The option's buffer form; always kSize bytes.
  const uint8_t* GetBytes() const { return raw_.data(); }
  static constexpr size_t GetSize() { return kRawSize; }

  // Takes the bytes only when the option type and the size are exactly this value's (and the
  // pointer is not null); otherwise the value becomes not valid with all raw bytes 0.
  bool Decode(uint32_t cot, const uint8_t* data, size_t size) {
    if (cot != kOptionType || size != kRawSize || data == nullptr) {
      valid_ = 0;
      raw_.fill(0);
      return false;
    }
    for (size_t i = 0; i < kRawSize; ++i) raw_[i] = data[i];
    valid_ = 1;
    return true;
  }

 protected:
  ZOROptionValue() = default;

  uint32_t Read(size_t offset, size_t length) const {
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) value |= static_cast<uint32_t>(raw_[offset + i]) << (8 * i);
    return value;
  }
  void Write(size_t offset, size_t length, uint32_t value) {
    for (size_t i = 0; i < length; ++i) raw_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  int32_t ReadOrNotValid(size_t offset, size_t length) const {
    return IsValid() ? static_cast<int32_t>(Read(offset, length)) : -1;
  }

  uint8_t valid_ = 0;
  std::array<uint8_t, kRawSize> raw_{};
};

// Serial number, printed "SERIAL".
class ZORSerialValue : public ZOROptionValue<5, 4> {
 public:
  void SetSerial(uint32_t serial);
  // 0 when not valid.
  uint32_t GetSerial() const;
};

// Protocol and SysROM versions, printed "VERSION".
class ZORVersionValue : public ZOROptionValue<6, 8> {
 public:
  // sysrom_version: minor version in the low, major version in the high 16 bits.
  void SetVersion(uint16_t protocol_version, uint32_t sysrom_version, uint16_t build);
  int32_t GetProtocolVersion() const;
  // Raw bytes 2-5 as one value: minor | major << 16.
  int32_t GetSysROMVersion() const;
  int32_t GetSysROMMajor() const;
  int32_t GetSysROMMinor() const;
  int32_t GetSysROMBuild() const;
};

// Bit rate, 24 bits, printed "BAUDRATE".
class ZORBaudrateValue : public ZOROptionValue<14, 3> {
 public:
  // Keeps the low 24 bits.
  void SetBaudrate(uint32_t baudrate);
  int32_t GetBaudrate() const;
};

// LIN product identification, printed "PRODUCT_ID".
class ZORProductIDValue : public ZOROptionValue<15, 6> {
 public:
  void SetProductID(uint16_t supplier_id, uint16_t function_id, uint8_t variant, uint8_t customer_use);
  int32_t GetSupplierID() const;
  int32_t GetFunctionID() const;
  int32_t GetVariant() const;
  int32_t GetCustomerUse() const;
};

// Option buffers are copied as a whole: the layout must stay packed.
static_assert(sizeof(ZORSerialValue) == 1 + 4);
static_assert(sizeof(ZORVersionValue) == 1 + 8);
static_assert(sizeof(ZORBaudrateValue) == 1 + 3);
static_assert(sizeof(ZORProductIDValue) == 1 + 6);
