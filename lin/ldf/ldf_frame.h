// The frame side of the LDF model: the four frame kinds, schedule tables and their commands (frame
// commands with initial-value overrides and the ten special commands).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lin/ldf/ldf_item.h"

// Kind values stored by CLDFFrame and returned by GetKind; each subclass constructor passes its
// own.
inline constexpr int32_t kLDFFrameUnconditional = 0;
inline constexpr int32_t kLDFFrameSporadic = 1;
inline constexpr int32_t kLDFFrameEventTriggered = 2;
inline constexpr int32_t kLDFFrameDiagnostic = 3;

// Base of the four frame kinds. Its three sets record the objects that refer to this frame, and
// its destructor detaches each of them.
class CLDFFrame : public CLDFItem {
 public:
  virtual ~CLDFFrame();

  const std::string& GetName() const { return name_; }
  int32_t GetKind() const { return kind_; }
  const CLDFOrderedSet<CLDFNodeAttributesLIN2x*>& GetConfigurableIn() const { return configurable_in_; }
  const CLDFOrderedSet<CLDFScheduleTableFrameCommand*>& GetFrameCommands() const { return frame_commands_; }
  const CLDFOrderedSet<CLDFScheduleTableSpecialCommand*>& GetSpecialCommands() const { return special_commands_; }
  // Set side of CLDFScheduleTableFrameCommand::SetFrame.
  bool AddFrameCommand(CLDFScheduleTableFrameCommand* command);
  // Unlinks the command without deleting it; true for any non-null command.
  bool RemoveFrameCommand(CLDFScheduleTableFrameCommand* command);

 protected:
  // Only subclasses construct a frame, each with its own kind constant.
  CLDFFrame(const std::string& name, int32_t kind) : name_(name), kind_(kind) {}

 private:
  // The friends reach the private sets below to keep their side of each link.
  friend class CLDFNodeAttributesLIN2x;
  friend class CLDFScheduleTableSpecialCommand;
  friend class CLDFScheduleTableFrameCommand;
  const std::string name_;
  const int32_t kind_;
  // Node attribute sets that list this frame as configurable; the destructor calls
  // RemoveConfigurableFrame on each.
  CLDFOrderedSet<CLDFNodeAttributesLIN2x*> configurable_in_;
  // Commands whose frame_ is this frame, kept by CLDFRelink from the command's SetFrame.
  CLDFOrderedSet<CLDFScheduleTableFrameCommand*> frame_commands_;
  // Special commands that reference this frame; the destructor calls their virtual DetachFrame.
  CLDFOrderedSet<CLDFScheduleTableSpecialCommand*> special_commands_;
};

class CLDFUnconditionalFrame : public CLDFFrame {
 public:
  CLDFUnconditionalFrame(const std::string& name, uint8_t frame_id, CLDFNode* publisher, uint16_t length)
      : CLDFFrame(name, kLDFFrameUnconditional), frame_id_(frame_id), publisher_(publisher), length_(length) {}
  ~CLDFUnconditionalFrame() override;

  uint8_t GetFrameId() const { return frame_id_; }
  // A plain reference: the node does not know the frame.
  CLDFNode* GetPublisher() const { return publisher_; }
  uint16_t GetLength() const { return length_; }
  const std::vector<std::pair<CLDFStandardSignal*, uint16_t>>& GetSignals() const { return signals_; }
  // Links both ways; calling it again for one signal adds another entry.
  bool AddSignal(CLDFStandardSignal* signal, uint16_t bit_offset);
  // Drops every entry of the signal; true for any non-null signal.
  bool RemoveSignal(CLDFStandardSignal* signal);
  const CLDFOrderedSet<CLDFSporadicFrame*>& GetSporadicFrames() const { return sporadic_frames_; }
  // Links both ways; true for any non-null frame, linked before or not.
  bool AddSporadicFrame(CLDFSporadicFrame* frame);
  bool RemoveSporadicFrame(CLDFSporadicFrame* frame);
  const CLDFOrderedSet<CLDFEventTriggeredFrame*>& GetEventTriggeredFrames() const { return event_triggered_frames_; }
  bool AddEventTriggeredFrame(CLDFEventTriggeredFrame* frame);
  bool RemoveEventTriggeredFrame(CLDFEventTriggeredFrame* frame);
  // Adds the subscribers of every signal of the frame; does not clear the set.
  void GetSubscribers(CLDFOrderedSet<CLDFNode*>& subscribers) const;

