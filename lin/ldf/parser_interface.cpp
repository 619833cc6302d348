/*
 * Turns what the LDF scanner and grammar hand over into additions to a CLINDescriptionFile model
 * and into pooled intermediate items. Header values, nodes, node configurations, signals,
 * diagnostic signals, node attributes and signal encodings are set on or added to model_ as they
 * arrive. Frames, sporadic and event-triggered frames, schedule tables and their commands, signal
 * groups, publisher/subscriber items and representations are only recorded as pooled items that
 * point at pooled strings and lists. Definitions that may appear once are guarded by flags or
 * lookups, and repeats go through Error, which also counts them. Encoding entries stay owned by
 * loose_entries_ until an encoding takes them over.
 */
#include "lin/ldf/parser_interface.h"

#include "foundation/text.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_reader.h"

// Registers this interface as a reporter under the tag "LDFP" with the given parent.
CLDFParserInterface::CLDFParserInterface(COSAReporter* parent) : COSAReporter("LDFP", parent) {}

CLDFParserInterface::~CLDFParserInterface() = default;

// Forwards the printf-style arguments to ReportV as an error and increments error_count_, so every
// reported problem is counted once; callers write "return Error(...), false;" to report and return
// a value in one statement.
void CLDFParserInterface::Error(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportV(RT_ERROR, 0, code, format, args);
  va_end(args);
  ++error_count_;
}

// ---- callbacks of the scanner and the grammar

int CLDFParserInterface::SyntaxError(const char* message) {
  // SyntaxError, FatalParserError and a granted cancellation all clear evaluating_ before
  // reporting, so after any of them the flag reads false.
  evaluating_ = false;
  const std::string text = GetLDFScannerText();
  Error(kLDFSyntaxError, "%s near line %i (Offending text '%s')", message, GetLDFScannerLine(), text.c_str());
  return 0;
}

int CLDFParserInterface::FatalParserError(const char* message) {
  evaluating_ = false;
  Error(kLDFFatalError, "Fatal parser error: %s", message);
  return 0;
}

bool CLDFParserInterface::CancelRequested() {
  // No cancel_check_ or a false answer returns false with no report; cancel_check_ is called at
  // most once per call.
  if (!cancel_check_ || !cancel_check_()) return false;
  // Only a true answer from cancel_check_ reaches here: it reports one kLDFParseCancelled error
  // and returns true.
  evaluating_ = false;
  Error(kLDFParseCancelled, "Parse cancelled.");
  return true;
}

// ---- header

bool CLDFParserInterface::SetProtocolVersion(PI_StringType* text) {
  // A null text is an object error; a second call is a definition error and leaves the value from
  // the first call in the model.
  if (text == nullptr) return Error(kLDFObjectError, "Trying to set a NULL string as protocol version."), false;
  if (protocol_version_defined_) {
    return Error(kLDFDefinitionError, "Trying to set protocol version multiple times."), false;
  }
  // The flag is set even when model_ is null, so repeats are still detected while parsing without
  // a model.
  protocol_version_defined_ = true;
  if (model_ != nullptr) model_->SetProtocolVersion(CLDFVersion(*text));
  return true;
}

bool CLDFParserInterface::SetLanguageVersion(PI_StringType* text) {
  if (text == nullptr) return Error(kLDFObjectError, "Trying to set a NULL string as language version."), false;
  if (language_version_defined_) {
    return Error(kLDFDefinitionError, "Trying to set language version multiple times."), false;
  }
  language_version_defined_ = true;
  if (model_ != nullptr) model_->SetLanguageVersion(CLDFVersion(*text));
  return true;
}

bool CLDFParserInterface::SetLINSpeed(PI_RealType speed) {
  // The speed comes by value, so only the repeat check applies; as with the other header setters,
  // the flag is set before the model is touched.
  if (lin_speed_defined_) return Error(kLDFDefinitionError, "Trying to set LIN speed multiple times."), false;
  lin_speed_defined_ = true;
  if (model_ != nullptr) model_->SetLINSpeed(speed);
  return true;
}

bool CLDFParserInterface::SetChannelName(PI_StringType* text) {
  if (text == nullptr) return Error(kLDFObjectError, "Trying to set a NULL string as channel name."), false;
  if (channel_name_defined_) return Error(kLDFDefinitionError, "Trying to set channel name multiple times."), false;
  channel_name_defined_ = true;
  if (model_ != nullptr) model_->SetChannelName(*text);
  return true;
}

// ---- nodes

bool CLDFParserInterface::MasterNodeDef(PI_StringType* name, PI_RealType time_base, PI_RealType jitter) {
  // A null model or name fails silently, without a report.
  if (model_ == nullptr || name == nullptr) return false;
  // The flag is set before the node is found or created, so a later failure in this call still
  // makes any further master definition a repeat.
  if (master_node_defined_) return Error(kLDFDefinitionError, "Master node defined multiple times."), false;
  master_node_defined_ = true;
  // Looking up first lets a node already added under this name be reused; only when none exists is
  // a new master node added with the given time base and jitter.
  CLDFNode* node = model_->FindNode(*name);
  if (node == nullptr) {
    node = AddToModel<CLDFMasterNode>(&CLINDescriptionFile::AddNode, *name, time_base, jitter);
    if (node == nullptr) return false;
  }
  // A node of the same name that is not a CLDFMasterNode fails this cast and is reported.
  auto* master = dynamic_cast<CLDFMasterNode*>(node);
  if (master == nullptr) {
    return Error(kLDFObjectError, "A node named '%s' already exists, but it is not a master node.", name->c_str()),
           false;
  }
  // The node is added or found first and made the active master only afterwards; a refusal by the
  // model is reported.
  if (!model_->SetMasterNode(master)) {
    return Error(kLDFObjectError, "Can't set node '%s' as active master node.", name->c_str()), false;
  }
  return true;
}

