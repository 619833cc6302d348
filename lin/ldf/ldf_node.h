// The node side of the LDF model: master and slave nodes, composite and logical nodes with their
// configurations, and the node attributes with their configurable-frame entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lin/ldf/ldf_item.h"

// Values GetKind returns for nodes; each concrete node class passes its own to the base
// constructor.
inline constexpr int32_t kLDFNodeMaster = 0;
inline constexpr int32_t kLDFNodeSingleSlave = 1;
inline constexpr int32_t kLDFNodeCompositeSlave = 2;
inline constexpr int32_t kLDFNodeLogicalSlave = 3;

// Values GetKind returns for attributes. The LIN1x, LIN20 and LIN21 classes pass their own, while
// CLDFNodeAttributesLIN2x takes its kind from the caller.
inline constexpr int32_t kLDFNodeAttributesLIN1x = 0;
inline constexpr int32_t kLDFNodeAttributesLIN2x = 1;
inline constexpr int32_t kLDFNodeAttributesLIN20 = 2;
inline constexpr int32_t kLDFNodeAttributesLIN21 = 3;

// Default of both NAD fields in the attributes.
inline constexpr uint8_t kLDFNadNotGiven = 0xFF;

class CLDFNode : public CLDFItem {
 public:
  // Virtual, so deleting through a base pointer runs the derived teardown; this teardown empties
  // both signal sets and tells each signal.
  virtual ~CLDFNode();

  const std::string& GetName() const { return name_; }
  int32_t GetKind() const { return kind_; }
  const CLDFOrderedSet<CLDFStandardSignal*>& GetPublishedSignals() const { return published_signals_; }
  const CLDFOrderedSet<CLDFStandardSignal*>& GetSubscribedSignals() const { return subscribed_signals_; }

  // A signal has one publisher: adding it here takes it from its former publisher.
  bool AddPublishedSignal(CLDFStandardSignal* signal);
  bool RemovePublishedSignal(CLDFStandardSignal* signal);
  // A repeat adds nothing and still returns true; null returns false.
  bool AddSubscribedSignal(CLDFStandardSignal* signal);
  bool RemoveSubscribedSignal(CLDFStandardSignal* signal);

 protected:
  // Protected, so only the concrete node classes create nodes, each fixing its kind.
  CLDFNode(const std::string& name, int32_t kind) : name_(name), kind_(kind) {}

 private:
  // Friend, giving the signal class access to these sets.
  friend class CLDFStandardSignal;
  const std::string name_;
  const int32_t kind_;
  // Each signal is held at most once, in insertion order.
  CLDFOrderedSet<CLDFStandardSignal*> published_signals_;
  CLDFOrderedSet<CLDFStandardSignal*> subscribed_signals_;
};

class CLDFMasterNode : public CLDFNode {
 public:
  // Time base and jitter are stored as given, without checks.
  CLDFMasterNode(const std::string& name, double time_base, double jitter)
      : CLDFNode(name, kLDFNodeMaster), time_base_(time_base), jitter_(jitter) {}
  ~CLDFMasterNode() override = default;

  double GetTimeBase() const { return time_base_; }
  double GetJitter() const { return jitter_; }

 private:
  double time_base_;
  double jitter_;
};

// Holds at most one attributes object and mirrors it with the attributes' own node pointer.
class CLDFSlaveNode : public CLDFNode {
 public:
  ~CLDFSlaveNode() override;

  CLDFNodeAttributes* GetNodeAttributes() const { return node_attributes_; }
  // Attaching attributes that belong to another node takes them from that node.
  bool SetNodeAttributes(CLDFNodeAttributes* attributes);
  // The special schedule commands that name this node; the commands keep it.
  const CLDFOrderedSet<CLDFScheduleTableSpecialCommand*>& GetSpecialCommands() const { return special_commands_; }

 protected:
  // Attributes passed here are attached through the two-sided SetNodeAttributes.
  CLDFSlaveNode(const std::string& name, int32_t kind, CLDFNodeAttributes* attributes);