 private:
  uint8_t frame_id_;
  CLDFNode* publisher_;
  uint16_t length_;
  // Signal and bit-offset pairs in the order added; one signal may appear more than once.
  std::vector<std::pair<CLDFStandardSignal*, uint16_t>> signals_;
  // Each sporadic frame that lists this one, held once however often it lists it.
  CLDFOrderedSet<CLDFSporadicFrame*> sporadic_frames_;
  CLDFOrderedSet<CLDFEventTriggeredFrame*> event_triggered_frames_;
};

// The list order is the order of precedence.
class CLDFSporadicFrame : public CLDFFrame {
 public:
  explicit CLDFSporadicFrame(const std::string& name) : CLDFFrame(name, kLDFFrameSporadic) {}
  // Null entries are dropped; repeats stay as separate listings that share one link.
  CLDFSporadicFrame(const std::string& name, const std::vector<CLDFUnconditionalFrame*>& frames);
  ~CLDFSporadicFrame() override;

  // May hold repeats when the constructor was given them.
  const std::vector<CLDFUnconditionalFrame*>& GetFrames() const { return frames_; }
  // Appends only a frame not yet listed; true for one already listed, false for null.
  bool AddFrame(CLDFUnconditionalFrame* frame);
  // Removes the first listing; the frame's side of the link goes with the last one.
  bool RemoveFrame(CLDFUnconditionalFrame* frame);

 private:
  friend class CLDFUnconditionalFrame;
  // Drops the association with every listed frame.
  void DetachFrames();
  // The frame's side of the link is gone: every listing of it goes too.
  void ForgetFrame(CLDFUnconditionalFrame* frame);

  std::vector<CLDFUnconditionalFrame*> frames_;
  // How often each frame is listed, so the listed test stays constant-time.
  std::unordered_map<CLDFUnconditionalFrame*, size_t> counts_;
};

class CLDFEventTriggeredFrame : public CLDFFrame {
 public:
  CLDFEventTriggeredFrame(const std::string& name, uint8_t frame_id)
      : CLDFEventTriggeredFrame(name, nullptr, frame_id) {}
  // Links to the table through SetCollisionResolvingTable; a null table leaves none.
  CLDFEventTriggeredFrame(const std::string& name, CLDFScheduleTable* collision_resolving_table, uint8_t frame_id);
  // Frames are added one by one through AddFrame: nulls are skipped and repeats listed once.
  CLDFEventTriggeredFrame(const std::string& name, CLDFScheduleTable* collision_resolving_table, uint8_t frame_id,
                          const std::vector<CLDFUnconditionalFrame*>& frames);
  ~CLDFEventTriggeredFrame() override;

  uint8_t GetFrameId() const { return frame_id_; }
  CLDFScheduleTable* GetCollisionResolvingTable() const { return collision_resolving_table_; }
  // Returns CLDFRelink's result; null unlinks from the current table.
  bool SetCollisionResolvingTable(CLDFScheduleTable* table);
  const std::vector<CLDFUnconditionalFrame*>& GetFrames() const { return frames_; }
  bool AddFrame(CLDFUnconditionalFrame* frame);
  bool RemoveFrame(CLDFUnconditionalFrame* frame);

 private:
  friend class CLDFUnconditionalFrame;
  // The frame's side of the link is gone: its listing goes too.
  void ForgetFrame(CLDFUnconditionalFrame* frame);

  // Mirrored in the table's event_triggered_frames_ set.
  CLDFScheduleTable* collision_resolving_table_ = nullptr;
  uint8_t frame_id_;
  // Each frame appears at most once, since frames are only listed through AddFrame.
  std::vector<CLDFUnconditionalFrame*> frames_;
  // Values never exceed 1.
  std::unordered_map<CLDFUnconditionalFrame*, size_t> counts_;
};

class CLDFDiagnosticFrame : public CLDFFrame {
 public:
  CLDFDiagnosticFrame(const std::string& name, uint8_t frame_id)
      : CLDFFrame(name, kLDFFrameDiagnostic), frame_id_(frame_id) {}
  ~CLDFDiagnosticFrame() override;

