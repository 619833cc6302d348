/*
 * Computes LIN identifier parity and the checksum, where the enhanced kind adds the protected
 * identifier to the sum.
 */
#include "sim/lin_frame.h"

#include <vector>

namespace sim {

uint8_t ProtectedId(uint8_t frame_id) {
  const unsigned id = frame_id & 0x3Fu;
  const auto bit = [id](unsigned n) { return (id >> n) & 1u; };
  // P0 is the parity of id bits 0, 1, 2 and 4; P1 the inverted parity of bits 1, 3, 4 and 5. Id
  // 0x3C gives both bits 0, so pid 0x3C.
  const unsigned p0 = bit(0) ^ bit(1) ^ bit(2) ^ bit(4);
  const unsigned p1 = (bit(1) ^ bit(3) ^ bit(4) ^ bit(5)) ^ 1u;
  return static_cast<uint8_t>(id | (p0 << 6) | (p1 << 7));
}

bool IsValidProtectedId(uint8_t pid) { return ProtectedId(pid & 0x3F) == pid; }

uint8_t LinChecksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t byte : bytes) {
    sum += byte;
    // Subtracting 0xFF after an overflow adds the carry back: 0xF0 + 0x20 = 0x110 becomes 0x11.
    if (sum > 0xFF) sum -= 0xFF;
  }
  return static_cast<uint8_t>(~sum & 0xFF);
}

uint8_t FrameChecksum(ChecksumModel model, uint8_t pid, std::span<const uint8_t> data) {
  if (model == ChecksumModel::kClassic) return LinChecksum(data);
  std::vector<uint8_t> all;
  all.reserve(data.size() + 1);
  all.push_back(pid);
  all.insert(all.end(), data.begin(), data.end());
  return LinChecksum(all);
}

}  // namespace sim