 private:
  // Friend, giving the command class access to special_commands_.
  friend class CLDFScheduleTableSpecialCommand;
  // Not owned; null while no attributes are attached.
  CLDFNodeAttributes* node_attributes_ = nullptr;
  CLDFOrderedSet<CLDFScheduleTableSpecialCommand*> special_commands_;
};

// Common base of single and composite slaves; the container indexes exactly these.
class CLDFPhysicalSlaveNode : public CLDFSlaveNode {
 public:
  ~CLDFPhysicalSlaveNode() override = default;

 protected:
  using CLDFSlaveNode::CLDFSlaveNode;
};

class CLDFSingleSlaveNode : public CLDFPhysicalSlaveNode {
 public:
  CLDFSingleSlaveNode(const std::string& name, CLDFNodeAttributes* attributes)
      : CLDFPhysicalSlaveNode(name, kLDFNodeSingleSlave, attributes) {}
  ~CLDFSingleSlaveNode() override = default;
};

using CLDFLogicalAssignment = std::pair<CLDFLogicalSlaveNode*, CLDFNodeConfiguration*>;
using CLDFCompositeAssignment = std::pair<CLDFCompositeSlaveNode*, CLDFNodeConfiguration*>;

// A slave that holds node configurations and, under each, logical nodes recorded as (logical,
// configuration) pairs mirrored on the logical node.
class CLDFCompositeSlaveNode : public CLDFPhysicalSlaveNode {
 public:
  CLDFCompositeSlaveNode(const std::string& name, CLDFNodeAttributes* attributes)
      : CLDFPhysicalSlaveNode(name, kLDFNodeCompositeSlave, attributes) {}
  ~CLDFCompositeSlaveNode() override;

  const CLDFOrderedSet<CLDFLogicalAssignment, CLDFPointerPairHash>& GetLogicalAssignments() const {
    return logical_assignments_;
  }
  const CLDFOrderedSet<CLDFNodeConfiguration*>& GetConfigurations() const { return configurations_; }

  // Two-sided and repeat-safe; null returns false.
  bool AddConfiguration(CLDFNodeConfiguration* configuration);
  // Also drops every logical assignment made under the configuration.
  bool RemoveConfiguration(CLDFNodeConfiguration* configuration);
  // Also adds the configuration when it is absent; a failing add leaves both as they were.
  bool AddLogicalNode(CLDFLogicalSlaveNode* logical, CLDFNodeConfiguration* configuration);
  // Leaves the configuration linked even when its last logical node goes.
  bool RemoveLogicalNode(CLDFLogicalSlaveNode* logical, CLDFNodeConfiguration* configuration);
  // Clears out, then adds every logical node assigned under the configuration.
  void GetLogicalNodes(CLDFNodeConfiguration* configuration, CLDFOrderedSet<CLDFLogicalSlaveNode*>& out) const;

 private:
  // Friend, so the logical node's pairs can be erased directly during teardown and removal.
  friend class CLDFLogicalSlaveNode;
  // Each pair's configuration is also in configurations_.
  CLDFOrderedSet<CLDFLogicalAssignment, CLDFPointerPairHash> logical_assignments_;
  CLDFOrderedSet<CLDFNodeConfiguration*> configurations_;
};

// A slave placed inside composite nodes; it keeps no configurations of its own, only the mirror of
// the composites' pairs.
class CLDFLogicalSlaveNode : public CLDFSlaveNode {
 public:
  CLDFLogicalSlaveNode(const std::string& name, CLDFNodeAttributes* attributes)
      : CLDFSlaveNode(name, kLDFNodeLogicalSlave, attributes) {}
  ~CLDFLogicalSlaveNode() override;

  const CLDFOrderedSet<CLDFCompositeAssignment, CLDFPointerPairHash>& GetCompositeAssignments() const {
    return composite_assignments_;
  }

 private:
  // Friend, so the composite can edit composite_assignments_ without any call back.
  friend class CLDFCompositeSlaveNode;
  // Pairs of (composite, configuration), each the mirror of an entry in that composite's
  // logical_assignments_.
  CLDFOrderedSet<CLDFCompositeAssignment, CLDFPointerPairHash> composite_assignments_;
};

