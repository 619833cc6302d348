// Puts simulated first-generation bootloader devices (v1_device.h) on the simulated LIN bus.
//
// Each attached device becomes a LinDevice. It hears master frames 0x38 (8 bytes) and 0x39 (67
// bytes) with a good enhanced checksum and 0x3C (8 bytes) with a good classic one, at its own bit
// rate; it answers the headers 0x3A and 0x3B (enhanced checksum) and 0x3D (classic) with what it
// has prepared, with its faults applied (short answer, bad checksum, late answer, silence).
// Position detection: before each master frame the group tells every device whether an
// unaddressed device farther down the bus still waits for its NAD (current through its shunt).
//
// Locking: the bus calls members with its lock held; every member takes the group's mutex, which
// also guards the devices against a test that changes them during traffic (Lock()).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/bus_device_group.h"
#include "sim/lin_bus.h"
#include "sim/v1_device.h"

namespace sim {

class V1BusDevices {
 public:
  explicit V1BusDevices(LinBus* bus);
  ~V1BusDevices();
  V1BusDevices(const V1BusDevices&) = delete;
  V1BusDevices& operator=(const V1BusDevices&) = delete;

  // The device (not owned) must stay alive while attached.
  void Attach(V1Device* device);
  void Detach(V1Device* device) { members_.Detach(device); }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

 private:
  class Member;

  std::mutex mutex_;
  // Last, so the members leave the bus before anything they use is gone.
  BusDeviceGroup<V1Device> members_;
};

}  // namespace sim
