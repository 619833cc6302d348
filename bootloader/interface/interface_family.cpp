/*
 * Maps each enter method to its protocol family and supplies the first-generation entry points,
 * which here build nothing. Creation yields null, and the built-in check and the close,
 * baud-change and auto-addressing calls all report false. The stop-event and bind calls change
 * nothing. The interface therefore keeps null V1 and V1.1 slots, and BackendsPresent accepts that
 * because neither generation counts as built in.
 */
#include "bootloader/interface/interface_family.h"

#include "bootloader/core/product_map.h"
#include "bootloader/protocol/scan_backend.h"

namespace {

// Fields in order are backend type, product lookup, enter before each NAD and enter after the
// phases. Only the REENT rows set the third, and the SINGLE rows and V2 clear the fourth.
constexpr ZORFamily kV1{ZOR_BACKEND_V1, &FindProductDeviceInfoV1, false, true};
constexpr ZORFamily kV1Reenter{ZOR_BACKEND_V1, &FindProductDeviceInfoV1, true, true};
constexpr ZORFamily kV1Single{ZOR_BACKEND_V1, &FindProductDeviceInfoV1, false, false};
constexpr ZORFamily kV2{ZOR_BACKEND_V2, &FindProductDeviceInfoV2, false, false};
constexpr ZORFamily kV1_1{ZOR_BACKEND_V1_1, &FindProductDeviceInfoV1_1, false, true};
constexpr ZORFamily kV1_1Reenter{ZOR_BACKEND_V1_1, &FindProductDeviceInfoV1_1, true, true};
constexpr ZORFamily kV1_1Single{ZOR_BACKEND_V1_1, &FindProductDeviceInfoV1_1, false, false};

}  // namespace

const ZORFamily* ZORFamilyOfMethod(int32_t method) {
  // Indexed by method minus one, so the order must follow ZOREnterMethod: method 4 gives
  // kByMethod[3], which is kV2, and method 5 gives kV1_1.
  static const ZORFamily* const kByMethod[] = {&kV1, &kV1Reenter, &kV1Single, &kV2, &kV1_1, &kV1_1Reenter,
                                               &kV1_1Single};
  // The range check keeps 0, negatives and values from 8 up from indexing past the seven entries;
  // they get null.
  return method >= 1 && method <= 7 ? kByMethod[method - 1] : nullptr;
}

// The first-generation protocols are not part of the library yet: no backend, nothing to bind.
bool ZORFirstGenerationBuiltIn(uint8_t /*backend_type*/) { return false; }

std::unique_ptr<CZORScanBackend> ZORCreateFirstGenerationBackend(uint8_t /*backend_type*/,
                                                                 CLINTransport* /*transport*/,
                                                                 COSAReporter* /*parent*/) {
  return nullptr;
}

void ZORSetFirstGenerationStopEvent(CZORScanBackend* /*backend*/, platform::Event* /*stop*/) {}

void ZORBindFirstGenerationBackend(ZORDevice& /*device*/, uint8_t /*backend_type*/, CZORScanBackend* /*backend*/) {}

bool ZORFirstGenerationClose(CZORScanBackend* /*backend*/, uint8_t /*backend_type*/,
                             const std::set<uint16_t>& /*nads*/) {
  return false;
}

bool ZORFirstGenerationChangeBaudrate(CZORScanBackend* /*backend*/, uint8_t /*backend_type*/, uint16_t /*nad*/,
                                      uint32_t /*baudrate*/, uint16_t /*divider*/) {
  return false;
}

bool ZORFirstGenerationAutoAddress(CZORScanBackend* /*backend*/, uint8_t /*backend_type*/, uint16_t /*start_nad*/,
                                   uint16_t /*end_nad*/, uint8_t /*aa_sid*/, uint8_t /*aa_method_id*/,
                                   CZORProgressIndicator* /*progress*/) {
  return false;
}