// A named configuration shared by composite nodes, with the membership held on both sides.
class CLDFNodeConfiguration : public CLDFItem {
 public:
  explicit CLDFNodeConfiguration(const std::string& name) : name_(name) {}
  // Links every node in the set; if one link throws, the links already made are undone before the
  // exception leaves.
  CLDFNodeConfiguration(const std::string& name, const CLDFOrderedSet<CLDFCompositeSlaveNode*>& composite_nodes);
  virtual ~CLDFNodeConfiguration();

  const std::string& GetName() const { return name_; }
  const CLDFOrderedSet<CLDFCompositeSlaveNode*>& GetCompositeNodes() const { return composite_nodes_; }
  bool AddCompositeNode(CLDFCompositeSlaveNode* node);
  bool RemoveCompositeNode(CLDFCompositeSlaveNode* node);

 private:
  // Drops the association with every composite node.
  void DetachCompositeNodes();

  const std::string name_;
  CLDFOrderedSet<CLDFCompositeSlaveNode*> composite_nodes_;
};

// Base of the node attributes: the node they describe, the protocol version and the two NADs.
class CLDFNodeAttributes : public CLDFItem {
 public:
  virtual ~CLDFNodeAttributes();

  int32_t GetKind() const { return kind_; }
  CLDFSlaveNode* GetNode() const { return node_; }
  // Two-sided: a node holding other attributes loses them, and these attributes leave their former
  // node.
  bool SetNode(CLDFSlaveNode* node);
  const CLDFVersion& GetLINProtocol() const { return lin_protocol_; }
  // Stored as given; the version need not parse.
  void SetLINProtocol(const CLDFVersion& version) { lin_protocol_ = version; }
  uint8_t GetConfiguredNAD() const { return configured_nad_; }
  void SetConfiguredNAD(uint8_t nad) { configured_nad_ = nad; }
  // 0xFF: not given.
  uint8_t GetInitialNAD() const { return initial_nad_; }
  void SetInitialNAD(uint8_t nad) { initial_nad_ = nad; }

 protected:
  // The version is built from text through Assign, which parses it, whereas a default CLDFVersion
  // holds the same text without parsing it.
  explicit CLDFNodeAttributes(int32_t kind) : kind_(kind), lin_protocol_("0.0") {}
  // Attaches the node through SetNode; null leaves the attributes unattached.
  CLDFNodeAttributes(int32_t kind, CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t configured_nad,
                     uint8_t initial_nad);

 private:
  const int32_t kind_;
  // Not owned; null while unattached.
  CLDFSlaveNode* node_ = nullptr;
  CLDFVersion lin_protocol_;
  uint8_t configured_nad_ = kLDFNadNotGiven;
  uint8_t initial_nad_ = kLDFNadNotGiven;
};

class CLDFNodeAttributesLIN1x : public CLDFNodeAttributes {
 public:
  CLDFNodeAttributesLIN1x() : CLDFNodeAttributes(kLDFNodeAttributesLIN1x) {}
  // Uses the one NAD for both the configured and the initial value.
  CLDFNodeAttributesLIN1x(CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t nad)
      : CLDFNodeAttributes(kLDFNodeAttributesLIN1x, node, lin_protocol, nad, nad) {}
  CLDFNodeAttributesLIN1x(CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t configured_nad,
                          uint8_t initial_nad)
      : CLDFNodeAttributes(kLDFNodeAttributesLIN1x, node, lin_protocol, configured_nad, initial_nad) {}
  ~CLDFNodeAttributesLIN1x() override = default;
};

// LIN 2.x attributes: product ID, a response-error signal, fault-state signals and diagnostic
// timings. The configurable frames live in the LIN20 and LIN21 subclasses.
class CLDFNodeAttributesLIN2x : public CLDFNodeAttributes {
 public:
  explicit CLDFNodeAttributesLIN2x(int32_t kind) : CLDFNodeAttributes(kind) {}
  // Delegates with the one NAD used as both the configured and the initial NAD.
  CLDFNodeAttributesLIN2x(int32_t kind, CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t nad,
                          const CLDFProductId& product_id, CLDFSignal* response_error)
      : CLDFNodeAttributesLIN2x(kind, node, lin_protocol, nad, nad, product_id, response_error) {}
  CLDFNodeAttributesLIN2x(int32_t kind, CLDFSlaveNode* node, const CLDFVersion& lin_protocol,
                          uint8_t configured_nad, uint8_t initial_nad, const CLDFProductId& product_id,
                          CLDFSignal* response_error);
  ~CLDFNodeAttributesLIN2x() override;

