/*
 * Implements the two-sided associations between nodes, composite and logical slaves, node
 * configurations and node attributes. An add or remove changes this side, then calls the
 * counterpart's matching operation; that side's call back finds the work already done and returns,
 * which ends the mutual calls. Destructors empty each set with TakeAll before walking it, so the
 * callbacks they set off find nothing left here. Composite-to-logical assignments are (node,
 * configuration) pairs held on both nodes, and every pair's configuration is also in the
 * composite's configuration set.
 */
#include "lin/ldf/ldf_node.h"

#include <algorithm>

#include "foundation/containers.h"
#include "lin/ldf/ldf_frame.h"
#include "lin/ldf/ldf_signal.h"

// ---- CLDFNode

// Each teardown takes a set out whole and walks it once; the other side's removal then finds
// nothing left here to call back for.
CLDFNode::~CLDFNode() {
  for (CLDFStandardSignal* signal : published_signals_.TakeAll()) signal->SetPublisher(nullptr);
  for (CLDFStandardSignal* signal : subscribed_signals_.TakeAll()) signal->RemoveSubscriber(this);
}

bool CLDFNode::AddPublishedSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  // The result is whatever the signal's SetPublisher returns; this node's set is not touched here.
  return signal->SetPublisher(this);
}

bool CLDFNode::RemovePublishedSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  // Erasing before the call means the signal's reciprocal removal finds nothing here; true is
  // returned even when this node did not publish the signal.
  if (published_signals_.Erase(signal)) signal->SetPublisher(nullptr);
  return true;
}

bool CLDFNode::AddSubscribedSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  // When the signal is already subscribed, InsertLinked skips AddSubscriber, which stops the
  // mutual calls. Its result is ignored, so a repeat still returns true, and a throwing
  // AddSubscriber takes the entry out again.
  subscribed_signals_.InsertLinked(signal, [&] { signal->AddSubscriber(this); });
  return true;
}

bool CLDFNode::RemoveSubscribedSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  if (subscribed_signals_.Erase(signal)) signal->RemoveSubscriber(this);
  return true;
}

// ---- CLDFSlaveNode

CLDFSlaveNode::CLDFSlaveNode(const std::string& name, int32_t kind, CLDFNodeAttributes* attributes)
    : CLDFNode(name, kind) {
  SetNodeAttributes(attributes);
}

CLDFSlaveNode::~CLDFSlaveNode() {
  // Detaches the attributes first, so they no longer point at this node once it is freed.
  SetNodeAttributes(nullptr);
  for (CLDFScheduleTableSpecialCommand* command : special_commands_.TakeAll()) command->DetachNode(this);
}

bool CLDFSlaveNode::SetNodeAttributes(CLDFNodeAttributes* attributes) {
  if (attributes == node_attributes_) return true;
  CLDFNodeAttributes* old = node_attributes_;
  // Clearing the field before telling the old attributes makes their reciprocal
  // SetNodeAttributes(nullptr) stop at the equality test. Example: node N takes attributes A from
  // node M. A.SetNode(N) clears A's pointer, and M clears its field and calls A.SetNode(nullptr),
  // which stops because A's pointer is already null.
  node_attributes_ = nullptr;
  if (old != nullptr) old->SetNode(nullptr);
  // Set before SetNode(this), so the attributes' call back finds the pointer equal and returns.
  node_attributes_ = attributes;
  if (attributes != nullptr) attributes->SetNode(this);
  return true;
}

// ---- CLDFCompositeSlaveNode

CLDFCompositeSlaveNode::~CLDFCompositeSlaveNode() {
  // The logical side's pairs are erased directly rather than through RemoveLogicalNode, since this
  // set has already been taken.
  for (const CLDFLogicalAssignment& assignment : logical_assignments_.TakeAll()) {
    assignment.first->composite_assignments_.Erase({this, assignment.second});
  }
  for (CLDFNodeConfiguration* configuration : configurations_.TakeAll()) configuration->RemoveCompositeNode(this);
}

bool CLDFCompositeSlaveNode::AddConfiguration(CLDFNodeConfiguration* configuration) {
  if (configuration == nullptr) return false;
  configurations_.InsertLinked(configuration, [&] { configuration->AddCompositeNode(this); });
  return true;
}

// Never allocates, so it can also undo a failed AddLogicalNode.
bool CLDFCompositeSlaveNode::RemoveConfiguration(CLDFNodeConfiguration* configuration) {
  if (configuration == nullptr) return false;
  // An absent configuration is a no-op that still returns true, which also ends the call back from
  // the configuration's side.
  if (!configurations_.Erase(configuration)) return true;
  // Removing the configuration must not leave pairs that name it on either node.
  logical_assignments_.EraseIf([&](const CLDFLogicalAssignment& assignment) {
    if (assignment.second != configuration) return false;
    assignment.first->composite_assignments_.Erase({this, configuration});
    return true;
  });
  // Called last, after this side's erase, so the configuration's call back into
  // RemoveConfiguration finds it absent and returns.
  configuration->RemoveCompositeNode(this);
  return true;
}

