/*
 * Builds one simulated LIN slave per slave node of an LDF, copying from the model the frames this
 * node publishes and the frames the master publishes, each with its standard scalar signals.
 * Signal values live in one map under the slave's lock. Construction, SetSignal and power-on
 * repack every published frame into bytes and hand them to the embedded ScriptedSlave, which
 * answers the headers. Master frames heard on the bus are checked for length and checksum, then
 * unpacked into the same map. LdfSlaveSet owns the slaves and puts them on one bus at a time.
 */
#include "sim/ldf_slaves.h"

#include <cmath>

#include "lin/ldf/description_file.h"
#include "sim/lin_frame.h"

namespace sim {

namespace {

// The node's own protocol: its attributes' version, else the LDF's.
bool SpeaksLin1(const CLINDescriptionFile& ldf, const CLDFSlaveNode& node) {
  const CLDFNodeAttributes* attributes = node.GetNodeAttributes();
  // A node without attributes falls back to the LDF's protocol version; a major below 2 selects
  // the classic checksum for every frame.
  const CLDFVersion& version = attributes != nullptr ? attributes->GetLINProtocol() : ldf.GetProtocolVersion();
  return version.GetMajor() < 2;
}

uint32_t BitRateOf(const CLINDescriptionFile& ldf) {
  // The LDF speed is scaled by 1000 and rounded, so 19.2 becomes 19200 bit/s.
  const double rate = std::round(ldf.GetLINSpeed() * 1000.0);
  // Rates below 1 or beyond the uint32 range, and NaN (which fails both comparisons), become 0.
  return rate >= 1.0 && rate <= 4294967295.0 ? static_cast<uint32_t>(rate) : 0;
}

uint32_t InitialValue(CLDFStandardSignal* signal) {
  // Only a scalar initializer gives a start value; any other initializer kind or none yields 0.
  const auto* scalar = dynamic_cast<const CLDFScalarSignalInitializer*>(signal->GetInitializer());
  return scalar != nullptr ? scalar->GetValue() : 0;
}

// Sizes of 32 and up take the whole word, because shifting 1u by 32 is undefined; size 4 gives
// 0xF.
uint32_t Mask(uint16_t size) { return size >= 32 ? 0xFFFFFFFFu : (1u << size) - 1u; }

}  // namespace

LdfSlave::LdfSlave(const CLINDescriptionFile& ldf, const CLDFSlaveNode& node)
    : name_(node.GetName()), classic_(SpeaksLin1(ldf, node)), scripted_(BitRateOf(ldf)) {
  const CLDFNode* master = ldf.GetMasterNode();
  for (CLDFUnconditionalFrame* frame : ldf.GetUnconditionalFrames()) {
    const bool published = frame->GetPublisher() == &node;
    const bool from_master = master != nullptr && frame->GetPublisher() == master;
    // Frames of other slaves are neither answered nor decoded by this slave.
    if (!published && !from_master) continue;
    Frame entry{frame->GetFrameId(), frame->GetLength(), {}};
    for (const auto& [signal, bit_offset] : frame->GetSignals()) {
      // Null entries and non-scalar signals are left out, so their bits stay 1 in the answers.
      if (signal == nullptr || signal->GetKind() != kLDFSignalStandardScalar) continue;
      entry.signals.push_back({signal->GetName(), bit_offset, signal->GetSize()});
      // There is one entry per signal name, shared by every frame that carries the signal.
      initial_[signal->GetName()] = InitialValue(signal);
    }
    if (published) {
      published_.push_back(std::move(entry));
    } else {
      // Keyed by frame id, so a later master frame with the same id replaces an earlier one.
      heard_[entry.id] = std::move(entry);
    }
  }
  values_ = initial_;
  // ScriptResponsesLocked expects the lock held, so it is taken even here in the constructor.
  std::lock_guard lock(mutex_);
  ScriptResponsesLocked();
}

ChecksumModel LdfSlave::ChecksumOf(uint8_t frame_id) const {
  // Diagnostic frames 0x3C and 0x3D always use the classic checksum, as do all frames of a LIN 1.x
  // node.
  if (frame_id == 0x3C || frame_id == 0x3D || classic_) return ChecksumModel::kClassic;
  return ChecksumModel::kEnhanced;
}

void LdfSlave::ScriptResponsesLocked() {
  for (const Frame& frame : published_) {
    // Bytes start at 0xFF, so bits no signal covers go out as 1.
    std::vector<uint8_t> data(frame.length, 0xFF);
    for (const SignalSlot& slot : frame.signals) {
      // The value is cut to the signal's width first: 0x1F in a 4-bit slot is sent as 0xF.
      const uint32_t value = values_[slot.name] & Mask(slot.size);
      for (uint16_t bit = 0; bit < slot.size; ++bit) {
        const uint32_t at = static_cast<uint32_t>(slot.bit_offset) + bit;
        // Bits past the frame's length are dropped instead of growing the data.
        if (at / 8 >= data.size()) break;
        // Offsets count from the least significant bit of byte 0: bit offset 10 lands in byte 1,
        // bit 2.
        const uint8_t mask = static_cast<uint8_t>(1u << (at % 8));
        if (((value >> bit) & 1u) != 0) {
          data[at / 8] |= mask;
        } else {
          data[at / 8] &= static_cast<uint8_t>(~mask);
        }
      }
    }
    // Every published frame is rescripted on any change, not only the frame that holds the changed
    // signal.
    scripted_.SetResponse(frame.id, std::move(data), ChecksumOf(frame.id));
  }
}

bool LdfSlave::SetSignal(const std::string& signal, uint32_t value) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(signal);
  // Unknown names are refused rather than added, so only signals from the LDF ever exist.
  if (found == values_.end()) return false;
  found->second = value;
  // The answers are rebuilt at once, so the next header already returns the new value.
  ScriptResponsesLocked();
  return true;
}

