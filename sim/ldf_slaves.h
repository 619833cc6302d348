// Slaves described by an LDF: one simulated device per slave node of a loaded model.
//
// Each slave answers the headers of the unconditional frames its node publishes with the current
// values of their signals, packed least significant bit first at the signals' bit offsets, unused
// bits 1. It decodes every master frame it hears (frames the master node publishes) into signal
// values, after checking length and checksum; frames that fail the check are counted, not decoded.
// The checksum kind comes from the model alone: classic for 0x3C/0x3D and for nodes of LIN 1.x
// (the node attributes' protocol, else the LDF's), enhanced otherwise. Bus power-off puts every
// value back to its initial value. The faults of ScriptedSlave apply through scripted().
//
// The slaves copy what they need from the model at construction; the model may go afterwards.
// Thread-safe: the bus calls in under its lock, tests read and set values from their own thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/lin_bus.h"
#include "sim/scripted_slave.h"

class CLINDescriptionFile;
class CLDFSlaveNode;

namespace sim {

class LdfSlave final : public LinDevice {
 public:
  LdfSlave(const CLINDescriptionFile& ldf, const CLDFSlaveNode& node);

  const std::string& name() const { return name_; }
  // The raw value of a signal this slave publishes or has heard; false for an unknown name.
  bool SetSignal(const std::string& signal, uint32_t value);
  bool GetSignal(const std::string& signal, uint32_t* value) const;
  // Master frames refused for their length or checksum.
  int bad_frames() const;
  ChecksumModel ChecksumOf(uint8_t frame_id) const;

  // Faults, frames heard, power-on count; raw answers for frames the LDF does not describe.
  ScriptedSlave& scripted() { return scripted_; }

  // LinDevice
  uint32_t BitRate() const override { return scripted_.BitRate(); }
  bool OnHeader(uint8_t pid, uint64_t at_us, LinResponse* response) override;
  void OnFrame(uint8_t pid, std::span<const uint8_t> bytes, uint64_t at_us) override;
  void OnPowerOn(uint64_t at_us) override;

 private:
  struct SignalSlot {
    std::string name;
    uint16_t bit_offset = 0;
    uint16_t size = 0;
  };
  struct Frame {
    uint8_t id = 0;
    uint16_t length = 0;
    std::vector<SignalSlot> signals;
  };
  // Puts the current values of each published frame into the scripted answers. Lock held.
  void ScriptResponsesLocked();

  const std::string name_;
  const bool classic_;
  mutable std::mutex mutex_;
  std::map<std::string, uint32_t> initial_;
  std::map<std::string, uint32_t> values_;
  std::vector<Frame> published_;
  std::map<uint8_t, Frame> heard_;  // by frame id
  int bad_frames_ = 0;
  ScriptedSlave scripted_;
};

class LdfSlaveSet {
 public:
  explicit LdfSlaveSet(const CLINDescriptionFile& ldf);
  ~LdfSlaveSet();

  // Adds every slave to the bus, or takes them off; the set must outlive its membership.
  void Attach(LinBus* bus);
  void Detach();
  // Null for a name that is no slave node.
  LdfSlave* Find(const std::string& name);
  const std::vector<std::unique_ptr<LdfSlave>>& slaves() const { return slaves_; }

 private:
  std::vector<std::unique_ptr<LdfSlave>> slaves_;
  LinBus* bus_ = nullptr;
};

}  // namespace sim
