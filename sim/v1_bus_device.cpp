/*
 * Adapts each V1Device to the bus through a Member. The Member filters frames by identifier,
 * checks master-frame checksums and builds the answer bytes, then calls the device under the
 * group's mutex. The group's BusDeviceGroup holds the members and is given the same mutex at
 * construction, so PrepareFrame and the device calls share one lock.
 */
#include "sim/v1_bus_device.h"


#include "sim/lin_frame.h"

namespace sim {
namespace {

constexpr uint8_t kCommandId = 0x38;
constexpr uint8_t kDataId = 0x39;
constexpr uint8_t kReplyId = 0x3A;
constexpr uint8_t kBlockReplyId = 0x3B;
constexpr uint8_t kDiagnosticId = 0x3C;
constexpr uint8_t kDiagnosticReplyId = 0x3D;

size_t FrameLength(uint8_t frame_id) {
  switch (frame_id) {
    case kCommandId:
    case kDiagnosticId:
      return 8;
    case kDataId:
      return 67;
    default:
      return 0;
  }
}

// Frames 0x3C and 0x3D use the classic checksum; every other identifier here uses the enhanced
// one.
ChecksumModel ModelOf(uint8_t frame_id) {
  return frame_id == kDiagnosticId || frame_id == kDiagnosticReplyId ? ChecksumModel::kClassic
                                                                      : ChecksumModel::kEnhanced;
}

}  // namespace

class V1BusDevices::Member final : public LinDevice {
 public:
  Member(V1BusDevices* group, V1Device* device) : group_(group), device_(device) {}

  uint32_t BitRate() const override {
    std::lock_guard lock(group_->mutex_);
    return device_->BitRate();
  }

  bool OnHeader(uint8_t pid, uint64_t at_us, LinResponse* response) override {
    // The identifier is the PID's low six bits. Headers other than the three reply frames are left
    // for other devices.
    const uint8_t frame_id = pid & 0x3F;
    if (frame_id != kReplyId && frame_id != kBlockReplyId && frame_id != kDiagnosticReplyId) return false;
    std::lock_guard lock(group_->mutex_);
    const std::optional<V1Answer> answer = device_->OnHeader(frame_id, at_us);
    if (!answer) return false;
    std::vector<uint8_t> bytes = answer->data;
    uint8_t checksum = FrameChecksum(ModelOf(frame_id), pid, bytes);
    if (answer->bad_checksum) checksum = static_cast<uint8_t>(~checksum);
    bytes.push_back(checksum);
    // answer->size counts the checksum byte, so data size plus one sends everything. Example: a
    // size of 5 for 8 data bytes sends the first 5 and no checksum.
    if (answer->size < bytes.size()) bytes.resize(answer->size);
    response->bytes = std::move(bytes);
    response->delay_us = answer->delay_us;
    return true;
  }

  void OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t at_us) override {
    const uint8_t frame_id = pid & 0x3F;
    const size_t length = FrameLength(frame_id);
    // Frames with unknown identifiers, too few bytes or a bad checksum are dropped before the lock
    // is taken. Bytes past the checksum are ignored.
    if (length == 0 || bytes.size() < length + 1) return;
    const std::span<const uint8_t> data = bytes.first(length);
    if (FrameChecksum(ModelOf(frame_id), pid, data) != bytes[length]) return;
    std::lock_guard lock(group_->mutex_);
    group_->members_.PrepareFrame(at_us, device_->BitRate());
    device_->OnMasterFrame(frame_id, data, at_us);
  }

  void OnPowerOn(uint64_t) override {
    std::lock_guard lock(group_->mutex_);
    device_->PowerOn();
  }

 private:
  V1BusDevices* const group_;
  V1Device* const device_;
};

V1BusDevices::V1BusDevices(LinBus* bus) : members_(bus, &mutex_) {}

V1BusDevices::~V1BusDevices() = default;

void V1BusDevices::Attach(V1Device* device) {
  members_.Attach(device, std::make_unique<Member>(this, device));
}

}  // namespace sim
