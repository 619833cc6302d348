// Pieces the device factories of the families share (sim/device_factory*.cpp only): record
// writing, the device's own reading of key and password texts, and a section's fields from its
// descriptor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/core/device_info.h"
#include "sim/v2_device.h"

namespace sim::factory {

using Bytes = std::vector<uint8_t>;

// Read sub-functions whose records a device answers (V2Config::records).
inline constexpr uint8_t kReadBootloaderInfo = 0x01;
inline constexpr uint8_t kReadStaticConfig = 0x10;
inline constexpr uint8_t kReadAppInfo = 0x13;
inline constexpr uint8_t kReadEffectiveAccessFlags = 0x15;
inline constexpr uint8_t kGetFuncletBufferInfo = 0x31;

// Largest PDU payload, as the bootloader-information records announce it.
inline constexpr uint16_t kMaxMessageLength = 4095;

inline void PutLE(Bytes& bytes, size_t offset, uint32_t value, size_t width) {
  for (size_t i = 0; i < width && offset + i < bytes.size(); ++i)
    bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutText(Bytes& bytes, size_t offset, const std::string& text, size_t width) {
  for (size_t i = 0; i < width && i < text.size() && offset + i < bytes.size(); ++i)
    bytes[offset + i] = static_cast<uint8_t>(text[i]);
}

// The device's own reading of a key or password text, kept apart from the host's parser: `count`
// numbers with the C prefixes, joined by "-".
inline std::optional<Bytes> ParseNumbers(const std::string& text, size_t count) {
  Bytes out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('-', start), text.size());
    const std::string token = text.substr(start, end - start);
    char* rest = nullptr;
    const unsigned long value = std::strtoul(token.c_str(), &rest, 0);
    if (token.empty() || rest == token.c_str()) return std::nullopt;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (*rest != '\0' || out.size() == count) return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
    start = end + 1;
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

// What a section's descriptor says: id, name, place, size, fill, check type, what it allows, page
// sizes (at least 1), flash cells that program only from erased. Busy times, passwords and the
// CPU space are each family's.
inline V2MemorySection SectionOf(const ZORMemorySectionDesc& desc) {
  V2MemorySection section;
  section.id = static_cast<uint8_t>(desc.section_id);
  section.name = desc.name;
  section.cpu_address = desc.cpu_address;
  section.size = desc.size;
  section.fill = desc.fill_byte;
  section.check_type = static_cast<int>(desc.check_type);
  section.readable = desc.readable;
  section.writable = desc.writable;
  section.erasable = desc.erasable;
  section.read_page = std::max<uint32_t>(desc.read_page_size, 1);
  section.write_page = std::max<uint32_t>(desc.write_page_size, 1);
  section.erase_page = std::max<uint32_t>(desc.erase_page_size, 1);
  section.cpu_space = false;
  section.write_ands = desc.type == ZOR_MST_FLASH || desc.type == ZOR_MST_INFO;
  return section;
}

}  // namespace sim::factory