  uint8_t GetFrameId() const { return frame_id_; }
  const std::vector<std::pair<CLDFDiagnosticSignal*, uint16_t>>& GetSignals() const { return signals_; }
  bool AddSignal(CLDFDiagnosticSignal* signal, uint16_t bit_offset);
  bool RemoveSignal(CLDFDiagnosticSignal* signal);
  // Whole bytes that hold the highest bit any signal occupies (bit positions in 32 bits).
  uint16_t CalculateLength() const;
  // Only the name is tested, for the prefix "MasterReq"; the frame id plays no part.
  bool IsMasterReq() const;
  // Likewise, for the prefix "SlaveResp".
  bool IsSlaveResp() const;

 private:
  uint8_t frame_id_;
  // Same layout and duplicate rule as the unconditional frame's signals.
  std::vector<std::pair<CLDFDiagnosticSignal*, uint16_t>> signals_;
};

// Owns its commands; RemoveCommand hands a command back to the caller.
class CLDFScheduleTable : public CLDFItem {
 public:
  explicit CLDFScheduleTable(const std::string& name) : name_(name) {}
  // Takes the commands over; when memory runs out on the way, it takes none (the caller keeps them).
  CLDFScheduleTable(const std::string& name, const std::vector<CLDFScheduleTableCommand*>& commands);
  virtual ~CLDFScheduleTable();

  const std::string& GetName() const { return name_; }
  const CLDFOrderedSet<CLDFScheduleTableCommand*>& GetCommands() const { return commands_; }
  // A command of another table moves here.
  bool AddCommand(CLDFScheduleTableCommand* command);
  // The command leaves the table without being deleted and belongs to the caller again; true for
  // any non-null command.
  bool RemoveCommand(CLDFScheduleTableCommand* command);
  bool HasCommand(CLDFScheduleTableCommand* command) const { return commands_.Contains(command); }
  const CLDFOrderedSet<CLDFEventTriggeredFrame*>& GetEventTriggeredFrames() const { return event_triggered_frames_; }

 private:
  friend class CLDFEventTriggeredFrame;
  friend class CLDFScheduleTableCommand;
  const std::string name_;
  // Owned: the destructor deletes each command still here.
  CLDFOrderedSet<CLDFScheduleTableCommand*> commands_;
  // Event-triggered frames that use this table for collision resolving; the destructor resets them
  // to none.
  CLDFOrderedSet<CLDFEventTriggeredFrame*> event_triggered_frames_;
};

// Kind values for CLDFScheduleTableCommand::GetKind: 0 for a frame command, 1 to 10 for the
// special commands.
inline constexpr int32_t kLDFCommandFrame = 0;
inline constexpr int32_t kLDFCommandAssignNAD21 = 1;
inline constexpr int32_t kLDFCommandAssignNAD20 = 2;
inline constexpr int32_t kLDFCommandConditionalChangeNAD = 3;
inline constexpr int32_t kLDFCommandDataDump = 4;
inline constexpr int32_t kLDFCommandSaveConfiguration = 5;
inline constexpr int32_t kLDFCommandAssignFrameIdRange = 6;
inline constexpr int32_t kLDFCommandFreeFormat = 7;
inline constexpr int32_t kLDFCommandAssignFrameId = 8;
inline constexpr int32_t kLDFCommandUnassignFrameId = 9;
inline constexpr int32_t kLDFCommandPowerPulse = 10;

// Base of schedule table entries: a delay, a kind and the table that holds and owns it.
class CLDFScheduleTableCommand {
 public:
  virtual ~CLDFScheduleTableCommand();
  // Not copyable, because tables, frames, nodes and signals refer to each command by its address.
  CLDFScheduleTableCommand(const CLDFScheduleTableCommand&) = delete;
  CLDFScheduleTableCommand& operator=(const CLDFScheduleTableCommand&) = delete;

  virtual const std::string& GetName() const = 0;

  double GetDelay() const { return delay_; }
  int32_t GetKind() const { return kind_; }
  CLDFScheduleTable* GetScheduleTable() const { return schedule_table_; }
  // Goes through CLDFRelink together with the table's commands_ set; null leaves the command in no
  // table.
  bool SetScheduleTable(CLDFScheduleTable* table);

