// Sends one PDU of 4095 payload bytes (683 master-request frames) through the PDU transport and the
// TRB transport on the simulated bus at real time, and prints the wall time over its minimum: the
// frame count times the data-step delay in force.
//
// Usage: pdu_timing [data-step delay in us, default 10000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bootloader/protocol/pdu_transport.h"
#include "lin/transport/trb/trb_transport.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"

namespace {

bool PrintReport(COSAReporter*, int type, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s %d: %s\n", ReportTypeToString(type).c_str(), code, message->c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t delay = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : kZORPduDefaultDataStepDelay;
  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line("sim:pdu-bench", &box);
  COSAReporter root("BENCH", &PrintReport, 0);

  CLINSerialTransportConfig config("TRBv3");
  config.SetParameter("Port", "sim:pdu-bench");
  auto transport = std::make_unique<CLINSerialTransport>(&config, &root);
  if (!transport->Open()) return 1;
  CZORPDUMessageTransport pdu(transport.get(), &root);

  std::vector<uint8_t> payload(kLINTpMaxPayload);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  std::vector<LINTpFrame> frames;
  LINTpSplitPdu(0x21, payload, &frames);
  bus.ClearFrames();

  const auto start = std::chrono::steady_clock::now();
  const bool sent = pdu.Send(0x21, payload, delay, 0);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const size_t on_bus = bus.Frames().size();
  transport->Close();

  const double minimum = static_cast<double>(frames.size()) * static_cast<double>(delay) / 1e6;
  std::printf("payload           %zu bytes, %zu frames (%zu on the bus), 19200 bit/s\n", payload.size(),
              frames.size(), on_bus);
  std::printf("data-step delay   %llu us\n", static_cast<unsigned long long>(delay));
  std::printf("sent              %s\n", sent ? "yes" : "NO");
  std::printf("wall time         %.4f s (minimum %.4f s): %+.2f %%\n", wall, minimum, (wall / minimum - 1.0) * 100.0);
  return sent && on_bus == frames.size() ? 0 : 2;
}