bool CLDFParserInterface::SlavesNodeDef(PI_StringListType* names) {
  // Only the list pointer is kept; a non-null slave_names_ is itself the marker that slaves were
  // already defined, and the names are not looked at here.
  if (names == nullptr) return false;
  if (slave_names_ != nullptr) {
    return Error(kLDFDefinitionError, "Trying to define participating slaves nodes multiple times."), false;
  }
  slave_names_ = names;
  return true;
}

// ---- node attributes

PI_NodeAttributeItemType* CLDFParserInterface::AllocNodeAttributeItem(PI_StringType* node_name,
                                                                      PI_NodeAttributeType kind) {
  // Keeps one item per node name in node_attribute_blocks_.
  if (node_name == nullptr) return Error(kLDFObjectError, "Trying to create node attributes with NULL name."), nullptr;
  if (model_ == nullptr) return Error(kLDFObjectError, "No LDF representation to attach attributes to."), nullptr;
  auto found = node_attribute_blocks_.find(*node_name);
  // A second block for the same node is reported but the first item is returned, so the grammar
  // goes on filling that block and the per-field flags catch each repeated field.
  if (found != node_attribute_blocks_.end()) {
    Error(kLDFDefinitionError, "Node attributes for node '%s' defined multiple times.", node_name->c_str());
    return found->second;
  }
  PI_NodeAttributeItemType* item = Pool(node_attribute_items_);
  item->node_name = node_name;
  item->kind = kind;
  std::unique_ptr<CLDFNodeAttributes> attributes;
  // The kind chooses the attribute class; any kind other than LIN2x, LIN20 and LIN21 gets a
  // CLDFNodeAttributesLIN1x.
  switch (kind) {
    case kLDFNodeAttributesLIN2x: attributes = std::make_unique<CLDFNodeAttributesLIN2x>(kLDFNodeAttributesLIN2x); break;
    case kLDFNodeAttributesLIN20: attributes = std::make_unique<CLDFNodeAttributesLIN20>(); break;
    case kLDFNodeAttributesLIN21: attributes = std::make_unique<CLDFNodeAttributesLIN21>(); break;
    default: attributes = std::make_unique<CLDFNodeAttributesLIN1x>(); break;
  }
  // Ownership passes to the model only when AddNodeAttributes accepts the object; otherwise the
  // unique_ptr destroys it on return and item->attributes is not set here.
  if (model_->AddNodeAttributes(attributes.get())) item->attributes = attributes.release();
  // The item is registered even when the model refused the attributes, so a later block for this
  // node is still reported as a repeat.
  node_attribute_blocks_.emplace(*node_name, item);
  return item;
}

PI_NodeAttributeType CLDFParserInterface::ComputeCommonAttributeType(PI_NodeAttributeType so_far,
                                                                     PI_NodeAttributeType next) {
  // Mixing LIN 2.0 and LIN 2.1 is reported and yields LIN2x; for example so_far LIN20 and next
  // LIN21 give an error and LIN2x.
  if ((so_far == kLDFNodeAttributesLIN20 && next == kLDFNodeAttributesLIN21) ||
      (so_far == kLDFNodeAttributesLIN21 && next == kLDFNodeAttributesLIN20)) {
    Error(kLDFDefinitionError, "Mixing LIN 2.0 and 2.1 configurable frames definitions is not allowed.");
    return kLDFNodeAttributesLIN2x;
  }
  // Every other pair yields the later of the two in the enumeration's order, so the result depends
  // on how PI_NodeAttributeType orders its values.
  return so_far > next ? so_far : next;
}

bool CLDFParserInterface::CheckAttributeBlock(PI_NodeAttributeItemType* item) {
  // Fails with one object error when the item or its attribute object is missing, for example
  // after the model refused the attributes in AllocNodeAttributeItem.
  if (item == nullptr || item->attributes == nullptr) {
    Error(kLDFObjectError, "Setting node attributes with NULL pointers.");
    return false;
  }
  return true;
}

CLDFNodeAttributesLIN2x* CLDFParserInterface::AttributesLIN2x(PI_NodeAttributeItemType* item) {
  if (!CheckAttributeBlock(item)) return nullptr;
  // Setters needing LIN 2.x data go through this check; a block whose object is not derived from
  // CLDFNodeAttributesLIN2x, such as a LIN1x block, is reported and makes the setter fail.
  auto* attributes = dynamic_cast<CLDFNodeAttributesLIN2x*>(item->attributes);
  if (attributes == nullptr) Error(kLDFObjectError, "Node attribute object does not match expected type.");
  return attributes;
}

// Returns true after reporting when *defined is already set; otherwise sets it and returns false,
// so the first call marks the field defined even if the caller then fails. item->node_name must
// not be null, since the message prints it.
bool CLDFParserInterface::NodeAttributeRepeated(PI_NodeAttributeItemType* item, bool* defined, const char* what) {
  if (*defined) {
    Error(kLDFDefinitionError, "Trying to %s in node attributes '%s' multiple times.", what, item->node_name->c_str());
    return true;
  }
  *defined = true;
  return false;
}

