// Fenna adapter reports: the decoders take a stream of reports as the host reads it (header, then
// LEN + 1 bytes) and must never read past a frame; whatever they accept stays within the LEN that
// carried it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "lin/transport/fenna/fenna_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> rest(data, size);
  while (rest.size() >= kFennaHeaderSize) {
    FennaReportHeader header;
    if (DecodeFennaReportHeader(rest.first(kFennaHeaderSize), &header) != FennaDecodeStatus::kOk) break;
    rest = rest.subspan(kFennaHeaderSize);
    if (rest.size() < header.BodySize()) break;
    const std::span<const uint8_t> body = rest.first(header.BodySize());
    rest = rest.subspan(header.BodySize());
    switch (header.cmd) {
      case kFennaCmdStateReport: {
        FennaStateReport report;
        (void)DecodeFennaStateReport(header, body, &report);
        break;
      }
      case kFennaCmdRunResult: {
        FennaRunResult report;
        (void)DecodeFennaRunResult(header, body, &report);
        break;
      }
      case kFennaCmdBusAction: {
        FennaBusAction report;
        if (DecodeFennaBusAction(header, body, &report) == FennaDecodeStatus::kOk &&
            report.tx.size() + report.rx.size() + 12 != header.len) {
          std::abort();
        }
        break;
      }
      case kFennaCmdSync: {
        FennaSyncReport report;
        if (DecodeFennaSyncReport(header, body, &report) == FennaDecodeStatus::kOk) {
          size_t carried = 9 + 13 * report.values.size();
          for (const FennaDataRecord& record : report.data) carried += 13 + record.tx.size() + record.rx.size();
          if (carried > header.len) std::abort();
        }
        break;
      }
      default:
        std::abort();  // the header decoder lets only the four report types through
    }
  }
  return 0;
}
