/*
 * Turns each attached V2Device into a LinDevice member that the bus calls back. A slave-response
 * header is answered with the device's next answer frame plus its classic checksum, and the faults
 * are applied on the way. A master-request frame is passed on only if its last byte is the correct
 * checksum, and only after the group has prepared that frame for all its members. Every callback
 * takes the group's one mutex, which also guards the shared response space and the two counters.
 */
#include "sim/v2_bus_device.h"


#include "sim/lin_frame.h"

namespace sim {
namespace {

constexpr uint8_t kMasterRequestId = 0x3C;
constexpr uint8_t kSlaveResponseId = 0x3D;

}  // namespace

// Holds pointers to its group and its device but owns neither; the group and the device must
// outlive it.
class V2BusDevices::Member final : public LinDevice {
 public:
  Member(V2BusDevices* group, V2Device* device) : group_(group), device_(device) {}

  uint32_t BitRate() const override {
    std::lock_guard lock(group_->mutex_);
    return device_->BitRate();
  }

  bool OnHeader(uint8_t pid, uint64_t at_us, LinResponse* response) override {
    // The id is checked before the lock is taken, so headers for other frames never wait on the
    // group.
    if (pid != ProtectedId(kSlaveResponseId)) return false;
    std::lock_guard lock(group_->mutex_);
    const std::optional<V2SlaveResponse> answer = device_->OnSlaveResponseHeader(device_->BitRate(), at_us);
    if (!answer) return false;
    std::vector<uint8_t> bytes(answer->data.begin(), answer->data.end());
    uint8_t checksum = LinChecksum(bytes);
    // Inverting the checksum makes it differ from the correct one for every possible byte, so a
    // bad-checksum fault is always detected.
    if (answer->bad_checksum) checksum = static_cast<uint8_t>(~checksum);
    bytes.push_back(checksum);
    // A short answer stops after that many data bytes; its checksum never comes.
    if (answer->size < kTpFrameSize) bytes.resize(answer->size);
    response->bytes = std::move(bytes);
    // The group's response space applies to every answer; a late-response fault adds its own delay
    // on top.
    response->delay_us = group_->response_space_us_ + answer->delay_us;
    response->gap_us = answer->gap_us;
    response->bit_rate = answer->bit_rate;
    ++group_->answers_;
    return true;
  }

  // The frame's data are every byte but the last, which must be their classic checksum; the
  // device itself refuses data of another length than 8.
  void OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t at_us) override {
    // At least two bytes are needed: one data byte and the checksum.
    if (pid != ProtectedId(kMasterRequestId) || bytes.size() < 2) return;
    const std::span<const uint8_t> data = bytes.first(bytes.size() - 1);
    if (LinChecksum(data) != bytes.back()) return;
    std::lock_guard lock(group_->mutex_);
    // Prepare runs under the lock before the device sees the data, so every member's
    // position-detection input is set for this frame.
    group_->members_.PrepareFrame(at_us, device_->BitRate());
    if (device_->OnMasterRequest(data, device_->BitRate(), at_us)) ++group_->requests_heard_;
  }

  void OnPowerOn(uint64_t) override {
    std::lock_guard lock(group_->mutex_);
    device_->PowerOn();
  }

 private:
  V2BusDevices* const group_;
  V2Device* const device_;
};

V2BusDevices::V2BusDevices(LinBus* bus) : members_(bus, &mutex_) {}

V2BusDevices::~V2BusDevices() = default;

void V2BusDevices::Attach(V2Device* device) {
  members_.Attach(device, std::make_unique<Member>(this, device));
}

void V2BusDevices::SetResponseSpace(uint64_t us) {
  std::lock_guard lock(mutex_);
  response_space_us_ = us;
}

int V2BusDevices::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

int V2BusDevices::requests_heard() const {
  std::lock_guard lock(mutex_);
  return requests_heard_;
}

}  // namespace sim