bool CLDFParserInterface::SetNodeAttrLINProtocol(PI_NodeAttributeItemType* item, PI_StringType* version) {
  if (!CheckAttributeBlock(item)) return false;
  if (NodeAttributeRepeated(item, &item->lin_protocol_defined, "set LIN protocol version")) return false;
  // A null version string is stored as a version built from an empty string.
  item->attributes->SetLINProtocol(CLDFVersion(version != nullptr ? *version : std::string()));
  return true;
}

bool CLDFParserInterface::SetNodeAttrConfiguredNAD(PI_NodeAttributeItemType* item, PI_IntegerType nad) {
  if (!CheckAttributeBlock(item)) return false;
  if (NodeAttributeRepeated(item, &item->configured_nad_defined, "set configured NAD")) return false;
  // The cast to uint8_t keeps the low eight bits, so a NAD of 0x1A5 is stored as 0xA5.
  item->attributes->SetConfiguredNAD(static_cast<uint8_t>(nad));
  return true;
}

bool CLDFParserInterface::SetNodeAttrInitialNAD(PI_NodeAttributeItemType* item, PI_IntegerType nad) {
  if (!CheckAttributeBlock(item)) return false;
  if (NodeAttributeRepeated(item, &item->initial_nad_defined, "set initial NAD")) return false;
  item->attributes->SetInitialNAD(static_cast<uint8_t>(nad));
  return true;
}

bool CLDFParserInterface::SetNodeAttrProductID(PI_NodeAttributeItemType* item, PI_IntegerType supplier_id,
                                               PI_IntegerType function_id, PI_IntegerType variant) {
  CLDFNodeAttributesLIN2x* attributes = AttributesLIN2x(item);
  if (attributes == nullptr) return false;
  if (NodeAttributeRepeated(item, &item->product_id_defined, "set product-ID")) return false;
  // Each of the three IDs is narrowed to uint16_t in the same way, keeping its low 16 bits.
  attributes->SetProductId(CLDFProductId(static_cast<uint16_t>(supplier_id), static_cast<uint16_t>(function_id),
                                         static_cast<uint16_t>(variant)));
  return true;
}

bool CLDFParserInterface::SetNodeAttrResponseError(PI_NodeAttributeItemType* item, PI_StringType* signal_name) {
  // Only the item is checked, not its attribute object; the signal name is stored unresolved and
  // may be null.
  if (item == nullptr) return Error(kLDFObjectError, "Setting node attributes with NULL pointers."), false;
  if (NodeAttributeRepeated(item, &item->response_error_defined, "set response error signal")) return false;
  item->response_error = signal_name;
  return true;
}

bool CLDFParserInterface::SetNodeAttrFaultStateSignals(PI_NodeAttributeItemType* item,
                                                       PI_StringListType* signal_names) {
  if (item == nullptr) return Error(kLDFObjectError, "Setting node attributes with NULL pointers."), false;
  if (NodeAttributeRepeated(item, &item->fault_state_signals_defined, "set fault state signals")) return false;
  // The fault state signal names are kept as the list pointer, unresolved; a null list is stored
  // as it comes.
  item->fault_state_signals = signal_names;
  return true;
}

bool CLDFParserInterface::SetNodeAttrP2Min(PI_NodeAttributeItemType* item, PI_RealType ms) {
  CLDFNodeAttributesLIN2x* a = AttributesLIN2x(item);
  if (a == nullptr) return false;
  if (NodeAttributeRepeated(item, &item->p2_min_defined, "set P2 min value")) return false;
  // SetDiagnosticTimings takes all four timings at once, so each timing setter reads the other
  // three back and replaces only its own; the order of P2_min, ST_min, N_As_timeout and
  // N_Cr_timeout in the text therefore does not matter.
  a->SetDiagnosticTimings(ms, a->GetSTMin(), a->GetNAsTimeout(), a->GetNCrTimeout());
  return true;
}

bool CLDFParserInterface::SetNodeAttrSTMin(PI_NodeAttributeItemType* item, PI_RealType ms) {
  CLDFNodeAttributesLIN2x* a = AttributesLIN2x(item);
  if (a == nullptr) return false;
  if (NodeAttributeRepeated(item, &item->st_min_defined, "set ST min value")) return false;
  // For example ST_min 20 arriving after P2_min 50 keeps P2 at 50 and sets ST to 20.
  a->SetDiagnosticTimings(a->GetP2Min(), ms, a->GetNAsTimeout(), a->GetNCrTimeout());
  return true;
}

bool CLDFParserInterface::SetNodeAttrNAsTimeout(PI_NodeAttributeItemType* item, PI_RealType ms) {
  CLDFNodeAttributesLIN2x* a = AttributesLIN2x(item);
  if (a == nullptr) return false;
  if (NodeAttributeRepeated(item, &item->n_as_timeout_defined, "set NAs value")) return false;
  // Same pattern: only N_As_timeout is replaced, and the other three timings are read back and
  // passed through.
  a->SetDiagnosticTimings(a->GetP2Min(), a->GetSTMin(), ms, a->GetNCrTimeout());
  return true;
}

bool CLDFParserInterface::SetNodeAttrNCrTimeout(PI_NodeAttributeItemType* item, PI_RealType ms) {
  CLDFNodeAttributesLIN2x* a = AttributesLIN2x(item);
  if (a == nullptr) return false;
  if (NodeAttributeRepeated(item, &item->n_cr_timeout_defined, "set NCr value")) return false;
  // Same pattern: only N_Cr_timeout is replaced, and the other three timings are read back and
  // passed through.
  a->SetDiagnosticTimings(a->GetP2Min(), a->GetSTMin(), a->GetNAsTimeout(), ms);
  return true;
}