  // Virtual, so callers holding this class can remove a frame from either subclass's list.
  virtual bool RemoveConfigurableFrame(CLDFFrame* frame);

  const CLDFProductId& GetProductId() const { return product_id_; }
  void SetProductId(const CLDFProductId& product_id) { product_id_ = product_id; }
  CLDFSignal* GetResponseErrorSignal() const { return response_error_; }
  // Moves this object between the signals' response-error user sets; null detaches.
  bool SetResponseErrorSignal(CLDFSignal* signal);
  const CLDFOrderedSet<CLDFSignal*>& GetFaultStateSignals() const { return fault_state_signals_; }
  // Two-sided with the signal's fault-state users; a repeat changes nothing.
  bool AddFaultStateSignal(CLDFSignal* signal);
  bool RemoveFaultStateSignal(CLDFSignal* signal);
  bool HasFaultStateSignal(CLDFSignal* signal) const {
    return signal != nullptr && fault_state_signals_.Contains(signal);
  }
  // Stores all four at once, without checks.
  void SetDiagnosticTimings(double p2_min, double st_min, double n_as_timeout, double n_cr_timeout) {
    p2_min_ = p2_min;
    st_min_ = st_min;
    n_as_timeout_ = n_as_timeout;
    n_cr_timeout_ = n_cr_timeout;
  }
  double GetP2Min() const { return p2_min_; }
  double GetSTMin() const { return st_min_; }
  double GetNAsTimeout() const { return n_as_timeout_; }
  double GetNCrTimeout() const { return n_cr_timeout_; }

 protected:
  // Inserts this object into, or erases it from, a frame's set of configurable-in attributes.
  static void LinkFrame(CLDFFrame* frame, CLDFNodeAttributesLIN2x* attributes);
  static void UnlinkFrame(CLDFFrame* frame, CLDFNodeAttributesLIN2x* attributes);

 private:
  CLDFProductId product_id_;
  // Not owned; null when no signal is set.
  CLDFSignal* response_error_ = nullptr;
  CLDFOrderedSet<CLDFSignal*> fault_state_signals_;
  // Defaults kept until SetDiagnosticTimings replaces them.
  double p2_min_ = 50.0;
  double st_min_ = 0.0;
  double n_as_timeout_ = 1000.0;
  double n_cr_timeout_ = 1000.0;
};

// Values of GetForm, telling which configurable-frame subclass an entry is.
inline constexpr int32_t kLDFConfigurableFrameLIN20 = 0;
inline constexpr int32_t kLDFConfigurableFrameLIN21 = 1;

class CLDFNodeAttributesLIN20;
class CLDFNodeAttributesLIN21;

// One entry in an attributes object's configurable-frame list; it does not own the frame it names.
class CLDFConfigurableFrame {
 public:
  virtual ~CLDFConfigurableFrame() = default;
  int32_t GetForm() const { return form_; }
  CLDFFrame* GetFrame() const { return frame_; }

 protected:
  CLDFConfigurableFrame(int32_t form, CLDFFrame* frame) : form_(form), frame_(frame) {}

 private:
  friend class CLDFNodeAttributesLIN20;
  friend class CLDFNodeAttributesLIN21;
  const int32_t form_;
  CLDFFrame* frame_;
};

class CLDFConfigurableFrameLIN20 : public CLDFConfigurableFrame {
 public:
  CLDFConfigurableFrameLIN20(CLDFFrame* frame, uint16_t message_id)
      : CLDFConfigurableFrame(kLDFConfigurableFrameLIN20, frame), message_id_(message_id) {}
  uint16_t GetMessageId() const { return message_id_; }
  // Set by AddConfigurableFrame before the entry is listed.
  CLDFNodeAttributesLIN20* GetOwner() const { return owner_; }