 protected:
  CLDFScheduleTableCommand(double delay, int32_t kind) : delay_(delay), kind_(kind) {}

 private:
  double delay_;
  const int32_t kind_;
  // Mirrored in the table's commands_ set.
  CLDFScheduleTable* schedule_table_ = nullptr;
};

class CLDFScheduleTableFrameCommand : public CLDFScheduleTableCommand {
 public:
  CLDFScheduleTableFrameCommand(double delay, CLDFFrame* frame);
  ~CLDFScheduleTableFrameCommand() override;

  // The frame's name, or "?NO_FRAME?" without a frame.
  const std::string& GetName() const override;
  CLDFFrame* GetFrame() const { return frame_; }
  bool SetFrame(CLDFFrame* frame);
  const std::vector<std::pair<CLDFSignal*, std::unique_ptr<CLDFSignalInitializer>>>& GetSignalInitializers() const {
    return initializers_;
  }
  // Takes ownership of the initializer in every case; false (and the initializer deleted) when the
  // signal is null or its own initial value is of another kind.
  bool SetSignalInitializer(CLDFSignal* signal, CLDFSignalInitializer* initializer);
  bool RemoveSignalInitializer(CLDFSignal* signal);
  // Without an override: the signal's own initial value holder when fall_back is true, else null.
  CLDFSignalInitializer* GetSignalInitializer(CLDFSignal* signal, bool fall_back) const;

 private:
  CLDFFrame* frame_ = nullptr;
  // Overrides in the order they were last set; each entry owns its initializer.
  std::vector<std::pair<CLDFSignal*, std::unique_ptr<CLDFSignalInitializer>>> initializers_;
  // The overridden signals, each linked to its signal's frame_commands_; kept in step with
  // initializers_.
  CLDFOrderedSet<CLDFSignal*> overridden_;
};

class CLDFScheduleTableSpecialCommand : public CLDFScheduleTableCommand {
 public:
  ~CLDFScheduleTableSpecialCommand() override;

  const std::string& GetName() const override { return name_; }
  // Clears a target that is this node or frame, then drops the reference both ways.
  virtual bool DetachNode(CLDFSlaveNode* node);
  virtual bool DetachFrame(CLDFFrame* frame);

  const CLDFOrderedSet<CLDFSlaveNode*>& GetReferencedNodes() const { return nodes_; }
  const CLDFOrderedSet<CLDFFrame*>& GetReferencedFrames() const { return frames_; }
  // Adds the reference both ways; true for any non-null argument, referenced before or not.
  bool AddNode(CLDFSlaveNode* node);
  bool AddFrame(CLDFFrame* frame);

 protected:
  CLDFScheduleTableSpecialCommand(double delay, int32_t kind, const std::string& name)
      : CLDFScheduleTableCommand(delay, kind), name_(name) {}

 private:
  const std::string name_;
  // Nodes referenced by the command, mirrored in each node's special_commands_.
  CLDFOrderedSet<CLDFSlaveNode*> nodes_;
  // Frames referenced by the command, mirrored in each frame's special_commands_.
  CLDFOrderedSet<CLDFFrame*> frames_;
};

// Shared by the commands that address one slave node; deleting the node clears the target.
class CLDFScheduleTableNodeCommand : public CLDFScheduleTableSpecialCommand {
 public:
  ~CLDFScheduleTableNodeCommand() override;
  CLDFSlaveNode* GetTargetNode() const { return target_node_; }
  bool DetachNode(CLDFSlaveNode* node) override;

 protected:
  CLDFScheduleTableNodeCommand(double delay, int32_t kind, const std::string& name, CLDFSlaveNode* node);

 private:
  // Also held among the referenced nodes; cleared when DetachNode is given this node.
  CLDFSlaveNode* target_node_ = nullptr;
};

// The AssignNAD form that names a slave node; its GetName text equals the other form's, so only
// GetKind tells them apart.
class CLDFScheduleTableSpecialCommand_AssignNAD21 : public CLDFScheduleTableNodeCommand {
 public:
  CLDFScheduleTableSpecialCommand_AssignNAD21(double delay, CLDFSlaveNode* node)
      : CLDFScheduleTableNodeCommand(delay, kLDFCommandAssignNAD21, "AssignNAD", node) {}
};

