// Puts simulated V2 bootloader devices (v2_device.h) on the simulated LIN bus (lin_bus.h).
//
// Each attached device becomes a LinDevice: it hears master-request frames (0x3C) with a correct
// classic checksum at its own bit rate (the device refuses data of another length than 8), answers slave-response headers (0x3D) with its next answer
// frame and the classic checksum, at the rate it sends at (a wrong rate reaches the bus garbled),
// after the response space plus any late-response delay, with the device's faults applied (short
// answer, bad checksum, silence, gaps between the bytes of a slow slave). Frames with a bad checksum or at another rate are not heard.
// Bus power: a device powers up into application mode when the bus power comes back.
//
// Slave-node position detection needs to know, for every master frame, whether an unaddressed
// device farther down the bus draws current through a device's shunt; the group works that out for
// all its devices once per frame, before any of them hears it.
//
// Locking: the bus calls the members with its lock held; every member takes the group's one mutex,
// which also guards the devices against a test that changes them while the bus runs (Lock()).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "sim/bus_device_group.h"
#include "sim/lin_bus.h"
#include "sim/v2_device.h"

namespace sim {

class V2BusDevices {
 public:
  // The bus is not owned and must outlive the group.
  explicit V2BusDevices(LinBus* bus);
  // Takes every member off the bus.
  ~V2BusDevices();
  V2BusDevices(const V2BusDevices&) = delete;
  V2BusDevices& operator=(const V2BusDevices&) = delete;

  // The device (not owned) must stay alive while attached. Its bus position (V2Device) orders the
  // devices for the position detection.
  void Attach(V2Device* device);
  void Detach(V2Device* device) { members_.Detach(device); }
  // Time between the end of a header and a device's answer (default 0).
  void SetResponseSpace(uint64_t us);
  // Held while a test changes a device's state or faults during bus traffic.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  // Headers answered and master frames heard, by all members.
  int answers() const;
  int requests_heard() const;

 private:
  class Member;

  mutable std::mutex mutex_;
  uint64_t response_space_us_ = 0;
  int answers_ = 0;
  int requests_heard_ = 0;
  // Last, so the members leave the bus before anything they use is gone.
  BusDeviceGroup<V2Device> members_;
};

}  // namespace sim
