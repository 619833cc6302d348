#include "lin/ldf/ldf_node.h"

#include <algorithm>

#include "lin/ldf/ldf_frame.h"
#include "lin/ldf/ldf_signal.h"

// ---- CLDFNode

CLDFNode::~CLDFNode() {
  while (!published_signals_.empty()) {
    CLDFStandardSignal* signal = published_signals_.front();
    RemovePublishedSignal(signal);
    published_signals_.Erase(signal);
  }
  while (!subscribed_signals_.empty()) {
    CLDFStandardSignal* signal = subscribed_signals_.front();
    RemoveSubscribedSignal(signal);
    subscribed_signals_.Erase(signal);
  }
}

bool CLDFNode::AddPublishedSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  published_signals_.Insert(signal);
  signal->SetPublisher(this);
  return true;
}

bool CLDFNode::RemovePublishedSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  if (published_signals_.Erase(signal)) signal->SetPublisher(nullptr);
  return true;
}

bool CLDFNode::AddSubscribedSignal(CLDFStandardSignal* signal) {
  if (signal == nullptr) return false;
  if (subscribed_signals_.Insert(signal)) signal->AddSubscriber(this);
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
  SetNodeAttributes(nullptr);
  while (!special_commands_.empty()) {
    CLDFScheduleTableSpecialCommand* command = special_commands_.front();
    command->DetachNode(this);
    special_commands_.Erase(command);
  }
}

bool CLDFSlaveNode::SetNodeAttributes(CLDFNodeAttributes* attributes) {
  if (attributes == node_attributes_) return true;
  CLDFNodeAttributes* old = node_attributes_;
  node_attributes_ = nullptr;
  if (old != nullptr) old->SetNode(nullptr);
  node_attributes_ = attributes;
  if (attributes != nullptr) attributes->SetNode(this);
  return true;
}

// ---- CLDFCompositeSlaveNode

CLDFCompositeSlaveNode::~CLDFCompositeSlaveNode() {
  while (!logical_assignments_.empty()) {
    const CLDFLogicalAssignment assignment = logical_assignments_.front();
    RemoveLogicalNode(assignment.first, assignment.second);
  }
  while (!configurations_.empty()) {
    CLDFNodeConfiguration* configuration = configurations_.front();
    RemoveConfiguration(configuration);
    configurations_.Erase(configuration);
  }
}

bool CLDFCompositeSlaveNode::AddConfiguration(CLDFNodeConfiguration* configuration) {
  if (configuration == nullptr) return false;
  if (configurations_.Insert(configuration)) configuration->AddCompositeNode(this);
  return true;
}

bool CLDFCompositeSlaveNode::RemoveConfiguration(CLDFNodeConfiguration* configuration) {
  if (configuration == nullptr) return false;
  if (!configurations_.Contains(configuration)) return true;
  std::vector<CLDFLogicalSlaveNode*> logicals;
  for (const CLDFLogicalAssignment& assignment : logical_assignments_) {
    if (assignment.second == configuration) logicals.push_back(assignment.first);
  }
  for (CLDFLogicalSlaveNode* logical : logicals) RemoveLogicalNode(logical, configuration);
  configurations_.Erase(configuration);
  configuration->RemoveCompositeNode(this);
  return true;
}

bool CLDFCompositeSlaveNode::AddLogicalNode(CLDFLogicalSlaveNode* logical, CLDFNodeConfiguration* configuration) {
  if (logical == nullptr || configuration == nullptr) return false;
  if (logical_assignments_.Contains({logical, configuration})) return true;
  AddConfiguration(configuration);
  logical->composite_assignments_.Insert({this, configuration});
  logical_assignments_.Insert({logical, configuration});
  return true;
}

bool CLDFCompositeSlaveNode::RemoveLogicalNode(CLDFLogicalSlaveNode* logical, CLDFNodeConfiguration* configuration) {
  if (logical == nullptr || configuration == nullptr) return false;
  logical_assignments_.Erase({logical, configuration});
  logical->composite_assignments_.Erase({this, configuration});
  return true;
}

void CLDFCompositeSlaveNode::GetLogicalNodes(CLDFNodeConfiguration* configuration,
                                             CLDFOrderedSet<CLDFLogicalSlaveNode*>& out) const {
  out.Clear();
  for (const CLDFLogicalAssignment& assignment : logical_assignments_) {
    if (assignment.second == configuration) out.Insert(assignment.first);
  }
}

