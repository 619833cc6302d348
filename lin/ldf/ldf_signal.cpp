/*
 * Implements the signal side of the LDF model: signals, signal groups, encoding entries, encodings
 * and representations, each linked to the others from both ends. One end of a link holds a pointer
 * and the other a set of back references. Adders on the set side hand the work to the pointer
 * holder's setter: AddResponseErrorUser calls SetResponseErrorSignal, AddEntry calls SetEncoding,
 * and AddSignal calls SetRepresentation. Destructors and the Detach helpers take each set out
 * whole before calling the other side. Value text flows from a signal to its representation's
 * encoding, then through that encoding's entries in list order. An encoding owns and deletes its
 * entries but not its representations.
 */
#include "lin/ldf/ldf_signal.h"

#include <algorithm>

#include "foundation/containers.h"
#include "foundation/text.h"
#include "lin/ldf/ldf_frame.h"
#include "lin/ldf/ldf_node.h"

namespace {
// rfind with start position 0 can only match at index 0, so the result is 0 exactly when name
// begins with prefix; "MasterReq2" with "MasterReq" gives 0, "XMasterReq" gives npos.
bool StartsWith(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }
}  // namespace

// ---- CLDFSignal

// Each teardown takes a set out whole and walks it once; the other side's removal then finds
// nothing left here to call back for.
CLDFSignal::~CLDFSignal() {
  // The representation link is cleared through SetRepresentation, the same path used to change it.
  // Base destructor work runs after a derived destructor such as DetachStandard has already
  // dropped the publisher, subscribers and frames.
  SetRepresentation(nullptr);
  // Each schedule frame command drops the initializer it keeps for this signal.
  for (CLDFScheduleTableFrameCommand* command : frame_commands_.TakeAll()) command->RemoveSignalInitializer(this);
  // Every attributes object that lists this signal as its response error signal gets that pointer
  // cleared.
  for (CLDFNodeAttributesLIN2x* attributes : response_error_users_.TakeAll()) {
    attributes->SetResponseErrorSignal(nullptr);
  }
  // Each attributes object removes this signal from its fault state list; the local set is already
  // empty by then.
  for (CLDFNodeAttributesLIN2x* attributes : fault_state_users_.TakeAll()) attributes->RemoveFaultStateSignal(this);
  // RemoveSignal erases every entry of this signal in the group, duplicates included.
  for (CLDFSignalGroup* group : signal_groups_.TakeAll()) group->RemoveSignal(this);
}

// The last argument names the representation's back set, signals_, which this link pairs with. The
// same call with nullptr is how the destructor and CLDFSignalRepresentation::DetachSignals undo
// the link.
bool CLDFSignal::SetRepresentation(CLDFSignalRepresentation* representation) {
  return CLDFRelink(this, representation_, representation, &CLDFSignalRepresentation::signals_);
}

// A null argument gives false. Otherwise the attributes side's setter decides, and its result is
// returned; response_error_users_ is not touched here.
bool CLDFSignal::AddResponseErrorUser(CLDFNodeAttributesLIN2x* attributes) {
  if (attributes == nullptr) return false;
  return attributes->SetResponseErrorSignal(this);
}

// Returns true for any non-null argument, including one that was not a user. The attributes side
// is told to clear only when the erase actually removed it.
bool CLDFSignal::RemoveResponseErrorUser(CLDFNodeAttributesLIN2x* attributes) {
  if (attributes == nullptr) return false;
  if (response_error_users_.Erase(attributes)) attributes->SetResponseErrorSignal(nullptr);
  return true;
}

// The lambda that tells the attributes side to add this signal goes to InsertLinked together with
// the insertion. The result is true for any non-null argument, a repeated one included.
bool CLDFSignal::AddFaultStateUser(CLDFNodeAttributesLIN2x* attributes) {
  if (attributes == nullptr) return false;
  fault_state_users_.InsertLinked(attributes, [&] { attributes->AddFaultStateSignal(this); });
  return true;
}

// As with response error users, the other side is called only when the erase found the entry.
bool CLDFSignal::RemoveFaultStateUser(CLDFNodeAttributesLIN2x* attributes) {
  if (attributes == nullptr) return false;
  if (fault_state_users_.Erase(attributes)) attributes->RemoveFaultStateSignal(this);
  return true;
}

// A cross-cast from the signal to the initializer base it is combined with:
// CLDFStandardScalarSignal, CLDFStandardArraySignal and CLDFDiagnosticSignal each also derive from
// an initializer class. It yields null for a signal type that has none.
CLDFSignalInitializer* CLDFSignal::GetInitializer() { return dynamic_cast<CLDFSignalInitializer*>(this); }

