// The QX adapter's byte stream through the NUV splitter and decoder: no crash, no read past a
// message, and every accepted message decodes under its table row's size rule.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lin/transport/qx/nuv_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NUVMessageSplitter splitter;
  splitter.Feed(std::span<const uint8_t>(data, size), [](std::span<const uint8_t> message) {
    if (message.empty() || message.size() > kNUVMaxMessageLength) std::abort();
    const auto decoded = NUVDecodeMessage(message);
    if (!decoded) return;
    if (decoded->slot < 0 || decoded->slot >= kNUVSlotTrace || decoded->record.type != message[0]) std::abort();
    if (decoded->slot == kNUVSlotText) {
      if (decoded->record.text.size() > message.size()) std::abort();
      return;
    }
    const auto payload = NUVDecodeHex(message.subspan(1));
    if (!payload || decoded->record.fields.empty()) std::abort();
    // Byte runs never hold more than the payload carried.
    if (decoded->record.bytes.size() > payload->size() || decoded->record.entries.size() * 4 > payload->size()) std::abort();
    // Re-encoding the payload gives a message that decodes to the same record.
    const NUVBytes framed = NUVFrame(message[0], *payload);
    const auto again = NUVDecodeMessage(std::span<const uint8_t>(framed).subspan(1, framed.size() - 2));
    if (!again || again->record.fields != decoded->record.fields || again->record.bytes != decoded->record.bytes) {
      std::abort();
    }
  });
  return 0;
}