// ---- CLDFLogicalSlaveNode

CLDFLogicalSlaveNode::~CLDFLogicalSlaveNode() {
  while (!composite_assignments_.empty()) {
    const CLDFCompositeAssignment assignment = composite_assignments_.front();
    assignment.first->RemoveLogicalNode(this, assignment.second);
    composite_assignments_.Erase(assignment);
  }
}

// ---- CLDFNodeConfiguration

CLDFNodeConfiguration::CLDFNodeConfiguration(const std::string& name,
                                             const CLDFOrderedSet<CLDFCompositeSlaveNode*>& composite_nodes)
    : name_(name) {
  for (CLDFCompositeSlaveNode* node : composite_nodes) AddCompositeNode(node);
}

CLDFNodeConfiguration::~CLDFNodeConfiguration() {
  while (!composite_nodes_.empty()) {
    CLDFCompositeSlaveNode* node = composite_nodes_.front();
    RemoveCompositeNode(node);
    composite_nodes_.Erase(node);
  }
}

bool CLDFNodeConfiguration::AddCompositeNode(CLDFCompositeSlaveNode* node) {
  if (node == nullptr) return false;
  if (composite_nodes_.Insert(node)) node->AddConfiguration(this);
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
  while (!fault_state_signals_.empty()) {
    CLDFSignal* signal = fault_state_signals_.front();
    RemoveFaultStateSignal(signal);
    fault_state_signals_.Erase(signal);
  }
}

bool CLDFNodeAttributesLIN2x::RemoveConfigurableFrame(CLDFFrame*) { return true; }

bool CLDFNodeAttributesLIN2x::SetResponseErrorSignal(CLDFSignal* signal) {
  if (signal == response_error_) return true;
  CLDFSignal* old = response_error_;
  response_error_ = nullptr;
  if (old != nullptr) old->RemoveResponseErrorUser(this);
  response_error_ = signal;
  if (signal != nullptr) signal->AddResponseErrorUser(this);
  return true;
}

bool CLDFNodeAttributesLIN2x::AddFaultStateSignal(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  if (fault_state_signals_.Insert(signal)) signal->AddFaultStateUser(this);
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
  while (!configurable_frames_.empty()) {
    std::unique_ptr<CLDFConfigurableFrameLIN20> entry = std::move(configurable_frames_.back());
    configurable_frames_.pop_back();
    if (entry->GetFrame() != nullptr) UnlinkFrame(entry->GetFrame(), this);
  }
}

bool CLDFNodeAttributesLIN20::AddConfigurableFrame(CLDFFrame* frame, uint16_t message_id) {
  if (frame == nullptr) return false;
  if (!listed_.Insert({frame, message_id})) return true;
  auto entry = std::make_unique<CLDFConfigurableFrameLIN20>(frame, message_id);
  entry->owner_ = this;
  configurable_frames_.push_back(std::move(entry));
  LinkFrame(frame, this);
  return true;
}

bool CLDFNodeAttributesLIN20::RemoveConfigurableFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  std::erase_if(configurable_frames_, [this, frame](const auto& entry) {
    if (entry->GetFrame() != frame) return false;
    listed_.Erase({frame, entry->GetMessageId()});
    return true;
  });
  UnlinkFrame(frame, this);
  return true;
}

CLDFNodeAttributesLIN21::~CLDFNodeAttributesLIN21() {
  while (!configurable_frames_.empty()) {
    std::unique_ptr<CLDFConfigurableFrameLIN21> entry = std::move(configurable_frames_.back());
    configurable_frames_.pop_back();
    if (entry->GetFrame() != nullptr) UnlinkFrame(entry->GetFrame(), this);
  }
}

bool CLDFNodeAttributesLIN21::AddConfigurableFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  if (!listed_.Insert(frame)) return true;
  auto entry = std::make_unique<CLDFConfigurableFrameLIN21>(frame);
  entry->owner_ = this;
  configurable_frames_.push_back(std::move(entry));
  LinkFrame(frame, this);
  return true;
}

bool CLDFNodeAttributesLIN21::RemoveConfigurableFrame(CLDFFrame* frame) {
  if (frame == nullptr) return false;
  std::erase_if(configurable_frames_, [frame](const auto& entry) { return entry->GetFrame() == frame; });
  listed_.Erase(frame);
  UnlinkFrame(frame, this);
  return true;
}