bool CLDFParserInterface::SetNodeAttrConfigurableFrames20(PI_NodeAttributeItemType* item,
                                                          PI_StringIntegerPairListType* frames) {
  // Frame names and their values are stored unresolved; this and the 2.1 form share
  // configurable_frames_defined, so giving both forms for one node is reported as a repeat.
  if (item == nullptr) return Error(kLDFObjectError, "Setting node attributes with NULL pointers."), false;
  if (NodeAttributeRepeated(item, &item->configurable_frames_defined, "define configurable frames")) return false;
  item->configurable_frames_20 = frames;
  return true;
}

bool CLDFParserInterface::SetNodeAttrConfigurableFrames21(PI_NodeAttributeItemType* item,
                                                          PI_StringListType* frames) {
  // The 2.1 form keeps only the frame names; it is checked against the same flag as the 2.0 form.
  if (item == nullptr) return Error(kLDFObjectError, "Setting node attributes with NULL pointers."), false;
  if (NodeAttributeRepeated(item, &item->configurable_frames_defined, "define configurable frames")) return false;
  item->configurable_frames_21 = frames;
  return true;
}

// ---- composite section

PI_NodeConfigurationType CLDFParserInterface::AppendNodeConfiguration(PI_StringType* name) {
  // A null model or name returns null without a report.
  if (model_ == nullptr || name == nullptr) return nullptr;
  // An existing configuration of this name is reported but returned, so the composite lines that
  // follow attach to it.
  if (CLDFNodeConfiguration* existing = model_->FindNodeConfiguration(*name)) {
    Error(kLDFDefinitionError, "A node configuration '%s' already exists.", name->c_str());
    return existing;
  }
  // A refusal by the model is reported and gives null, which AppendCompositeNode then rejects
  // silently.
  auto* configuration = AddToModel<CLDFNodeConfiguration>(&CLINDescriptionFile::AddNodeConfiguration, *name);
  if (configuration == nullptr) {
    Error(kLDFObjectError, "Can't append node configuration object '%s'.", name->c_str());
    return nullptr;
  }
  return configuration;
}

bool CLDFParserInterface::AppendCompositeNode(PI_NodeConfigurationType configuration, PI_StringType* composite_name,
                                              PI_StringListType* logical_names) {
  // Any null argument fails silently.
  if (model_ == nullptr || configuration == nullptr || composite_name == nullptr || logical_names == nullptr) {
    return false;
  }
  // The composite node is found or created on demand with a null second argument; an existing node
  // of another kind is reported.
  CLDFNode* node = model_->FindNode(*composite_name);
  if (node == nullptr) {
    node = AddToModel<CLDFCompositeSlaveNode>(&CLINDescriptionFile::AddNode, *composite_name, nullptr);
    if (node == nullptr) {
      return Error(kLDFObjectError, "Can't append composite node object '%s' to LDF.", composite_name->c_str()),
             false;
    }
  }
  auto* composite = dynamic_cast<CLDFCompositeSlaveNode*>(node);
  if (composite == nullptr) {
    return Error(kLDFObjectError,
                 "Node '%s' exists but is not a composite slave node as it would be required for node "
                 "configurations.",
                 composite_name->c_str()),
           false;
  }
  // Logical nodes are handled in list order and the loop stops at the first failure; the ones
  // handled before it stay added to the model and the composite.
  for (PI_StringType* logical_name : *logical_names) {
    // A null name inside the list fails without a report.
    if (logical_name == nullptr) return false;
    CLDFNode* found = model_->FindNode(*logical_name);
    if (found == nullptr) {
      found = AddToModel<CLDFLogicalSlaveNode>(&CLINDescriptionFile::AddNode, *logical_name, nullptr);
      if (found == nullptr) {
        return Error(kLDFObjectError, "Can't append logical node object '%s' to LDF.", logical_name->c_str()), false;
      }
    }
    auto* logical = dynamic_cast<CLDFLogicalSlaveNode*>(found);
    if (logical == nullptr) {
      return Error(kLDFObjectError,
                   "Node '%s' exists but is not a logical slave node as it would be required for node "
                   "configurations.",
                   logical_name->c_str()),
             false;
    }
    // Each logical node is linked to the composite under this configuration; the model decides
    // whether the link is accepted.
    if (!composite->AddLogicalNode(logical, configuration)) {
      return Error(kLDFObjectError, "Can't append logical node object '%s' to composite slave node '%s'.",
                   logical_name->c_str(), composite_name->c_str()),
             false;
    }
  }
  return true;
}

// ---- signals

bool CLDFParserInterface::AppendSignal(PI_StringType* name, PI_IntegerType size, PI_IntegerType initial_value,
                                       PI_IntegerListType* initial_values) {
  // A null model or name fails silently.
  if (model_ == nullptr || name == nullptr) return false;
  std::unique_ptr<CLDFSignal> signal;
  // The presence of an initial-value list picks an array signal, otherwise a scalar signal; size
  // and values are narrowed to uint16_t.
  if (initial_values != nullptr) {
    auto array = std::make_unique<CLDFStandardArraySignal>(*name, static_cast<uint16_t>(size), nullptr);
    for (PI_IntegerType value : *initial_values) array->AddValue(static_cast<uint16_t>(value));
    signal = std::move(array);
  } else {
    signal = std::make_unique<CLDFStandardScalarSignal>(*name, static_cast<uint16_t>(size),
                                                        static_cast<uint16_t>(initial_value), nullptr, nullptr);
  }
  // The model is handed the raw pointer; when it refuses, the unique_ptr destroys the signal on
  // return.
  if (!model_->AddSignal(signal.get())) {
    return Error(kLDFObjectError, "Can't append signal '%s' to LDF.", name->c_str()), false;
  }
  (void)signal.release();
  return true;
}