// The AssignNAD form given as raw NAD and ids, with no node reference.
class CLDFScheduleTableSpecialCommand_AssignNAD20 : public CLDFScheduleTableSpecialCommand {
 public:
  CLDFScheduleTableSpecialCommand_AssignNAD20(double delay, uint8_t nad, uint8_t new_nad, uint16_t supplier_id,
                                              uint16_t function_id)
      : CLDFScheduleTableSpecialCommand(delay, kLDFCommandAssignNAD20, "AssignNAD"),
        nad_(nad),
        new_nad_(new_nad),
        supplier_id_(supplier_id),
        function_id_(function_id) {}
  uint8_t GetNAD() const { return nad_; }
  uint8_t GetNewNAD() const { return new_nad_; }
  uint16_t GetSupplierId() const { return supplier_id_; }
  uint16_t GetFunctionId() const { return function_id_; }

 private:
  uint8_t nad_;
  uint8_t new_nad_;
  uint16_t supplier_id_;
  uint16_t function_id_;
};

// Stores the NAD values and matching parameters only; no node or frame is referenced.
class CLDFScheduleTableSpecialCommand_ConditionalChangeNAD : public CLDFScheduleTableSpecialCommand {
 public:
  // The new NAD comes last here although it is stored second.
  CLDFScheduleTableSpecialCommand_ConditionalChangeNAD(double delay, uint8_t nad, uint8_t id, uint8_t byte,
                                                       uint8_t mask, uint8_t invert, uint8_t new_nad)
      : CLDFScheduleTableSpecialCommand(delay, kLDFCommandConditionalChangeNAD, "ConditionalChangeNAD"),
        nad_(nad),
        new_nad_(new_nad),
        id_(id),
        byte_(byte),
        mask_(mask),
        invert_(invert) {}
  uint8_t GetNAD() const { return nad_; }
  uint8_t GetNewNAD() const { return new_nad_; }
  uint8_t GetId() const { return id_; }
  uint8_t GetByte() const { return byte_; }
  uint8_t GetMask() const { return mask_; }
  uint8_t GetInvert() const { return invert_; }

 private:
  uint8_t nad_;
  uint8_t new_nad_;
  uint8_t id_;
  uint8_t byte_;
  uint8_t mask_;
  uint8_t invert_;
};

class CLDFScheduleTableSpecialCommand_DataDump : public CLDFScheduleTableNodeCommand {
 public:
  CLDFScheduleTableSpecialCommand_DataDump(double delay, CLDFSlaveNode* node)
      : CLDFScheduleTableNodeCommand(delay, kLDFCommandDataDump, "DataDump", node) {}
  // Takes the first min(count, 5) bytes; the rest are 0.
  CLDFScheduleTableSpecialCommand_DataDump(double delay, CLDFSlaveNode* node, const uint8_t* data, size_t count);
  const std::array<uint8_t, 5>& GetData() const { return data_; }
  // An index past the fifth byte is ignored.
  void SetData(size_t index, uint8_t value) {
    if (index < data_.size()) data_[index] = value;
  }

 private:
  std::array<uint8_t, 5> data_{};
};

class CLDFScheduleTableSpecialCommand_SaveConfiguration : public CLDFScheduleTableNodeCommand {
 public:
  CLDFScheduleTableSpecialCommand_SaveConfiguration(double delay, CLDFSlaveNode* node)
      : CLDFScheduleTableNodeCommand(delay, kLDFCommandSaveConfiguration, "SaveConfiguration", node) {}
};

class CLDFScheduleTableSpecialCommand_AssignFrameIdRange : public CLDFScheduleTableNodeCommand {
 public:
  // Starts with no PIDs; AddPID appends them later.
  CLDFScheduleTableSpecialCommand_AssignFrameIdRange(double delay, CLDFSlaveNode* node, uint16_t start_index)
      : CLDFScheduleTableNodeCommand(delay, kLDFCommandAssignFrameIdRange, "AssignFrameIdRange", node),
        start_index_(start_index) {}
  CLDFScheduleTableSpecialCommand_AssignFrameIdRange(double delay, CLDFSlaveNode* node, uint16_t start_index,
                                                     const std::vector<uint8_t>& pids)
      : CLDFScheduleTableNodeCommand(delay, kLDFCommandAssignFrameIdRange, "AssignFrameIdRange", node),
        start_index_(start_index),
        pids_(pids) {}
  uint16_t GetStartIndex() const { return start_index_; }
  // Empty when the command gives none.
  const std::vector<uint8_t>& GetPIDs() const { return pids_; }
  // Appends without any limit on the count.
  void AddPID(uint8_t pid) { pids_.push_back(pid); }