// The encoding, not the representation, formats the value. For example, raw 5 with no
// representation gives "5".
bool CLDFSignal::GetValueText(uint16_t raw, std::string& text) const {
  if (representation_ == nullptr) {
    text = FormatULong(raw, -1, -1);
    return true;
  }
  if (representation_->GetEncoding() == nullptr) return false;
  return representation_->GetEncoding()->GetValueText(raw, text);
}

// ---- CLDFStandardSignal

CLDFStandardSignal::CLDFStandardSignal(const std::string& name, uint16_t size, int32_t kind, CLDFNode* publisher,
                                       const CLDFOrderedSet<CLDFNode*>& subscribers,
                                       CLDFSignalRepresentation* representation)
    : CLDFSignal(name, size, kind) {
  // Publisher, subscribers and representation are linked in that order. A throw at any step is
  // caught so that links already made can be undone before rethrowing.
  try {
    SetPublisher(publisher);
    for (CLDFNode* node : subscribers) {
      // Null subscribers are skipped. Each subscription is made from the node side through
      // AddSubscribedSignal.
      if (node != nullptr) node->AddSubscribedSignal(this);
    }
    SetRepresentation(representation);
  } catch (...) {
    // No destructor of this class runs for a constructor that failed; the base one still does.
    DetachStandard();
    // After the rethrow, the fully built CLDFSignal base is destroyed as well, and its destructor
    // clears the representation and the remaining sets.
    throw;
  }
}

// Runs before ~CLDFSignal, so the standard links go first and the common ones after.
CLDFStandardSignal::~CLDFStandardSignal() { DetachStandard(); }

void CLDFStandardSignal::DetachStandard() {
  SetPublisher(nullptr);
  // Each subscriber node removes this signal from its own list; the local set is taken out first.
  for (CLDFNode* node : subscribers_.TakeAll()) node->RemoveSubscribedSignal(this);
  // Each frame removes this signal from its layout.
  for (CLDFUnconditionalFrame* frame : frames_.TakeAll()) frame->RemoveSignal(this);
}

bool CLDFStandardSignal::SetPublisher(CLDFNode* node) {
  // Pairs publisher_ with the node's published_signals_ set.
  return CLDFRelink(this, publisher_, node, &CLDFNode::published_signals_);
}

bool CLDFStandardSignal::AddSubscriber(CLDFNode* node) {
  if (node == nullptr) return false;
  // The node side is updated through the lambda given to InsertLinked; any non-null node gives
  // true.
  subscribers_.InsertLinked(node, [&] { node->AddSubscribedSignal(this); });
  return true;
}

bool CLDFStandardSignal::RemoveSubscriber(CLDFNode* node) {
  if (node == nullptr) return false;
  // The node is told to drop the subscription only if it was listed here.
  if (subscribers_.Erase(node)) node->RemoveSubscribedSignal(this);
  return true;
}

// ---- CLDFDiagnosticSignal

CLDFDiagnosticSignal::CLDFDiagnosticSignal(const std::string& name, uint16_t size, uint16_t initial_value,
                                           CLDFSignalRepresentation* representation)
    : CLDFSignal(name, size, kLDFSignalDiagnostic), CLDFScalarSignalInitializer(initial_value) {
  // A single link is made here. If it throws, the constructed bases are destroyed, and ~CLDFSignal
  // clears the representation.
  SetRepresentation(representation);
}

CLDFDiagnosticSignal::~CLDFDiagnosticSignal() {
  // Only the diagnostic frames are dropped here; the base destructor handles the other links.
  for (CLDFDiagnosticFrame* frame : frames_.TakeAll()) frame->RemoveSignal(this);
}

// The comparison is case-sensitive, so "masterReq1" gives false.
bool CLDFDiagnosticSignal::IsMasterReq() const { return StartsWith(GetName(), "MasterReq"); }
bool CLDFDiagnosticSignal::IsSlaveResp() const { return StartsWith(GetName(), "SlaveResp"); }

// ---- CLDFSignalGroup

CLDFSignalGroup::~CLDFSignalGroup() {
  // The group removes itself from each signal's signal_groups_ directly. A signal listed twice is
  // erased twice, and the second erase finds nothing.
  for (const auto& entry : entries_) entry.first->signal_groups_.Erase(this);
}

bool CLDFSignalGroup::AddSignal(CLDFSignal* signal, uint16_t bit_offset) {
  if (signal == nullptr) return false;
  // The reservation comes before the signal's set is touched, so if it throws, neither side has
  // changed yet.
  ReserveOneMore(entries_);
  // Adding a signal that is already listed leaves one group in its set but gives a second pair in
  // entries_.
  signal->signal_groups_.Insert(this);
  entries_.emplace_back(signal, bit_offset);
  return true;
}

