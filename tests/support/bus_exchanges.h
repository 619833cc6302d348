// The bootloader requests on a simulated bus, put together from their frames by the simulator's
// own transport-layer receiver, with the waits around each: tests assert exact requests and waits
// from them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lin/tp/lin_tp.h"
#include "sim/lin_bus.h"
#include "sim/lin_frame.h"
#include "sim/tp_frames.h"

namespace test_support {

struct BusExchange {
  uint8_t nad = 0;
  std::vector<uint8_t> request;
  uint32_t bit_rate = 0;                     // of its last frame
  std::optional<uint64_t> header_wait = {};  // end of its last frame -> first response header after it
  std::optional<uint64_t> next_wait = {};    // end of its last frame -> first frame of the next request
};

inline std::vector<BusExchange> BusExchanges(const std::vector<sim::BusFrame>& frames) {
  std::vector<BusExchange> exchanges;
  sim::TpReceiver receiver;
  std::optional<uint64_t> last_end;
  for (const sim::BusFrame& frame : frames) {
    const uint64_t end = frame.start_us + sim::BitTimeUs(frame.bit_rate, 14 + 10 * frame.bytes.size());
    if (frame.pid == sim::ProtectedId(kLINSlaveResponseId)) {
      if (!exchanges.empty() && last_end && !exchanges.back().header_wait)
        exchanges.back().header_wait = frame.start_us - *last_end;
      continue;
    }
    if (frame.pid != sim::ProtectedId(kLINMasterRequestId) || frame.bytes.size() < 10) continue;
    if (!receiver.InProgress() && !exchanges.empty() && last_end && !exchanges.back().next_wait)
      exchanges.back().next_wait = frame.start_us - *last_end;
    if (receiver.Take(std::span<const uint8_t>(frame.bytes).subspan(2, 8)) == sim::TpReceiver::Result::kComplete) {
      BusExchange exchange;
      exchange.nad = receiver.Nad();
      exchange.request = receiver.Payload();
      exchange.bit_rate = frame.bit_rate;
      exchanges.push_back(std::move(exchange));
      last_end = end;
    }
  }
  return exchanges;
}

}  // namespace test_support