bool LdfSlave::GetSignal(const std::string& signal, uint32_t* value) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(signal);
  if (found == values_.end()) return false;
  *value = found->second;
  return true;
}

int LdfSlave::bad_frames() const {
  std::lock_guard lock(mutex_);
  return bad_frames_;
}

bool LdfSlave::OnHeader(uint8_t pid, uint64_t at_us, LinResponse* response) {
  // The scripted slave holds the packed bytes and applies any injected faults to the answer.
  return scripted_.OnHeader(pid, at_us, response);
}

void LdfSlave::OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t at_us) {
  // The scripted slave is told of every frame, including those decoded below, before this slave's
  // lock is taken.
  scripted_.OnFrame(pid, bytes, at_us);
  std::lock_guard lock(mutex_);
  // The parity bits are masked off to find the frame id; the parity itself is checked below.
  auto found = heard_.find(static_cast<uint8_t>(pid & 0x3F));
  if (found == heard_.end()) return;
  const Frame& frame = found->second;
  // Exactly length data bytes plus one checksum byte of this slave's checksum kind are needed;
  // anything else counts as bad and leaves every value unchanged.
  if (!IsValidProtectedId(pid) || bytes.size() != static_cast<size_t>(frame.length) + 1 ||
      FrameChecksum(ChecksumOf(frame.id), pid, bytes.first(frame.length)) != bytes[frame.length]) {
    ++bad_frames_;
    return;
  }
  for (const SignalSlot& slot : frame.signals) {
    uint32_t value = 0;
    for (uint16_t bit = 0; bit < slot.size; ++bit) {
      const uint32_t at = static_cast<uint32_t>(slot.bit_offset) + bit;
      // Signal bits beyond the data bytes stay 0 in the decoded value.
      if (at / 8 >= frame.length) break;
      if ((bytes[at / 8] >> (at % 8)) & 1u) value |= 1u << bit;
    }
    // A heard value overwrites one set earlier through SetSignal.
    values_[slot.name] = value;
  }
}

void LdfSlave::OnPowerOn(uint64_t at_us) {
  scripted_.OnPowerOn(at_us);
  std::lock_guard lock(mutex_);
  // Power-on discards both set and heard values in favour of the initializers.
  values_ = initial_;
  ScriptResponsesLocked();
}

LdfSlaveSet::LdfSlaveSet(const CLINDescriptionFile& ldf) {
  for (const auto& [name, node] : ldf.GetNodes()) {
    // Only slave nodes get a device; the master and any other node kind are skipped.
    if (const auto* slave = dynamic_cast<const CLDFSlaveNode*>(node)) {
      slaves_.push_back(std::make_unique<LdfSlave>(ldf, *slave));
    }
  }
}

// The slaves are taken off the bus before the vector that owns them is freed.
LdfSlaveSet::~LdfSlaveSet() { Detach(); }

void LdfSlaveSet::Attach(LinBus* bus) {
  // Detaching first keeps the set on at most one bus and stops a second Attach from adding the
  // devices twice.
  Detach();
  bus_ = bus;
  for (const auto& slave : slaves_) bus_->AddDevice(slave.get());
}

void LdfSlaveSet::Detach() {
  if (bus_ == nullptr) return;
  for (const auto& slave : slaves_) bus_->RemoveDevice(slave.get());
  bus_ = nullptr;
}

LdfSlave* LdfSlaveSet::Find(const std::string& name) {
  for (const auto& slave : slaves_) {
    // The first slave with a matching node name is returned.
    if (slave->name() == name) return slave.get();
  }
  return nullptr;
}

}  // namespace sim
