// A test-only V2 device type for Vornix's tests, "T900.00A" with the broadcast partner
// "T900.00A_BCAST": parameters of every level (a secret key among them), sections and options
// that show every form of the find listing. No behaviour objects: nothing here talks to a bus
// except the enter scan, which the interface does itself.
#pragma once

#include <cstdint>

class CZORDedicatedDeviceInfo;

inline constexpr const char kTestTypeName[] = "T900.00A";
inline constexpr uint16_t kTestSupplier = 0x1B64;
inline constexpr uint16_t kTestFunction = 0x0900;
inline constexpr uint8_t kTestVariant = 0x01;

CZORDedicatedDeviceInfo* MakeTestType();
