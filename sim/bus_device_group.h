// The membership both bootloader device groups (v1_bus_device.h, v2_bus_device.h) share: which
// simulated devices sit on the bus through which LinDevice, and the per-frame position-detection
// currents between them.
//
// Locking: the owner's mutex guards the member list; the bus is called without it, since the bus
// calls members with its own lock held and every member takes the owner's mutex.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/lin_bus.h"

namespace sim {

// Device needs BusPosition(), SnpdWaitingForAddress(), BitRate() and SetSnpdDownstreamCurrent().
template <typename Device>
class BusDeviceGroup {
 public:
  // Neither the bus nor the mutex is owned; both must outlive the group.
  BusDeviceGroup(LinBus* bus, std::mutex* mutex) : bus_(bus), mutex_(mutex) {}
  // Takes every member off the bus.
  ~BusDeviceGroup() {
    for (const Entry& entry : entries_) bus_->RemoveDevice(entry.member.get());
  }
  BusDeviceGroup(const BusDeviceGroup&) = delete;
  BusDeviceGroup& operator=(const BusDeviceGroup&) = delete;

  void Attach(Device* device, std::unique_ptr<LinDevice> member) {
    LinDevice* raw = member.get();
    {
      std::lock_guard lock(*mutex_);
      entries_.push_back(Entry{device, std::move(member)});
    }
    bus_->AddDevice(raw);
  }

  void Detach(Device* device) {
    std::unique_ptr<LinDevice> removed;
    {
      std::lock_guard lock(*mutex_);
      auto it = std::find_if(entries_.begin(), entries_.end(),
                             [device](const Entry& entry) { return entry.device == device; });
      if (it == entries_.end()) return;
      removed = std::move(it->member);
      entries_.erase(it);
    }
    bus_->RemoveDevice(removed.get());
  }

  // Called with the mutex held, by the first member that hears a new frame: current flows through
  // a node's shunt when an unaddressed node that still waits sits farther down the bus and hears
  // this frame too.
  void PrepareFrame(uint64_t at_us, uint32_t bit_rate) {
    if (at_us == prepared_at_us_) return;
    prepared_at_us_ = at_us;
    for (const Entry& entry : entries_) {
      Device* device = entry.device;
      bool downstream = false;
      for (const Entry& other_entry : entries_) {
        const Device* other = other_entry.device;
        downstream = downstream || (other != device && other->BusPosition() > device->BusPosition() &&
                                    other->SnpdWaitingForAddress() && other->BitRate() == bit_rate);
      }
      device->SetSnpdDownstreamCurrent(downstream);
    }
  }

 private:
  struct Entry {
    Device* device;
    std::unique_ptr<LinDevice> member;
  };

  LinBus* const bus_;
  std::mutex* const mutex_;
  std::vector<Entry> entries_;
  uint64_t prepared_at_us_ = UINT64_MAX;
};

}  // namespace sim
