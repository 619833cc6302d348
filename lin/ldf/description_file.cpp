/*
 * Keeps the ownership rules of the description file model. Each named item goes through AddNamed,
 * which refuses null or foreign items, answers a taken name by whether it holds the very same
 * object, registers the new item, runs an index step that files it into the set of its kind, and
 * only then marks this file as owner. Removers reverse this through RemoveNamed, take the item out
 * of its kind sets and delete it on request. Node attributes and signal representations have no
 * name and go straight into ordered sets. The destructor clears every index set and deletes what
 * each register and owning set held.
 */
#include "lin/ldf/description_file.h"

namespace {
// Forwards to the register's hash lookup, so every Find method matches names exactly.
template <typename T>
T* FindIn(const CLDFNameRegister<T>& registry, const std::string& name) {
  return registry.Find(name);
}

// Takes every item out of its register before deleting it.
template <typename T>
void DeleteAll(CLDFNameRegister<T>& registry) {
  for (const auto& entry : registry.TakeAll()) delete entry.second;
}

// The same teardown for the unnamed owning sets.
template <typename T>
void DeleteAll(CLDFOrderedSet<T*>& set) {
  for (T* item : set.TakeAll()) delete item;
}
}  // namespace

CLINDescriptionFile::CLINDescriptionFile()
    : protocol_version_("2.2"), language_version_("2.2"), lin_speed_(19.2) {}

CLINDescriptionFile::CLINDescriptionFile(const CLDFVersion& protocol_version, const CLDFVersion& language_version,
                                         double lin_speed, const std::string& channel_name)
    : protocol_version_(protocol_version),
      language_version_(language_version),
      lin_speed_(lin_speed),
      channel_name_(channel_name) {}

// Index sets hold pointers to items that the registers own, so they are only cleared, each before
// its register's items are deleted; master_node_ is dropped before the nodes for the same reason.
CLINDescriptionFile::~CLINDescriptionFile() {
  DeleteAll(schedule_tables_);
  unconditional_frames_.Clear();
  sporadic_frames_.Clear();
  event_triggered_frames_.Clear();
  diagnostic_frames_.Clear();
  DeleteAll(frames_);
  DeleteAll(signal_representations_);
  DeleteAll(signal_encodings_);
  standard_signals_.Clear();
  diagnostic_signals_.Clear();
  DeleteAll(signals_);
  DeleteAll(signal_groups_);
  DeleteAll(node_attributes_);
  DeleteAll(node_configurations_);
  master_node_ = nullptr;
  physical_slave_nodes_.Clear();
  DeleteAll(nodes_);
}

CLDFNode* CLINDescriptionFile::FindNode(const std::string& name) const { return FindIn(nodes_, name); }
CLDFNodeConfiguration* CLINDescriptionFile::FindNodeConfiguration(const std::string& name) const {
  return FindIn(node_configurations_, name);
}
CLDFSignal* CLINDescriptionFile::FindSignal(const std::string& name) const { return FindIn(signals_, name); }
CLDFSignalGroup* CLINDescriptionFile::FindSignalGroup(const std::string& name) const {
  return FindIn(signal_groups_, name);
}
CLDFSignalEncoding* CLINDescriptionFile::FindSignalEncoding(const std::string& name) const {
  return FindIn(signal_encodings_, name);
}
CLDFFrame* CLINDescriptionFile::FindFrame(const std::string& name) const { return FindIn(frames_, name); }
CLDFScheduleTable* CLINDescriptionFile::FindScheduleTable(const std::string& name) const {
  return FindIn(schedule_tables_, name);
}

// Example: with one signal named "S1" registered, a second object of that name gives false and
// stays unowned, while the registered object itself gives true with no change.
template <typename T, typename Index>
bool CLINDescriptionFile::AddNamed(CLDFNameRegister<T>& registry, T* item, Index index) {
  if (item == nullptr || (item->GetOwner() != nullptr && item->GetOwner() != this)) return false;
  if (T* present = registry.Find(item->GetName())) return present == item;
  registry.Insert(item);
  // If index() throws, for example when a set insert runs out of memory, the register entry is
  // undone before the exception goes on. Own() has not run yet, so the item is left out of the
  // register and unowned.
  try {
    index();
  } catch (...) {
    registry.Erase(item);
    throw;
  }
  Own(item, this);
  return true;
}

