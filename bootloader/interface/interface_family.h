// The protocol families of the enter methods, and the seam through which the first-generation
// backends (V1 and V1.1) plug into the interface.
//
// The interface owns one backend per family. It asks the family's backend through CZORScanBackend
// during the scan and never branches on the generation inside a step. What only the first
// generation does (close by NAD set, divider-based baud change, its auto-addressing) goes through
// the ZORFirstGeneration* calls below; until those backends are built in, no backend is created
// for them and the calls are never reached (an empty slot ends its actions in state 4).
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "bootloader/core/zor_types.h"

class CLINTransport;
class COSAReporter;
class CZORDeviceInfo;
class CZORProgressIndicator;
class CZORScanBackend;
class ZORDevice;

namespace platform {
class Event;
}

using ZORProductLookup = CZORDeviceInfo* (*)(uint16_t supplier_id, uint16_t function_id, uint8_t variant,
                                             uint32_t serial);

struct ZORFamily {
  uint8_t backend_type;       // ZORBackendType the found and forced types must have
  ZORProductLookup lookup;    // product map lookup of this generation
  bool enter_before_each_nad; // the REENT methods
  bool enter_after_phases;    // after the scan and after the verification (not the SINGLE methods)
};

// The family of an enter method 1-7; null for any other value.
const ZORFamily* ZORFamilyOfMethod(int32_t method);

// Whether the library builds a backend of this first generation (ZOR_BACKEND_V1, ZOR_BACKEND_V1_1).
bool ZORFirstGenerationBuiltIn(uint8_t backend_type);
// The backend of a first generation on the transport, reporting under parent; null when not built in.
std::unique_ptr<CZORScanBackend> ZORCreateFirstGenerationBackend(uint8_t backend_type, CLINTransport* transport,
                                                                 COSAReporter* parent);
void ZORSetFirstGenerationStopEvent(CZORScanBackend* backend, platform::Event* stop);
// Points the device's member for that generation at the backend (null leaves it null).
void ZORBindFirstGenerationBackend(ZORDevice& device, uint8_t backend_type, CZORScanBackend* backend);
// The close of the first generation for the given NADs.
bool ZORFirstGenerationClose(CZORScanBackend* backend, uint8_t backend_type, const std::set<uint16_t>& nads);
bool ZORFirstGenerationChangeBaudrate(CZORScanBackend* backend, uint8_t backend_type, uint16_t nad,
                                      uint32_t baudrate, uint16_t divider);
bool ZORFirstGenerationAutoAddress(CZORScanBackend* backend, uint8_t backend_type, uint16_t start_nad,
                                   uint16_t end_nad, uint8_t aa_sid, uint8_t aa_method_id,
                                   CZORProgressIndicator* progress);
