// The autoaddr action: slave-node position detection over a NAD range, run by the bootloader
// interface with the backend of the run's enter method.
#pragma once

#include <array>
#include <cstdint>

#include "apps/vornix/cmd_action.h"
#include "bootloader/core/device_constants.h"

class CZORInterface;

// What one autoaddr run hands to the interface.
struct ZORAutoAddrSettings {
  uint16_t start_nad = 1;
  uint16_t end_nad = 125;
  std::array<uint8_t, kZORDeviceKeySize> key{};
  uint8_t backend_type = 1;
  uint8_t aa_sid = 0;
  uint8_t aa_method_id = 0;
};

// The backend that auto-addresses under an enter method: V2 for V2, V1.1 for the V1.1 methods,
// else V1.
uint8_t AutoAddrBackendType(uint32_t enter_method);

// Gathers the settings from the action (with inheritance) and the global settings and prints the
// key, SID and method-ID warnings. False (with an error printed) only when the key text does not
// give eight numbers, which the action's constructor normally rules out.
bool CollectAutoAddrSettings(CZORCmdAction* action, uint32_t enter_method, ZORAutoAddrSettings* settings);

// 0 when the sequence ran, -13 when the interface action did not succeed, -1 for unusable
// settings.
int32_t ExecuteAutoAddr(CZORInterface* zor_interface, CZORCmdAction_AutoAddr* action);