 private:
  friend class CLDFNodeAttributesLIN20;
  uint16_t message_id_;
  CLDFNodeAttributesLIN20* owner_ = nullptr;
};

class CLDFConfigurableFrameLIN21 : public CLDFConfigurableFrame {
 public:
  explicit CLDFConfigurableFrameLIN21(CLDFFrame* frame) : CLDFConfigurableFrame(kLDFConfigurableFrameLIN21, frame) {}
  CLDFNodeAttributesLIN21* GetOwner() const { return owner_; }

 private:
  friend class CLDFNodeAttributesLIN21;
  CLDFNodeAttributesLIN21* owner_ = nullptr;
};

// LIN 2.0 attributes whose configurable frames carry message IDs.
class CLDFNodeAttributesLIN20 : public CLDFNodeAttributesLIN2x {
 public:
  CLDFNodeAttributesLIN20() : CLDFNodeAttributesLIN2x(kLDFNodeAttributesLIN20) {}
  CLDFNodeAttributesLIN20(CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t nad,
                          const CLDFProductId& product_id, CLDFSignal* response_error)
      : CLDFNodeAttributesLIN2x(kLDFNodeAttributesLIN20, node, lin_protocol, nad, product_id, response_error) {}
  CLDFNodeAttributesLIN20(CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t configured_nad,
                          uint8_t initial_nad, const CLDFProductId& product_id, CLDFSignal* response_error)
      : CLDFNodeAttributesLIN2x(kLDFNodeAttributesLIN20, node, lin_protocol, configured_nad, initial_nad,
                                product_id, response_error) {}
  ~CLDFNodeAttributesLIN20() override;

  // One frame may be listed under several message IDs.
  bool AddConfigurableFrame(CLDFFrame* frame, uint16_t message_id);
  // Removes the frame under every message ID.
  bool RemoveConfigurableFrame(CLDFFrame* frame) override;
  // Entries in the order they were added.
  const std::vector<std::unique_ptr<CLDFConfigurableFrameLIN20>>& GetConfigurableFrames() const {
    return configurable_frames_;
  }

 private:
  // Owns its entries; listed_ keeps a (frame, ID) pair from being entered twice.
  std::vector<std::unique_ptr<CLDFConfigurableFrameLIN20>> configurable_frames_;
  // (frame, message ID) pairs listed, so adding stays constant-time.
  CLDFOrderedSet<std::pair<CLDFFrame*, uint16_t>, CLDFPointerPairHash> listed_;
};

// LIN 2.1 attributes whose configurable frames carry no ID, so each frame is listed at most once.
class CLDFNodeAttributesLIN21 : public CLDFNodeAttributesLIN2x {
 public:
  CLDFNodeAttributesLIN21() : CLDFNodeAttributesLIN2x(kLDFNodeAttributesLIN21) {}
  CLDFNodeAttributesLIN21(CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t nad,
                          const CLDFProductId& product_id, CLDFSignal* response_error)
      : CLDFNodeAttributesLIN2x(kLDFNodeAttributesLIN21, node, lin_protocol, nad, product_id, response_error) {}
  CLDFNodeAttributesLIN21(CLDFSlaveNode* node, const CLDFVersion& lin_protocol, uint8_t configured_nad,
                          uint8_t initial_nad, const CLDFProductId& product_id, CLDFSignal* response_error)
      : CLDFNodeAttributesLIN2x(kLDFNodeAttributesLIN21, node, lin_protocol, configured_nad, initial_nad,
                                product_id, response_error) {}
  ~CLDFNodeAttributesLIN21() override;

  // A repeat returns true without a second entry; null returns false.
  bool AddConfigurableFrame(CLDFFrame* frame);
  bool RemoveConfigurableFrame(CLDFFrame* frame) override;
  const std::vector<std::unique_ptr<CLDFConfigurableFrameLIN21>>& GetConfigurableFrames() const {
    return configurable_frames_;
  }

 private:
  std::vector<std::unique_ptr<CLDFConfigurableFrameLIN21>> configurable_frames_;
  // Frames already listed, kept beside the vector for constant-time repeat checks.
  CLDFOrderedSet<CLDFFrame*> listed_;
};