bool CLDFSignalGroup::RemoveSignal(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  // Removes every pair for this signal. The result is true even when the signal was not in the
  // group.
  std::erase_if(entries_, [signal](const auto& entry) { return entry.first == signal; });
  signal->signal_groups_.Erase(this);
  return true;
}

// ---- encoding entries

CLDFSignalEncodingEntry::~CLDFSignalEncodingEntry() {
  // When the encoding destructor deletes an entry it has already cleared encoding_, so this call
  // is skipped in that case.
  if (encoding_ != nullptr) encoding_->RemoveEntry(this);
}

bool CLDFSignalEncodingEntry::SetEncoding(CLDFSignalEncoding* encoding) {
  // Pairs encoding_ with the encoding's entries_ set.
  return CLDFRelink(this, encoding_, encoding, &CLDFSignalEncoding::entries_);
}

// Only the single stored value matches. With value_ 3 and text "On", raw 3 gives "On"; raw 4 gives
// "#INV#" and false.
bool CLDFSignalEncodingEntry_LogicalValue::GetValueText(uint16_t raw, std::string& text) const {
  if (raw != value_) {
    text = kLDFInvalidValueText;
    return false;
  }
  text = text_;
  return true;
}

bool CLDFSignalEncodingEntry_PhysicalValue::GetPhysicalValue(uint16_t raw, double& value) const {
  // Both bounds are inclusive. With minimum 0 and maximum 100, raw 100 passes and raw 101 fails.
  if (raw < minimum_ || raw > maximum_) {
    value = 0.0;
    return false;
  }
  // raw is converted to double by the multiplication. For example, scale 0.5 and offset -10 map
  // raw 40 to 40 × 0.5 − 10 = 10.0.
  value = raw * scale_ + offset_;
  return true;
}

bool CLDFSignalEncodingEntry_PhysicalValue::GetValueText(uint16_t raw, std::string& text) const {
  double value = 0.0;
  if (!GetPhysicalValue(raw, value)) {
    text = kLDFInvalidValueText;
    return false;
  }
  text = FormatDouble(value, -1, -1);
  // The unit follows after one space, and only when it is non-empty.
  if (!unit_.empty()) text += " " + unit_;
  return true;
}

// Reads each 4-bit group, lowest first, as one decimal digit. For raw 0x1234: 4×1 + 3×10 + 2×100 +
// 1×1000 = 1234. For raw 0x1A the first nibble is 10, so it fails. Raw 0 skips the loop and gives
// 0 and true. The largest result is 9999, from 0x9999.
bool CLDFSignalEncodingEntry_BCDValue::GetDecimalValue(uint16_t raw, uint32_t& value) const {
  uint32_t result = 0;
  uint32_t factor = 1;
  for (uint32_t rest = raw; rest != 0; rest >>= 4) {
    const uint32_t digit = rest & 0xF;
    if (digit > 9) {
      value = 0;
      return false;
    }
    result += digit * factor;
    factor *= 10;
  }
  value = result;
  return true;
}

bool CLDFSignalEncodingEntry_BCDValue::GetValueText(uint16_t raw, std::string& text) const {
  uint32_t value = 0;
  if (!GetDecimalValue(raw, value)) {
    text = kLDFInvalidValueText;
    return false;
  }
  text = FormatULong(value, -1, -1);
  return true;
}

bool CLDFSignalEncodingEntry_ASCIIValue::GetCharacter(uint16_t raw, char& character) const {
  if (raw > 255) {
    character = 0;
    return false;
  }
  // Control codes in 0x00–0x1F and 0x7F–0x9F map to '.'. Others, such as 0x41, become that byte,
  // 'A'.
  const bool control = raw < 0x20 || (raw >= 0x7F && raw <= 0x9F);
  character = control ? '.' : static_cast<char>(static_cast<unsigned char>(raw));
  return true;
}

bool CLDFSignalEncodingEntry_ASCIIValue::GetValueText(uint16_t raw, std::string& text) const {
  char character = 0;
  if (!GetCharacter(raw, character)) {
    text = kLDFInvalidValueText;
    return false;
  }
  // The text is exactly one character long.
  text.assign(1, character);
  return true;
}

// ---- CLDFSignalEncoding