PI_SignalPublisherSubscriberItemType* CLDFParserInterface::AllocSignalPublisherSubscriberItem(
    PI_StringType* signal_name, PI_StringType* publisher_name, PI_StringListType* subscriber_names) {
  // Only the signal and publisher names are required; subscriber_names may be null and is stored
  // as it comes.
  if (signal_name == nullptr || publisher_name == nullptr) return nullptr;
  PI_SignalPublisherSubscriberItemType* item = Pool(publisher_subscriber_items_);
  item->signal_name = signal_name;
  item->publisher_name = publisher_name;
  item->subscriber_names = subscriber_names;
  return item;
}

bool CLDFParserInterface::AppendDiagSignal(PI_StringType* name, PI_IntegerType size, PI_IntegerType initial_value,
                                           PI_IntegerListType* initial_values) {
  if (model_ == nullptr || name == nullptr) return false;
  // An array initialiser is reported for a diagnostic signal; only the scalar form is accepted.
  if (initial_values != nullptr) {
    return Error(kLDFDefinitionError, "Diagnostic signal '%s' needs scalar initialization value.", name->c_str()),
           false;
  }
  if (AddToModel<CLDFDiagnosticSignal>(&CLINDescriptionFile::AddSignal, *name, static_cast<uint16_t>(size),
                                      static_cast<uint16_t>(initial_value), nullptr) == nullptr) {
    return Error(kLDFObjectError, "Can't append diagnostic signal object to LDF."), false;
  }
  return true;
}

PI_SignalGroupItemType* CLDFParserInterface::AllocSignalGroupItem(PI_StringType* name, PI_IntegerType group_size,
                                                                  PI_StringIntegerPairListType* members) {
  // A null model returns null without a report, while a missing name or an empty member list is
  // reported.
  if (model_ == nullptr) return nullptr;
  if (name == nullptr) return Error(kLDFObjectError, "Trying to create a signal group without a name."), nullptr;
  if (members == nullptr || members->empty()) {
    return Error(kLDFDefinitionError, "Trying to create signal group '%s' without any signals.", name->c_str()),
           nullptr;
  }
  PI_SignalGroupItemType* item = Pool(signal_group_items_);
  item->name = name;
  item->group_size = group_size;
  item->members = members;
  return item;
}

// ---- frames

PI_FrameItemType* CLDFParserInterface::AllocFrameItem(PI_StringType* name, PI_IntegerType frame_id,
                                                      PI_StringType* publisher_name, PI_IntegerType length,
                                                      PI_StringIntegerPairListType* signals) {
  // No argument is checked: every pointer, null or not, is stored as it comes for later use.
  PI_FrameItemType* item = Pool(frame_items_);
  item->name = name;
  item->frame_id = frame_id;
  item->publisher_name = publisher_name;
  item->length = length;
  item->signals = signals;
  return item;
}

PI_SporadicFrameItemType* CLDFParserInterface::AllocSporadicFrameItem(PI_StringType* name,
                                                                      PI_StringListType* frame_names) {
  // No argument is checked; name and frame list are stored as they come.
  PI_SporadicFrameItemType* item = Pool(sporadic_frame_items_);
  item->name = name;
  item->frame_names = frame_names;
  return item;
}

PI_EvTrigFrameItemType* CLDFParserInterface::AllocEvTrigFrameItem(PI_StringType* name, PI_StringType* table_name,
                                                                  PI_IntegerType frame_id,
                                                                  PI_StringListType* frame_names) {
  // The table name is stored as the collision resolving table; nothing is checked here.
  PI_EvTrigFrameItemType* item = Pool(event_triggered_frame_items_);
  item->name = name;
  item->collision_resolving_table = table_name;
  item->frame_id = frame_id;
  item->frame_names = frame_names;
  return item;
}

PI_DiagFrameItemType* CLDFParserInterface::AllocDiagFrameItem(PI_StringType* name, PI_IntegerType frame_id,
                                                              PI_StringIntegerPairListType* signals) {
  // No argument is checked; name, ID and signal list are stored as they come.
  PI_DiagFrameItemType* item = Pool(diagnostic_frame_items_);
  item->name = name;
  item->frame_id = frame_id;
  item->signals = signals;
  return item;
}

// ---- schedule tables

PI_ScheduleTableItemType* CLDFParserInterface::AllocScheduleTableItem(PI_StringType* name,
                                                                      PI_ScheduleTableCommandListType* commands) {
  // Both name and command list are required; a missing one returns null without a report.
  if (name == nullptr || commands == nullptr) return nullptr;
  PI_ScheduleTableItemType* item = Pool(schedule_table_items_);
  item->name = name;
  item->commands = commands;
  return item;
}

PI_ScheduleTableCommandListType* CLDFParserInterface::AllocScheduleTableCommandList(
    PI_ScheduleTableCommandItemType* first) {
  // A null first command yields an empty pooled list.
  PI_ScheduleTableCommandListType* list = Pool(command_lists_);
  if (first != nullptr) list->push_back(first);
  return list;
}

