// One LIN Description File in memory: the header values and the name-keyed registers that own
// every item, with indexes by kind. Named registers iterate by name (byte order); the index sets
// iterate in registration order. Not thread-safe: built, walked and released by one thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lin/ldf/ldf_frame.h"
#include "lin/ldf/ldf_item.h"
#include "lin/ldf/ldf_node.h"
#include "lin/ldf/ldf_signal.h"

// A name register: iterates by name (byte order) and finds by hash, so a lookup in a large model
// costs no walk down a tree of names. The hash index is open-addressed and holds each item with
// the hash of its name, so a lookup touches one slot run and the item it finds. Item names never
// change while registered. An insert that runs out of memory leaves the register as it was.
template <typename T>
class CLDFNameRegister {
 public:
  const std::map<std::string, T*>& Ordered() const { return by_name_; }

  T* Find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const size_t hash = std::hash<std::string_view>{}(name);
    for (size_t i = hash & Mask();; i = (i + 1) & Mask()) {
      const Slot& slot = slots_[i];
      if (slot.item == nullptr) return nullptr;
      if (slot.hash == hash && slot.item->GetName() == name) return slot.item;
    }
  }
  // Registers the item under its name unless the name is taken; gives the item now registered.
  T* Insert(T* item) {
    if (T* present = Find(item->GetName())) return present;
    // The index grows first (a new table, then a swap); a larger index with the same entries is
    // as good as the old one if the name's entry then cannot be made.
    if (2 * (by_name_.size() + 1) > slots_.size()) Rehash(slots_.empty() ? 16 : 2 * slots_.size());
    // Files list items mostly in name order: then the hint places each at once.
    by_name_.emplace_hint(by_name_.end(), item->GetName(), item);
    Place(Slot{std::hash<std::string_view>{}(item->GetName()), item});
    return item;
  }
  bool Erase(T* item) {
    auto found = by_name_.find(item->GetName());
    if (found == by_name_.end() || found->second != item) return false;
    by_name_.erase(found);
    Unindex(item);
    return true;
  }
  // Empties the register at once and hands back what it held, for a teardown that walks it once.
  std::map<std::string, T*> TakeAll() noexcept {
    std::map<std::string, T*> taken;
    taken.swap(by_name_);
    slots_.clear();
    return taken;
  }

 private:
  struct Slot {
    size_t hash = 0;
    T* item = nullptr;
  };
  size_t Mask() const { return slots_.size() - 1; }
  void Place(const Slot& entry) {
    size_t i = entry.hash & Mask();
    while (slots_[i].item != nullptr) i = (i + 1) & Mask();
    slots_[i] = entry;
  }
  void Rehash(size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& entry : old) {
      if (entry.item != nullptr) Place(entry);
    }
  }
  // Empties the item's slot and moves later entries of its run back, so no run has a hole.
  void Unindex(T* item) {
    size_t i = std::hash<std::string_view>{}(item->GetName()) & Mask();
    while (slots_[i].item != item) i = (i + 1) & Mask();  // registered items always have a slot
    for (size_t j = (i + 1) & Mask(); slots_[j].item != nullptr; j = (j + 1) & Mask()) {
      const size_t home = slots_[j].hash & Mask();
      // The entry at j may fill the hole at i unless its home lies cyclically in (i, j].
      const bool home_after_hole = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (!home_after_hole) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
  }

  std::map<std::string, T*> by_name_;
  std::vector<Slot> slots_;
};

class CLINDescriptionFile {
 public:
  // Protocol and language version "2.2", LIN speed 19.2 kbit/s, no channel name.
  CLINDescriptionFile();
  CLINDescriptionFile(const CLDFVersion& protocol_version, const CLDFVersion& language_version, double lin_speed,
                      const std::string& channel_name);
  virtual ~CLINDescriptionFile();
  CLINDescriptionFile(const CLINDescriptionFile&) = delete;
  CLINDescriptionFile& operator=(const CLINDescriptionFile&) = delete;

  static CLINDescriptionFile* Create() { return new CLINDescriptionFile(); }

  const CLDFVersion& GetProtocolVersion() const { return protocol_version_; }
  void SetProtocolVersion(const CLDFVersion& version) { protocol_version_ = version; }
  const CLDFVersion& GetLanguageVersion() const { return language_version_; }
  void SetLanguageVersion(const CLDFVersion& version) { language_version_ = version; }
  double GetLINSpeed() const { return lin_speed_; }
  void SetLINSpeed(double speed) { lin_speed_ = speed; }
  const std::string& GetChannelName() const { return channel_name_; }
  void SetChannelName(const std::string& name) { channel_name_ = name; }