 private:
  uint16_t start_index_;
  std::vector<uint8_t> pids_;
};

class CLDFScheduleTableSpecialCommand_FreeFormat : public CLDFScheduleTableSpecialCommand {
 public:
  explicit CLDFScheduleTableSpecialCommand_FreeFormat(double delay)
      : CLDFScheduleTableSpecialCommand(delay, kLDFCommandFreeFormat, "FreeFormat") {}
  // Takes the first min(count, 8) bytes; the rest are 0.
  CLDFScheduleTableSpecialCommand_FreeFormat(double delay, const uint8_t* data, size_t count);
  const std::array<uint8_t, 8>& GetData() const { return data_; }
  // An index past the eighth byte is ignored.
  void SetData(size_t index, uint8_t value) {
    if (index < data_.size()) data_[index] = value;
  }

 private:
  std::array<uint8_t, 8> data_{};
};

// AssignFrameId and UnassignFrameId: a target node and a frame; deleting either clears it.
class CLDFScheduleTableFrameIdCommand : public CLDFScheduleTableNodeCommand {
 public:
  ~CLDFScheduleTableFrameIdCommand() override;
  CLDFFrame* GetFrame() const { return frame_; }
  bool DetachFrame(CLDFFrame* frame) override;

 protected:
  CLDFScheduleTableFrameIdCommand(double delay, int32_t kind, const std::string& name, CLDFSlaveNode* node,
                                  CLDFFrame* frame);

 private:
  // Also held among the referenced frames; cleared when DetachFrame is given this frame, including
  // from the frame's own destructor.
  CLDFFrame* frame_ = nullptr;
};

class CLDFScheduleTableSpecialCommand_AssignFrameId : public CLDFScheduleTableFrameIdCommand {
 public:
  CLDFScheduleTableSpecialCommand_AssignFrameId(double delay, CLDFSlaveNode* node, CLDFFrame* frame)
      : CLDFScheduleTableFrameIdCommand(delay, kLDFCommandAssignFrameId, "AssignFrameId", node, frame) {}
};

class CLDFScheduleTableSpecialCommand_UnassignFrameId : public CLDFScheduleTableFrameIdCommand {
 public:
  CLDFScheduleTableSpecialCommand_UnassignFrameId(double delay, CLDFSlaveNode* node, CLDFFrame* frame)
      : CLDFScheduleTableFrameIdCommand(delay, kLDFCommandUnassignFrameId, "UnassignFrameId", node, frame) {}
};

// Values for GetDurationKind.
inline constexpr int32_t kLDFPowerPulseExplicit = 0;
inline constexpr int32_t kLDFPowerPulseTransDefault = 1;
// Values for GetWaitType; they reuse the numbers of the duration kinds but belong to another
// field.
inline constexpr int32_t kLDFPowerPulseNoWait = 0;
inline constexpr int32_t kLDFPowerPulseWaitOff = 1;
inline constexpr int32_t kLDFPowerPulseWaitOn = 2;

// The one special command that is no LIN request: a power pulse of the transport.
class CLDFScheduleTableSpecialCommand_PowerPulse : public CLDFScheduleTableSpecialCommand {
 public:
  // References no node or frame; it only stores the duration and wait settings.
  CLDFScheduleTableSpecialCommand_PowerPulse(double delay, int32_t duration_kind, double duration,
                                             int32_t wait_type)
      : CLDFScheduleTableSpecialCommand(delay, kLDFCommandPowerPulse, "PowerPulse"),
        duration_kind_(duration_kind),
        duration_(duration),
        wait_type_(wait_type) {}
  int32_t GetDurationKind() const { return duration_kind_; }
  double GetDuration() const { return duration_; }
  int32_t GetWaitType() const { return wait_type_; }

 private:
  int32_t duration_kind_;
  double duration_;
  int32_t wait_type_;
};