bool CLDFCompositeSlaveNode::AddLogicalNode(CLDFLogicalSlaveNode* logical, CLDFNodeConfiguration* configuration) {
  if (logical == nullptr || configuration == nullptr) return false;
  if (logical_assignments_.Contains({logical, configuration})) return true;
  // Records whether this call brought the configuration in, so a failure undoes only that and
  // leaves a configuration added earlier in place.
  const bool configuration_added = !configurations_.Contains(configuration);
  // The configuration joins first, which keeps every pair's configuration in this node's set;
  // RemoveConfiguration relies on that to find the pairs.
  AddConfiguration(configuration);
  try {
    logical_assignments_.InsertLinked({logical, configuration},
                                      [&] { logical->composite_assignments_.Insert({this, configuration}); });
  } catch (...) {
    // RemoveConfiguration never allocates, so this undo cannot throw over the exception being
    // rethrown.
    if (configuration_added) RemoveConfiguration(configuration);
    throw;
  }
  return true;
}

bool CLDFCompositeSlaveNode::RemoveLogicalNode(CLDFLogicalSlaveNode* logical, CLDFNodeConfiguration* configuration) {
  if (logical == nullptr || configuration == nullptr) return false;
  // Both erases run whether or not the pair existed, and the configuration stays linked to this
  // node.
  logical_assignments_.Erase({logical, configuration});
  logical->composite_assignments_.Erase({this, configuration});
  return true;
}

void CLDFCompositeSlaveNode::GetLogicalNodes(CLDFNodeConfiguration* configuration,
                                             CLDFOrderedSet<CLDFLogicalSlaveNode*>& out) const {
  // Pairs never hold null, so a null configuration yields an empty result.
  out.Clear();
  for (const CLDFLogicalAssignment& assignment : logical_assignments_) {
    if (assignment.second == configuration) out.Insert(assignment.first);
  }
}

// ---- CLDFLogicalSlaveNode

CLDFLogicalSlaveNode::~CLDFLogicalSlaveNode() {
  for (const CLDFCompositeAssignment& assignment : composite_assignments_.TakeAll()) {
    assignment.first->RemoveLogicalNode(this, assignment.second);
  }
}

// ---- CLDFNodeConfiguration

CLDFNodeConfiguration::CLDFNodeConfiguration(const std::string& name,
                                             const CLDFOrderedSet<CLDFCompositeSlaveNode*>& composite_nodes)
    : name_(name) {
  try {
    for (CLDFCompositeSlaveNode* node : composite_nodes) AddCompositeNode(node);
  } catch (...) {
    // No destructor runs for an object whose constructor failed.
    DetachCompositeNodes();
    throw;
  }
}

CLDFNodeConfiguration::~CLDFNodeConfiguration() { DetachCompositeNodes(); }

void CLDFNodeConfiguration::DetachCompositeNodes() {
  for (CLDFCompositeSlaveNode* node : composite_nodes_.TakeAll()) node->RemoveConfiguration(this);
}

bool CLDFNodeConfiguration::AddCompositeNode(CLDFCompositeSlaveNode* node) {
  if (node == nullptr) return false;
  composite_nodes_.InsertLinked(node, [&] { node->AddConfiguration(this); });
  return true;
}

bool CLDFNodeConfiguration::RemoveCompositeNode(CLDFCompositeSlaveNode* node) {
  if (node == nullptr) return false;
  if (composite_nodes_.Erase(node)) node->RemoveConfiguration(this);
  return true;
}

// ---- CLDFNodeAttributes

CLDFNodeAttributes::CLDFNodeAttributes(int32_t kind, CLDFSlaveNode* node, const CLDFVersion& lin_protocol,
                                       uint8_t configured_nad, uint8_t initial_nad)
    : kind_(kind), lin_protocol_(lin_protocol), configured_nad_(configured_nad), initial_nad_(initial_nad) {
  SetNode(node);
}

CLDFNodeAttributes::~CLDFNodeAttributes() { SetNode(nullptr); }

bool CLDFNodeAttributes::SetNode(CLDFSlaveNode* node) {
  if (node == node_) return true;
  CLDFSlaveNode* old = node_;
  // Mirrors the node side: clearing the field before the first call and setting it before the
  // second lets each reciprocal call stop at its equality check.
  node_ = nullptr;
  if (old != nullptr) old->SetNodeAttributes(nullptr);
  node_ = node;
  if (node != nullptr) node->SetNodeAttributes(this);
  return true;
}

// ---- CLDFNodeAttributesLIN2x

