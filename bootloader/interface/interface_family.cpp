#include "bootloader/interface/interface_family.h"

#include "bootloader/core/product_map.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/protocol/backend_v1.h"
#include "bootloader/protocol/backend_v1_1.h"
#include "bootloader/protocol/scan_backend.h"

namespace {

constexpr ZORFamily kV1{ZOR_BACKEND_V1, &FindProductDeviceInfoV1, false, true};
constexpr ZORFamily kV1Reenter{ZOR_BACKEND_V1, &FindProductDeviceInfoV1, true, true};
constexpr ZORFamily kV1Single{ZOR_BACKEND_V1, &FindProductDeviceInfoV1, false, false};
constexpr ZORFamily kV2{ZOR_BACKEND_V2, &FindProductDeviceInfoV2, false, false};
constexpr ZORFamily kV1_1{ZOR_BACKEND_V1_1, &FindProductDeviceInfoV1_1, false, true};
constexpr ZORFamily kV1_1Reenter{ZOR_BACKEND_V1_1, &FindProductDeviceInfoV1_1, true, true};
constexpr ZORFamily kV1_1Single{ZOR_BACKEND_V1_1, &FindProductDeviceInfoV1_1, false, false};

CZORV1BackendBase* FirstGeneration(CZORScanBackend* backend) { return dynamic_cast<CZORV1BackendBase*>(backend); }

// The backend as the class of that generation; null when it is another one.
CZORV1BackendBase* FirstGeneration(CZORScanBackend* backend, uint8_t backend_type) {
  switch (backend_type) {
    case ZOR_BACKEND_V1:
      return dynamic_cast<CZORBackend*>(backend);
    case ZOR_BACKEND_V1_1:
      return dynamic_cast<CZORBackendV1_1*>(backend);
    default:
      return nullptr;
  }
}

}  // namespace

const ZORFamily* ZORFamilyOfMethod(int32_t method) {
  static const ZORFamily* const kByMethod[] = {&kV1, &kV1Reenter, &kV1Single, &kV2, &kV1_1, &kV1_1Reenter,
                                               &kV1_1Single};
  return method >= 1 && method <= 7 ? kByMethod[method - 1] : nullptr;
}

bool ZORFirstGenerationBuiltIn(uint8_t backend_type) {
  return backend_type == ZOR_BACKEND_V1 || backend_type == ZOR_BACKEND_V1_1;
}

std::unique_ptr<CZORScanBackend> ZORCreateFirstGenerationBackend(uint8_t backend_type, CLINTransport* transport,
                                                                 COSAReporter* parent) {
  switch (backend_type) {
    case ZOR_BACKEND_V1:
      return std::make_unique<CZORBackend>(transport, parent);
    case ZOR_BACKEND_V1_1:
      return std::make_unique<CZORBackendV1_1>(transport, parent);
    default:
      return nullptr;
  }
}

void ZORSetFirstGenerationStopEvent(CZORScanBackend* backend, platform::Event* stop) {
  if (CZORV1BackendBase* first = FirstGeneration(backend)) first->SetStopEvent(stop);
}

void ZORBindFirstGenerationBackend(ZORDevice& device, uint8_t backend_type, CZORScanBackend* backend) {
  if (backend_type == ZOR_BACKEND_V1) {
    device.backend_v1 = static_cast<CZORBackend*>(FirstGeneration(backend, backend_type));
  } else if (backend_type == ZOR_BACKEND_V1_1) {
    device.backendV1_1 = static_cast<CZORBackendV1_1*>(FirstGeneration(backend, backend_type));
  }
}

bool ZORFirstGenerationClose(CZORScanBackend* backend, uint8_t backend_type, const std::set<uint16_t>& nads) {
  CZORV1BackendBase* first = FirstGeneration(backend, backend_type);
  return first != nullptr && first->CloseZOR(nads);
}

bool ZORFirstGenerationChangeBaudrate(CZORScanBackend* backend, uint8_t backend_type, uint16_t nad,
                                      uint32_t baudrate, uint16_t divider) {
  CZORV1BackendBase* first = FirstGeneration(backend, backend_type);
  return first != nullptr && first->ChangeBaudrate(nad, baudrate, divider);
}

bool ZORFirstGenerationAutoAddress(CZORScanBackend* backend, uint8_t backend_type, uint16_t start_nad,
                                   uint16_t end_nad, uint8_t aa_sid, uint8_t aa_method_id,
                                   CZORProgressIndicator* progress) {
  CZORV1BackendBase* first = FirstGeneration(backend, backend_type);
  return first != nullptr && first->AutoAddress(start_nad, end_nad, aa_sid, aa_method_id, progress);
}