  const std::map<std::string, CLDFNode*>& GetNodes() const { return nodes_.Ordered(); }
  const CLDFOrderedSet<CLDFNodeAttributes*>& GetNodeAttributes() const { return node_attributes_; }
  CLDFMasterNode* GetMasterNode() const { return master_node_; }
  const CLDFOrderedSet<CLDFPhysicalSlaveNode*>& GetPhysicalSlaveNodes() const { return physical_slave_nodes_; }
  const std::map<std::string, CLDFNodeConfiguration*>& GetNodeConfigurations() const { return node_configurations_.Ordered(); }
  const std::map<std::string, CLDFSignal*>& GetSignals() const { return signals_.Ordered(); }
  const CLDFOrderedSet<CLDFStandardSignal*>& GetStandardSignals() const { return standard_signals_; }
  const CLDFOrderedSet<CLDFDiagnosticSignal*>& GetDiagnosticSignals() const { return diagnostic_signals_; }
  const std::map<std::string, CLDFSignalGroup*>& GetSignalGroups() const { return signal_groups_.Ordered(); }
  const std::map<std::string, CLDFSignalEncoding*>& GetSignalEncodings() const { return signal_encodings_.Ordered(); }
  const CLDFOrderedSet<CLDFSignalRepresentation*>& GetSignalRepresentations() const {
    return signal_representations_;
  }
  const std::map<std::string, CLDFFrame*>& GetFrames() const { return frames_.Ordered(); }
  const CLDFOrderedSet<CLDFUnconditionalFrame*>& GetUnconditionalFrames() const { return unconditional_frames_; }
  const CLDFOrderedSet<CLDFSporadicFrame*>& GetSporadicFrames() const { return sporadic_frames_; }
  const CLDFOrderedSet<CLDFEventTriggeredFrame*>& GetEventTriggeredFrames() const { return event_triggered_frames_; }
  const CLDFOrderedSet<CLDFDiagnosticFrame*>& GetDiagnosticFrames() const { return diagnostic_frames_; }
  const std::map<std::string, CLDFScheduleTable*>& GetScheduleTables() const { return schedule_tables_.Ordered(); }

  // Exact, case-sensitive lookups; null when absent.
  CLDFNode* FindNode(const std::string& name) const;
  CLDFNodeConfiguration* FindNodeConfiguration(const std::string& name) const;
  CLDFSignal* FindSignal(const std::string& name) const;
  CLDFSignalGroup* FindSignalGroup(const std::string& name) const;
  CLDFSignalEncoding* FindSignalEncoding(const std::string& name) const;
  CLDFFrame* FindFrame(const std::string& name) const;
  CLDFScheduleTable* FindScheduleTable(const std::string& name) const;

  // Adders take ownership. They refuse null, items of another file and a second item of a name
  // (true without change when the very item is registered already).
  bool AddNode(CLDFNode* node);
  bool SetMasterNode(CLDFMasterNode* node);
  bool AddNodeConfiguration(CLDFNodeConfiguration* configuration);
  bool AddSignal(CLDFSignal* signal);
  bool AddSignalGroup(CLDFSignalGroup* group);
  bool AddSignalEncoding(CLDFSignalEncoding* encoding);
  bool AddFrame(CLDFFrame* frame);
  bool AddScheduleTable(CLDFScheduleTable* table);
  bool AddNodeAttributes(CLDFNodeAttributes* attributes);
  bool AddSignalRepresentation(CLDFSignalRepresentation* representation);

  // Removers give the item back to the caller, or delete it (which detaches it from every other
  // item) when delete_it is true. Without deletion the item keeps its associations.
  bool RemoveNode(CLDFNode* node, bool delete_it);
  bool RemoveNodeConfiguration(CLDFNodeConfiguration* configuration, bool delete_it);
  bool RemoveSignal(CLDFSignal* signal, bool delete_it);
  bool RemoveSignalGroup(CLDFSignalGroup* group, bool delete_it);
  bool RemoveSignalEncoding(CLDFSignalEncoding* encoding, bool delete_it);
  bool RemoveFrame(CLDFFrame* frame, bool delete_it);
  bool RemoveScheduleTable(CLDFScheduleTable* table, bool delete_it);
  bool RemoveNodeAttributes(CLDFNodeAttributes* attributes, bool delete_it);
  bool RemoveSignalRepresentation(CLDFSignalRepresentation* representation, bool delete_it);

 private:
  // Registers the item, then runs `index` (which puts it into the index set of its kind); when that
  // fails, the item comes out of the register again.
  template <typename T, typename Index>
  bool AddNamed(CLDFNameRegister<T>& registry, T* item, Index index);
  template <typename T>
  bool AddNamed(CLDFNameRegister<T>& registry, T* item) {
    return AddNamed(registry, item, [] {});
  }
  template <typename T>
  bool RemoveNamed(CLDFNameRegister<T>& registry, T* item);
  static void Own(CLDFItem* item, CLINDescriptionFile* owner) { item->owner_ = owner; }

  CLDFVersion protocol_version_;
  CLDFVersion language_version_;
  double lin_speed_;
  std::string channel_name_;
  CLDFNameRegister<CLDFNode> nodes_;
  CLDFOrderedSet<CLDFNodeAttributes*> node_attributes_;
  CLDFMasterNode* master_node_ = nullptr;
  CLDFOrderedSet<CLDFPhysicalSlaveNode*> physical_slave_nodes_;
  CLDFNameRegister<CLDFNodeConfiguration> node_configurations_;
  CLDFNameRegister<CLDFSignal> signals_;
  CLDFOrderedSet<CLDFStandardSignal*> standard_signals_;
  CLDFOrderedSet<CLDFDiagnosticSignal*> diagnostic_signals_;
  CLDFNameRegister<CLDFSignalGroup> signal_groups_;
  CLDFNameRegister<CLDFSignalEncoding> signal_encodings_;
  CLDFOrderedSet<CLDFSignalRepresentation*> signal_representations_;
  CLDFNameRegister<CLDFFrame> frames_;
  CLDFOrderedSet<CLDFUnconditionalFrame*> unconditional_frames_;
  CLDFOrderedSet<CLDFSporadicFrame*> sporadic_frames_;
  CLDFOrderedSet<CLDFEventTriggeredFrame*> event_triggered_frames_;
  CLDFOrderedSet<CLDFDiagnosticFrame*> diagnostic_frames_;
  CLDFNameRegister<CLDFScheduleTable> schedule_tables_;
};