template <typename T>
bool CLINDescriptionFile::RemoveNamed(CLDFNameRegister<T>& registry, T* item) {
  // Only items this file owns pass. Erase also checks that the name maps to this very object, so a
  // different item with the same name is refused.
  if (item == nullptr || item->GetOwner() != this) return false;
  if (!registry.Erase(item)) return false;
  // The owner is cleared, so the item can be added to this file or another one again.
  Own(item, nullptr);
  return true;
}

bool CLINDescriptionFile::AddNode(CLDFNode* node) {
  if (node == nullptr || (node->GetOwner() != nullptr && node->GetOwner() != this)) return false;
  // A node registered already keeps the master role as it stands.
  if (CLDFNode* present = nodes_.Find(node->GetName())) return present == node;
  // The cast is done before the add, so the index step that AddNamed runs only has to insert.
  auto* physical = dynamic_cast<CLDFPhysicalSlaveNode*>(node);
  if (!AddNamed(nodes_, node, [&] {
        if (physical != nullptr) physical_slave_nodes_.Insert(physical);
      })) {
    return false;
  }
  // Each newly added master node takes the master role; a master added earlier stays registered as
  // a plain node.
  if (auto* master = dynamic_cast<CLDFMasterNode*>(node)) master_node_ = master;
  return true;
}

bool CLINDescriptionFile::SetMasterNode(CLDFMasterNode* node) {
  // For a node that is registered already, AddNode returns true early without touching
  // master_node_, so the role is set here again; a null or foreign node gives false.
  if (!AddNode(node)) return false;
  master_node_ = node;
  return true;
}

bool CLINDescriptionFile::AddNodeConfiguration(CLDFNodeConfiguration* configuration) {
  return AddNamed(node_configurations_, configuration);
}

bool CLINDescriptionFile::AddSignal(CLDFSignal* signal) {
  // The casts are independent, so a class deriving from both kinds would land in both sets.
  return AddNamed(signals_, signal, [&] {
    if (auto* standard = dynamic_cast<CLDFStandardSignal*>(signal)) standard_signals_.Insert(standard);
    if (auto* diagnostic = dynamic_cast<CLDFDiagnosticSignal*>(signal)) diagnostic_signals_.Insert(diagnostic);
  });
}

bool CLINDescriptionFile::AddSignalGroup(CLDFSignalGroup* group) { return AddNamed(signal_groups_, group); }

bool CLINDescriptionFile::AddSignalEncoding(CLDFSignalEncoding* encoding) {
  return AddNamed(signal_encodings_, encoding);
}

bool CLINDescriptionFile::AddFrame(CLDFFrame* frame) {
  return AddNamed(frames_, frame, [&] {
    if (auto* unconditional = dynamic_cast<CLDFUnconditionalFrame*>(frame)) unconditional_frames_.Insert(unconditional);
    if (auto* sporadic = dynamic_cast<CLDFSporadicFrame*>(frame)) sporadic_frames_.Insert(sporadic);
    if (auto* event = dynamic_cast<CLDFEventTriggeredFrame*>(frame)) event_triggered_frames_.Insert(event);
    if (auto* diagnostic = dynamic_cast<CLDFDiagnosticFrame*>(frame)) diagnostic_frames_.Insert(diagnostic);
  });
}

bool CLINDescriptionFile::AddScheduleTable(CLDFScheduleTable* table) { return AddNamed(schedule_tables_, table); }

bool CLINDescriptionFile::AddNodeAttributes(CLDFNodeAttributes* attributes) {
  // These items have no name, so there is no register and no duplicate check. Ownership is set
  // only after the insert has succeeded.
  if (attributes == nullptr || (attributes->GetOwner() != nullptr && attributes->GetOwner() != this)) return false;
  node_attributes_.Insert(attributes);
  Own(attributes, this);
  return true;
}

