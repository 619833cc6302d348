// LIN frame arithmetic the simulated devices need: protected identifiers and checksums.
#pragma once

#include <cstdint>
#include <span>

namespace sim {

enum class ChecksumModel { kClassic, kEnhanced };

// The protected identifier of a 6-bit frame id (parity bits P0 and P1 in bits 6 and 7).
uint8_t ProtectedId(uint8_t frame_id);
// True when the parity bits of a protected identifier are right.
bool IsValidProtectedId(uint8_t pid);
// The LIN checksum: inverted eight-bit sum with carry wrap-around over the bytes.
uint8_t LinChecksum(std::span<const uint8_t> bytes);
// Checksum of a frame's data: classic over the data, enhanced over protected identifier and data.
uint8_t FrameChecksum(ChecksumModel model, uint8_t pid, std::span<const uint8_t> data);

}  // namespace sim