CLDFSignalEncoding::CLDFSignalEncoding(const std::string& name, const std::vector<CLDFSignalEncodingEntry*>& entries)
    : name_(name) {
  try {
    // Each entry is linked through entry->SetEncoding; null entries are skipped, since AddEntry
    // returns false for them.
    for (CLDFSignalEncodingEntry* entry : entries) AddEntry(entry);
  } catch (...) {
    // encoding_ is cleared directly rather than through SetEncoding, so nothing calls back into
    // this half-built encoding. None of the entries are deleted.
    for (CLDFSignalEncodingEntry* entry : entries_.TakeAll()) entry->encoding_ = nullptr;
    throw;
  }
}

CLDFSignalEncoding::~CLDFSignalEncoding() {
  for (CLDFSignalEncodingEntry* entry : entries_.TakeAll()) {
    // Clearing encoding_ before delete keeps the entry's destructor from calling RemoveEntry on
    // this encoding while it is being destroyed.
    entry->encoding_ = nullptr;
    delete entry;
  }
  // Representations are only unlinked, not deleted.
  for (CLDFSignalRepresentation* representation : representations_.TakeAll()) representation->SetEncoding(nullptr);
}

bool CLDFSignalEncoding::AddEntry(CLDFSignalEncodingEntry* entry) {
  if (entry == nullptr) return false;
  // The entry's own setter makes the link; its result is returned.
  return entry->SetEncoding(this);
}

bool CLDFSignalEncoding::RemoveEntry(CLDFSignalEncodingEntry* entry) {
  if (entry == nullptr) return false;
  // An entry that already points at another encoding keeps that link. A removed entry is not
  // deleted and belongs to the caller again.
  if (entries_.Erase(entry) && entry->GetEncoding() == this) entry->SetEncoding(nullptr);
  return true;
}

bool CLDFSignalEncoding::AddRepresentation(CLDFSignalRepresentation* representation) {
  if (representation == nullptr) return false;
  // The representation's setter makes the link.
  return representation->SetEncoding(this);
}

bool CLDFSignalEncoding::RemoveRepresentation(CLDFSignalRepresentation* representation) {
  if (representation == nullptr) return false;
  // Unlike RemoveEntry, this clears the representation's encoding without checking where it
  // points.
  if (representations_.Erase(representation)) representation->SetEncoding(nullptr);
  return true;
}

bool CLDFSignalEncoding::GetValueText(uint16_t raw, std::string& text) const {
  // Each entry that fails also writes "#INV#" into text. With entries [logical 0 "Off", physical
  // 1..254], raw 0 gives "Off" and raw 255 gives "#INV#" and false; an encoding with no entries
  // does the same.
  for (const CLDFSignalEncodingEntry* entry : entries_) {
    if (entry->GetValueText(raw, text)) return true;
  }
  text = kLDFInvalidValueText;
  return false;
}

// ---- CLDFSignalRepresentation

CLDFSignalRepresentation::CLDFSignalRepresentation(CLDFSignalEncoding* encoding) { SetEncoding(encoding); }

CLDFSignalRepresentation::CLDFSignalRepresentation(CLDFSignalEncoding* encoding,
                                                   const CLDFOrderedSet<CLDFSignal*>& signals) {
  try {
    // Signals are attached before the encoding. AddSignal moves a signal away from any other
    // representation.
    for (CLDFSignal* signal : signals) AddSignal(signal);
    SetEncoding(encoding);
  } catch (...) {
    // No destructor runs for an object whose constructor failed.
    DetachSignals();
    // Signals linked so far are released before the exception continues.
    throw;
  }
}

CLDFSignalRepresentation::~CLDFSignalRepresentation() {
  // Signals are released before the encoding link is dropped.
  DetachSignals();
  SetEncoding(nullptr);
}

void CLDFSignalRepresentation::DetachSignals() {
  // The set is taken out first; each signal then clears its own pointer through SetRepresentation.
  for (CLDFSignal* signal : signals_.TakeAll()) signal->SetRepresentation(nullptr);
}

bool CLDFSignalRepresentation::SetEncoding(CLDFSignalEncoding* encoding) {
  // Pairs encoding_ with the encoding's representations_ set.
  return CLDFRelink(this, encoding_, encoding, &CLDFSignalEncoding::representations_);
}

bool CLDFSignalRepresentation::AddSignal(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  // The signal's setter makes the link, so a signal held by another representation moves here.
  return signal->SetRepresentation(this);
}

bool CLDFSignalRepresentation::RemoveSignal(CLDFSignal* signal) {
  if (signal == nullptr) return false;
  // A signal that already points at another representation keeps that link.
  if (signals_.Erase(signal) && signal->GetRepresentation() == this) signal->SetRepresentation(nullptr);
  return true;
}