PI_ScheduleTableCommandListType* CLDFParserInterface::AppendScheduleTableCommandItem(
    PI_ScheduleTableCommandListType* list, PI_ScheduleTableCommandItemType* command) {
  // Unlike AppendStringListItem, a null list or command returns null instead of the list.
  if (list == nullptr || command == nullptr) return nullptr;
  list->push_back(command);
  return list;
}

namespace {
// Builds a command of the derived type T in a pool typed by the base command, passing the kind tag
// and delay to T's constructor; the tag is how the kind of each pooled command is told apart.
template <typename T>
T* PoolCommand(PIRecordPool<PI_ScheduleTableCommandItemType>& pool, int32_t type, double delay) {
  return pool.template New<T>(type, delay);
}
}  // namespace

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItem(double delay,
                                                                                    PI_StringType* frame_name) {
  // A missing frame name returns null without a report.
  if (frame_name == nullptr) return nullptr;
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_Frame>(commands_, kPICommandFrame, delay);
  command->frame_name = frame_name;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItem(
    double delay, PI_StringType* frame_name, PI_ScheduleTableFrameCommandInitItemListType* overrides) {
  // The override form needs both the frame name and a non-null override list.
  if (frame_name == nullptr || overrides == nullptr) return nullptr;
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_Frame>(commands_, kPICommandFrame, delay);
  command->frame_name = frame_name;
  command->overrides = overrides;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemAssignNAD20(
    double delay, PI_IntegerType nad, PI_IntegerType new_nad, PI_IntegerType supplier_id, PI_IntegerType function_id) {
  // All values are plain integers, so nothing is checked and no command is refused.
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_AssignNAD20>(commands_, kPICommandAssignNAD20, delay);
  command->nad = nad;
  command->new_nad = new_nad;
  command->supplier_id = supplier_id;
  command->function_id = function_id;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemAssignNAD21(
    double delay, PI_StringType* node_name) {
  // A missing node name returns null without a report.
  if (node_name == nullptr) return nullptr;
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_AssignNAD21>(commands_, kPICommandAssignNAD21, delay);
  command->node_name = node_name;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemCondChangeNAD(
    double delay, PI_IntegerType nad, PI_IntegerType id, PI_IntegerType byte, PI_IntegerType mask,
    PI_IntegerType invert, PI_IntegerType new_nad) {
  auto* command =
      PoolCommand<PI_ScheduleTableCommandItemType_CondChangeNAD>(commands_, kPICommandCondChangeNAD, delay);
  // The six integers are stored unchanged, without the narrowing that the data-dump and
  // free-format forms apply.
  command->nad = nad;
  command->id = id;
  command->byte = byte;
  command->mask = mask;
  command->invert = invert;
  command->new_nad = new_nad;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemDataDump(
    double delay, PI_StringType* node_name, const PI_IntegerType (&data)[5]) {
  // A missing node name returns null without a report.
  if (node_name == nullptr) return nullptr;
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_DataDump>(commands_, kPICommandDataDump, delay);
  command->node_name = node_name;
  // Each of the five values keeps only its low eight bits, so 256 is stored as 0.
  for (size_t i = 0; i < 5; ++i) command->data[i] = static_cast<uint8_t>(data[i]);
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemSaveConf(double delay,
                                                                                           PI_StringType* node_name) {
  // A missing node name returns null without a report.
  if (node_name == nullptr) return nullptr;
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_SaveConf>(commands_, kPICommandSaveConf, delay);
  command->node_name = node_name;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemAssignFIDRange(
    double delay, PI_StringType* node_name, PI_IntegerType start_index) {
  // The form without PIDs leaves command->pids as the command was constructed.
  if (node_name == nullptr) return nullptr;
  auto* command =
      PoolCommand<PI_ScheduleTableCommandItemType_AssignFIDRange>(commands_, kPICommandAssignFIDRange, delay);
  command->node_name = node_name;
  command->start_index = start_index;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemAssignFIDRange(
    double delay, PI_StringType* node_name, PI_IntegerType start_index, const PI_IntegerType (&pids)[4]) {
  if (node_name == nullptr) return nullptr;
  auto* command =
      PoolCommand<PI_ScheduleTableCommandItemType_AssignFIDRange>(commands_, kPICommandAssignFIDRange, delay);
  command->node_name = node_name;
  command->start_index = start_index;
  // The four PIDs are appended in order, each narrowed to its low eight bits.
  for (PI_IntegerType pid : pids) command->pids.push_back(static_cast<uint8_t>(pid));
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemFreeFormat(
    double delay, const PI_IntegerType (&data)[8]) {
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_FreeFormat>(commands_, kPICommandFreeFormat, delay);
  // Each of the eight data values is narrowed to its low eight bits.
  for (size_t i = 0; i < 8; ++i) command->data[i] = static_cast<uint8_t>(data[i]);
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemAssignFID(
    double delay, PI_StringType* node_name, PI_StringType* frame_name) {
  // Both names are required; a missing one returns null without a report.
  if (node_name == nullptr || frame_name == nullptr) return nullptr;
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_AssignFID>(commands_, kPICommandAssignFID, delay);
  command->node_name = node_name;
  command->frame_name = frame_name;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemUnassignFID(
    double delay, PI_StringType* node_name, PI_StringType* frame_name) {
  // Both names are required; a missing one returns null without a report.
  if (node_name == nullptr || frame_name == nullptr) return nullptr;
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_UnassignFID>(commands_, kPICommandUnassignFID, delay);
  command->node_name = node_name;
  command->frame_name = frame_name;
  return command;
}

PI_ScheduleTableCommandItemType* CLDFParserInterface::AllocScheduleTableCommandItemPowerPulse(
    double delay, PI_PowerPulseDurationType duration_kind, double duration, PI_PowerPulseWaitType wait_type) {
  // Duration kind, duration and wait type are stored unchanged; nothing is checked.
  auto* command = PoolCommand<PI_ScheduleTableCommandItemType_PowerPulse>(commands_, kPICommandPowerPulse, delay);
  command->duration_kind = duration_kind;
  command->duration = duration;
  command->wait_type = wait_type;
  return command;
}

PI_ScheduleTableFrameCommandInitItemType* CLDFParserInterface::AllocScheduleTableFrameCommandInitItem(
    PI_StringType* signal_name, PI_IntegerType scalar_value, PI_IntegerListType* array_values) {
  // Both the scalar value and the array list are stored; array_values may be null.
  if (signal_name == nullptr) return nullptr;
  PI_ScheduleTableFrameCommandInitItemType* item = Pool(init_items_);
  item->signal_name = signal_name;
  item->scalar_value = scalar_value;
  item->array_values = array_values;
  return item;
}

PI_ScheduleTableFrameCommandInitItemListType* CLDFParserInterface::AllocScheduleTableFrameCommandInitList(
    PI_ScheduleTableFrameCommandInitItemType* first) {
  // Unlike the other list allocators, a null first item gives null rather than an empty list.
  if (first == nullptr) return nullptr;
  PI_ScheduleTableFrameCommandInitItemListType* list = Pool(init_lists_);
  list->push_back(first);
  return list;
}

PI_ScheduleTableFrameCommandInitItemListType* CLDFParserInterface::AppendScheduleTableFrameCommandInitItem(
    PI_ScheduleTableFrameCommandInitItemListType* list, PI_ScheduleTableFrameCommandInitItemType* item) {
  // A null list or item gives null.
  if (list == nullptr || item == nullptr) return nullptr;
  list->push_back(item);
  return list;
}

// ---- encodings and representations

CLDFSignalEncoding* CLDFParserInterface::AllocSignalEncoding(PI_StringType* name,
                                                             PI_SignalEncodingEntryListType* entries) {
  // Missing arguments return null silently; a duplicate name is reported and returns null, and its
  // entries then stay owned by loose_entries_.
  if (model_ == nullptr || name == nullptr || entries == nullptr) return nullptr;
  if (model_->FindSignalEncoding(*name) != nullptr) {
    return Error(kLDFDefinitionError, "Signal encoding '%s' defined multiple times.", name->c_str()), nullptr;
  }
  // The encoding takes the entries over from the interface's care one at a time, so each entry
  // has exactly one owner also when memory runs out on the way.
  auto encoding = std::make_unique<CLDFSignalEncoding>(*name);
  for (CLDFSignalEncodingEntry* entry : *entries) {
    encoding->AddEntry(entry);
    auto loose = loose_entries_.find(entry);
    if (loose != loose_entries_.end()) {
      (void)loose->second.release();
      loose_entries_.erase(loose);
    }
  }
  // The list is cleared so it no longer refers to entries that belong to the encoding.
  entries->clear();
  // When the model refuses, the unique_ptr destroys the encoding on return.
  if (!model_->AddSignalEncoding(encoding.get())) {
    return Error(kLDFObjectError, "Can't append signal encoding object '%s' to LDF.", name->c_str()), nullptr;
  }
  // Ownership is handed to the model only after AddSignalEncoding accepted the encoding.
  return encoding.release();
}

PI_SignalEncodingEntryListType* CLDFParserInterface::AllocSignalEncodingEntryList(PI_SignalEncodingEntryType first) {
  // A null first entry yields an empty pooled list.
  PI_SignalEncodingEntryListType* list = Pool(entry_lists_);
  if (first != nullptr) list->push_back(first);
  return list;
}

PI_SignalEncodingEntryListType* CLDFParserInterface::AppendSignalEncodingEntry(PI_SignalEncodingEntryListType* list,
                                                                               PI_SignalEncodingEntryType entry) {
  // A null list or entry gives null.
  if (list == nullptr || entry == nullptr) return nullptr;
  list->push_back(entry);
  return list;
}

namespace {
// Creates a T, keeps its owning unique_ptr in the map under its own raw address and returns that
// address; entries never taken over by an encoding stay owned by the map.
template <typename T, typename... Args>
T* Adopt(std::unordered_map<CLDFSignalEncodingEntry*, std::unique_ptr<CLDFSignalEncodingEntry>>& loose,
         Args&&... args) {
  auto entry = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = entry.get();
  loose.emplace(raw, std::move(entry));
  return raw;
}
}  // namespace

PI_SignalEncodingEntryType CLDFParserInterface::AllocSignalEncodingEntry(PI_IntegerType value, PI_StringType* text) {
  // The value is narrowed to uint16_t and a null text becomes an empty string.
  return Adopt<CLDFSignalEncodingEntry_LogicalValue>(loose_entries_, static_cast<uint16_t>(value),
                                                     text != nullptr ? *text : std::string());
}

PI_SignalEncodingEntryType CLDFParserInterface::AllocSignalEncodingEntry(PI_IntegerType minimum,
                                                                         PI_IntegerType maximum, double scale,
                                                                         double offset, PI_StringType* unit) {
  // Minimum and maximum are narrowed to uint16_t, while scale and offset are kept as doubles; a
  // null unit becomes an empty string.
  return Adopt<CLDFSignalEncodingEntry_PhysicalValue>(loose_entries_, static_cast<uint16_t>(minimum),
                                                      static_cast<uint16_t>(maximum), scale, offset,
                                                      unit != nullptr ? *unit : std::string());
}

PI_SignalEncodingEntryType CLDFParserInterface::AllocSignalEncodingEntryBCD() {
  // A BCD entry takes no values; like every entry, it stays in loose_entries_ until an encoding
  // takes it over.
  return Adopt<CLDFSignalEncodingEntry_BCDValue>(loose_entries_);
}

PI_SignalEncodingEntryType CLDFParserInterface::AllocSignalEncodingEntryASCII() {
  // An ASCII entry takes no values; like every entry, it stays in loose_entries_ until an encoding
  // takes it over.
  return Adopt<CLDFSignalEncodingEntry_ASCIIValue>(loose_entries_);
}

PI_SignalRepresentationItemType* CLDFParserInterface::AllocSignalRepresentationItem(PI_StringType* encoding_name,
                                                                                    PI_StringListType* signal_names) {
  // Both the encoding name and the signal list are required; a missing one returns null without a
  // report.
  if (encoding_name == nullptr || signal_names == nullptr) return nullptr;
  PI_SignalRepresentationItemType* item = Pool(representation_items_);
  item->encoding_name = encoding_name;
  item->signal_names = signal_names;
  return item;
}

// ---- lists

PI_StringListType* CLDFParserInterface::AllocStringList(PI_StringType* first) {
  // A null first string yields an empty pooled list.
  PI_StringListType* list = Pool(string_lists_);
  if (first != nullptr) list->push_back(first);
  return list;
}

PI_StringListType* CLDFParserInterface::AppendStringListItem(PI_StringListType* list, PI_StringType* item) {
  // A null list or item is ignored silently and the list pointer is returned as given.
  if (list != nullptr && item != nullptr) list->push_back(item);
  return list;
}

PI_IntegerListType* CLDFParserInterface::AllocIntegerList(PI_IntegerType first) {
  PI_IntegerListType* list = Pool(integer_lists_);
  // The list starts with the given value, so it is never empty.
  list->push_back(first);
  return list;
}

// A null list is ignored silently and returned as given.
PI_IntegerListType* CLDFParserInterface::AppendIntegerListItem(PI_IntegerListType* list, PI_IntegerType value) {
  if (list != nullptr) list->push_back(value);
  return list;
}

PI_StringIntegerPairListType* CLDFParserInterface::AllocStringIntegerPairList(PI_StringType* name,
                                                                              PI_IntegerType value) {
  PI_StringIntegerPairListType* list = Pool(pair_lists_);
  // A null name leaves the new pooled list empty.
  if (name != nullptr) list->emplace_back(name, value);
  return list;
}

PI_StringIntegerPairListType* CLDFParserInterface::AppendStringIntegerPairListItem(PI_StringIntegerPairListType* list,
                                                                                   PI_StringType* name,
                                                                                   PI_IntegerType value) {
  // A null list or name is ignored silently and the list pointer is returned as given.
  if (list != nullptr && name != nullptr) list->emplace_back(name, value);
  return list;
}

// ---- text and numbers

PI_StringType* CLDFParserInterface::AllocString(const std::string* text) {
  PI_StringType* string = Pool(strings_);
  // A null text leaves the pooled string as the pool made it.
  if (text != nullptr) *string = *text;
  return string;
}

// A null text returns a fresh pooled string as the pool made it.
PI_StringType* CLDFParserInterface::AllocStringUnquoted(const std::string* text) {
  PI_StringType* string = Pool(strings_);
  if (text == nullptr) return string;
  size_t begin = 0;
  size_t end = text->size();
  // One leading and one trailing quote are stripped independently: "abc" in quotes gives abc, abc
  // with a trailing quote gives abc, and a lone quote gives an empty string because end is not
  // above begin.
  if (end > 0 && (*text)[0] == '"') begin = 1;
  if (end > begin && (*text)[end - 1] == '"') --end;
  string->assign(*text, begin, end - begin);
  return string;
}

PI_StringType* CLDFParserInterface::DoubleToVersionStr(double value, bool quoted) {
  PI_StringType* string = Pool(strings_);
  // The number is formatted by FormatDouble and, when quoted is set, wrapped in double quotes.
  const std::string number = FormatDouble(value, -1, 2);
  *string = quoted ? "\"" + number + "\"" : number;
  return string;
}

PI_IntegerType CLDFParserInterface::StrToInt(const std::string* text) {
  // A null or unparsable text is reported and gives 0, so only error_count_ tells a failed
  // conversion from a real 0.
  if (text == nullptr) return Error(kLDFObjectError, "Trying to convert a NULL string to an integer value."), 0;
  int32_t value = 0;
  // The parse goes into an int32_t, so the result is limited to that range.
  if (!ParseLong(*text, &value, 0)) {
    return Error(kLDFObjectError, "Trying to convert an invalid string '%s' to an integer value.", text->c_str()), 0;
  }
  return value;
}

PI_RealType CLDFParserInterface::StrToDouble(const std::string* text) {
  // A null or unparsable text is reported and gives 0.0, so only error_count_ tells a failed
  // conversion from a real zero.
  if (text == nullptr) return Error(kLDFObjectError, "Trying to convert a NULL string to a float value."), 0.0;
  double value = 0.0;
  if (!ParseDouble(*text, &value)) {
    return Error(kLDFObjectError, "Trying to convert an invalid string '%s' to a float value.", text->c_str()), 0.0;
  }
  return value;
}