CLDFNodeAttributesLIN2x::CLDFNodeAttributesLIN2x(int32_t kind, CLDFSlaveNode* node, const CLDFVersion& lin_protocol,
                                                 uint8_t configured_nad, uint8_t initial_nad,
                                                 const CLDFProductId& product_id, CLDFSignal* response_error)
    : CLDFNodeAttributes(kind, node, lin_protocol, configured_nad, initial_nad), product_id_(product_id) {
  SetResponseErrorSignal(response_error);
}

CLDFNodeAttributesLIN2x::~CLDFNodeAttributesLIN2x() {
  SetResponseErrorSignal(nullptr);
  for (CLDFSignal* signal : fault_state_signals_.TakeAll()) signal->RemoveFaultStateUser(this);
}

// The base keeps no configurable frames, so removal reports success with nothing to do; the LIN20
// and LIN21 classes override it.
bool CLDFNodeAttributesLIN2x::RemoveConfigurableFrame(CLDFFrame*) { return true; }

bool CLDFNodeAttributesLIN2x::SetResponseErrorSignal(CLDFSignal* signal) {
  // Relinking to the current signal returns at once, and null only detaches. The new signal's set
  // gains this object before the old one loses it.
  return CLDFRelink(this, response_error_, signal, &CLDFSignal::response_error_users_);
}

bool CLDFNodeAttributesLIN2x::AddFaultStateSignal(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  fault_state_signals_.InsertLinked(signal, [&] { signal->AddFaultStateUser(this); });
  return true;
}

bool CLDFNodeAttributesLIN2x::RemoveFaultStateSignal(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  if (fault_state_signals_.Erase(signal)) signal->RemoveFaultStateUser(this);
  return true;
}

void CLDFNodeAttributesLIN2x::LinkFrame(CLDFFrame* frame, CLDFNodeAttributesLIN2x* attributes) {
  frame->configurable_in_.Insert(attributes);
}

void CLDFNodeAttributesLIN2x::UnlinkFrame(CLDFFrame* frame, CLDFNodeAttributesLIN2x* attributes) {
  frame->configurable_in_.Erase(attributes);
}

// ---- CLDFNodeAttributesLIN20 / LIN21

CLDFNodeAttributesLIN20::~CLDFNodeAttributesLIN20() {
  // A frame listed under several message IDs is unlinked once per entry, and the repeats find
  // nothing to erase. The entries themselves are freed with the vector.
  for (const auto& entry : configurable_frames_) UnlinkFrame(entry->GetFrame(), this);
}

// Everything that can fail comes before the entry is put in: its memory, room in the list, the
// two links.
bool CLDFNodeAttributesLIN20::AddConfigurableFrame(CLDFFrame* frame, uint16_t message_id) {
  if (frame == nullptr) return false;
  // The same frame and ID pair again returns true. A new ID for a frame already listed adds an
  // entry, and LinkFrame's insert then finds this object already in the frame's set.
  if (listed_.Contains({frame, message_id})) return true;
  auto entry = std::make_unique<CLDFConfigurableFrameLIN20>(frame, message_id);
  entry->owner_ = this;
  ReserveOneMore(configurable_frames_);
  listed_.InsertLinked({frame, message_id}, [&] { LinkFrame(frame, this); });
  configurable_frames_.push_back(std::move(entry));
  return true;
}

bool CLDFNodeAttributesLIN20::RemoveConfigurableFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  // Drops every entry for the frame, whatever its message ID, and takes its pair out of listed_ in
  // the same pass.
  std::erase_if(configurable_frames_, [this, frame](const auto& entry) {
    if (entry->GetFrame() != frame) return false;
    listed_.Erase({frame, entry->GetMessageId()});
    return true;
  });
  // Unlinked once at the end; a frame that had no entry finds nothing to erase, and true is still
  // returned.
  UnlinkFrame(frame, this);
  return true;
}

CLDFNodeAttributesLIN21::~CLDFNodeAttributesLIN21() {
  for (const auto& entry : configurable_frames_) UnlinkFrame(entry->GetFrame(), this);
}

bool CLDFNodeAttributesLIN21::AddConfigurableFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  if (listed_.Contains(frame)) return true;
  auto entry = std::make_unique<CLDFConfigurableFrameLIN21>(frame);
  entry->owner_ = this;
  ReserveOneMore(configurable_frames_);
  listed_.InsertLinked(frame, [&] { LinkFrame(frame, this); });
  configurable_frames_.push_back(std::move(entry));
  return true;
}

bool CLDFNodeAttributesLIN21::RemoveConfigurableFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  std::erase_if(configurable_frames_, [frame](const auto& entry) { return entry->GetFrame() == frame; });
  listed_.Erase(frame);
  UnlinkFrame(frame, this);
  return true;
}