bool CLINDescriptionFile::AddSignalRepresentation(CLDFSignalRepresentation* representation) {
  if (representation == nullptr || (representation->GetOwner() != nullptr && representation->GetOwner() != this)) {
    return false;
  }
  signal_representations_.Insert(representation);
  Own(representation, this);
  return true;
}

bool CLINDescriptionFile::RemoveNode(CLDFNode* node, bool delete_it) {
  // The register and owner go first and the kind sets follow, so a refused call changes nothing.
  if (!RemoveNamed(nodes_, node)) return false;
  // Without this, master_node_ would keep pointing at a node that is no longer registered, or
  // already deleted.
  if (node == master_node_) master_node_ = nullptr;
  if (auto* physical = dynamic_cast<CLDFPhysicalSlaveNode*>(node)) physical_slave_nodes_.Erase(physical);
  if (delete_it) delete node;
  return true;
}

bool CLINDescriptionFile::RemoveNodeConfiguration(CLDFNodeConfiguration* configuration, bool delete_it) {
  if (!RemoveNamed(node_configurations_, configuration)) return false;
  if (delete_it) delete configuration;
  return true;
}

bool CLINDescriptionFile::RemoveSignal(CLDFSignal* signal, bool delete_it) {
  if (!RemoveNamed(signals_, signal)) return false;
  if (auto* standard = dynamic_cast<CLDFStandardSignal*>(signal)) standard_signals_.Erase(standard);
  if (auto* diagnostic = dynamic_cast<CLDFDiagnosticSignal*>(signal)) diagnostic_signals_.Erase(diagnostic);
  if (delete_it) delete signal;
  return true;
}

bool CLINDescriptionFile::RemoveSignalGroup(CLDFSignalGroup* group, bool delete_it) {
  if (!RemoveNamed(signal_groups_, group)) return false;
  if (delete_it) delete group;
  return true;
}

bool CLINDescriptionFile::RemoveSignalEncoding(CLDFSignalEncoding* encoding, bool delete_it) {
  if (!RemoveNamed(signal_encodings_, encoding)) return false;
  if (delete_it) delete encoding;
  return true;
}

// Undoes AddFrame's indexing; the sets of kinds the frame does not belong to are left alone.
bool CLINDescriptionFile::RemoveFrame(CLDFFrame* frame, bool delete_it) {
  if (!RemoveNamed(frames_, frame)) return false;
  if (auto* unconditional = dynamic_cast<CLDFUnconditionalFrame*>(frame)) unconditional_frames_.Erase(unconditional);
  if (auto* sporadic = dynamic_cast<CLDFSporadicFrame*>(frame)) sporadic_frames_.Erase(sporadic);
  if (auto* event = dynamic_cast<CLDFEventTriggeredFrame*>(frame)) event_triggered_frames_.Erase(event);
  if (auto* diagnostic = dynamic_cast<CLDFDiagnosticFrame*>(frame)) diagnostic_frames_.Erase(diagnostic);
  if (delete_it) delete frame;
  return true;
}

bool CLINDescriptionFile::RemoveScheduleTable(CLDFScheduleTable* table, bool delete_it) {
  if (!RemoveNamed(schedule_tables_, table)) return false;
  if (delete_it) delete table;
  return true;
}

bool CLINDescriptionFile::RemoveNodeAttributes(CLDFNodeAttributes* attributes, bool delete_it) {
  // The owner check and a successful erase both come before the owner is cleared, so an attributes
  // object owned here but absent from the set stays owned and gives false.
  if (attributes == nullptr || attributes->GetOwner() != this || !node_attributes_.Erase(attributes)) return false;
  Own(attributes, nullptr);
  if (delete_it) delete attributes;
  return true;
}

bool CLINDescriptionFile::RemoveSignalRepresentation(CLDFSignalRepresentation* representation, bool delete_it) {
  if (representation == nullptr || representation->GetOwner() != this ||
      !signal_representations_.Erase(representation)) {
    return false;
  }
  Own(representation, nullptr);
  if (delete_it) delete representation;
  return true;
}
