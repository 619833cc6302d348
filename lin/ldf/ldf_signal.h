// The signal side of the LDF model: standard and diagnostic signals with their initial values,
// signal groups, encodings with their four entry kinds, and representations.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lin/ldf/ldf_item.h"

// Values of CLDFSignal::kind_. The two standard kinds are passed by the scalar and array signal
// constructors.
inline constexpr int32_t kLDFSignalStandardScalar = 0;
inline constexpr int32_t kLDFSignalStandardArray = 1;
// Passed by CLDFDiagnosticSignal's constructor.
inline constexpr int32_t kLDFSignalDiagnostic = 2;

// Values of CLDFSignalInitializer::GetInitializerKind. They are numbered apart from the signal
// kinds above and start at 1, not 0.
inline constexpr int32_t kLDFInitializerScalar = 1;
inline constexpr int32_t kLDFInitializerArray = 2;

// Text of a raw value that no entry of its encoding accepts.
inline constexpr const char* kLDFInvalidValueText = "#INV#";

// Base of the initial value holders. Its virtual destructor makes it polymorphic, which the
// cross-cast in CLDFSignal::GetInitializer and the writer's dynamic_casts need.
class CLDFSignalInitializer {
 public:
  virtual ~CLDFSignalInitializer() = default;
  int32_t GetInitializerKind() const { return initializer_kind_; }

 protected:
  // Protected, so only the scalar and array subclasses set the kind.
  explicit CLDFSignalInitializer(int32_t kind) : initializer_kind_(kind) {}

 private:
  // Fixed at construction and never changed.
  const int32_t initializer_kind_;
};

// Holds one raw initial value and reports kind 1.
class CLDFScalarSignalInitializer : public CLDFSignalInitializer {
 public:
  explicit CLDFScalarSignalInitializer(uint16_t value) : CLDFSignalInitializer(kLDFInitializerScalar), value_(value) {}
  uint16_t GetValue() const { return value_; }
  // Changes only the stored value; the kind stays scalar.
  void SetValue(uint16_t value) { value_ = value; }

 private:
  uint16_t value_;
};

// Holds initial values in the order given or appended, and reports kind 2.
class CLDFArraySignalInitializer : public CLDFSignalInitializer {
 public:
  // Starts with no values.
  CLDFArraySignalInitializer() : CLDFSignalInitializer(kLDFInitializerArray) {}
  explicit CLDFArraySignalInitializer(const std::vector<uint16_t>& values)
      : CLDFSignalInitializer(kLDFInitializerArray), values_(values) {}
  const std::vector<uint16_t>& GetValues() const { return values_; }
  // Appends, and keeps any earlier duplicates.
  void AddValue(uint16_t value) { values_.push_back(value); }

 private:
  std::vector<uint16_t> values_;
};

// Common base of all signals: an immutable name, size and kind plus the link fields shared by
// every signal kind. Its constructor is protected, so signals are built through the concrete
// subclasses.
class CLDFSignal : public CLDFItem {
 public:
  // Virtual, so deleting through CLDFSignal* runs the derived destructors before this one.
  virtual ~CLDFSignal();

  const std::string& GetName() const { return name_; }
  uint16_t GetSize() const { return size_; }
  int32_t GetKind() const { return kind_; }
  CLDFSignalRepresentation* GetRepresentation() const { return representation_; }
  // Returns the CLDFRelink result for the new link.
  bool SetRepresentation(CLDFSignalRepresentation* representation);

  const CLDFOrderedSet<CLDFNodeAttributesLIN2x*>& GetResponseErrorUsers() const { return response_error_users_; }
  bool AddResponseErrorUser(CLDFNodeAttributesLIN2x* attributes);
  bool RemoveResponseErrorUser(CLDFNodeAttributesLIN2x* attributes);
  const CLDFOrderedSet<CLDFNodeAttributesLIN2x*>& GetFaultStateUsers() const { return fault_state_users_; }
  bool AddFaultStateUser(CLDFNodeAttributesLIN2x* attributes);
  bool RemoveFaultStateUser(CLDFNodeAttributesLIN2x* attributes);
  const CLDFOrderedSet<CLDFSignalGroup*>& GetSignalGroups() const { return signal_groups_; }
  const CLDFOrderedSet<CLDFScheduleTableFrameCommand*>& GetFrameCommands() const { return frame_commands_; }

  // The signal's own initial value holder (every standard and diagnostic signal has one).
  CLDFSignalInitializer* GetInitializer();

  // Without a representation: the decimal raw value and true. With a representation that has no
  // encoding: false, text unchanged. Else the encoding's result.
  bool GetValueText(uint16_t raw, std::string& text) const;

 protected:
  // Name, size and kind cannot change after construction.
  CLDFSignal(const std::string& name, uint16_t size, int32_t kind) : name_(name), size_(size), kind_(kind) {}

 private:
  // CLDFSignalGroup edits signal_groups_ directly in its AddSignal, RemoveSignal and destructor.
  friend class CLDFSignalGroup;
  // Granted direct access to the private link sets.
  friend class CLDFScheduleTableFrameCommand;
  // Granted direct access to the private link sets.
  friend class CLDFNodeAttributesLIN2x;
  const std::string name_;
  const uint16_t size_;
  const int32_t kind_;
  // Null means values print as plain decimal.
  CLDFSignalRepresentation* representation_ = nullptr;
  // Attributes objects whose response error signal is this one.
  CLDFOrderedSet<CLDFNodeAttributesLIN2x*> response_error_users_;
  // Attributes objects that list this signal among their fault state signals.
  CLDFOrderedSet<CLDFNodeAttributesLIN2x*> fault_state_users_;
  // Groups that list this signal at least once.
  CLDFOrderedSet<CLDFSignalGroup*> signal_groups_;
  // Schedule frame commands that hold an initializer for this signal.
  CLDFOrderedSet<CLDFScheduleTableFrameCommand*> frame_commands_;
};

// Adds a publisher, subscribers and the unconditional frames that carry the signal. Its
// constructor is protected, so instances come from the scalar or array subclasses.
class CLDFStandardSignal : public CLDFSignal {
 public:
  ~CLDFStandardSignal() override;

  CLDFNode* GetPublisher() const { return publisher_; }
  // Returns the CLDFRelink result, paired with the node's published_signals_ set.
  bool SetPublisher(CLDFNode* node);
  const CLDFOrderedSet<CLDFNode*>& GetSubscribers() const { return subscribers_; }
  // Any non-null node gives true, even one already listed.
  bool AddSubscriber(CLDFNode* node);
  // Any non-null node gives true, even one not listed.
  bool RemoveSubscriber(CLDFNode* node);
  const CLDFOrderedSet<CLDFUnconditionalFrame*>& GetFrames() const { return frames_; }

 protected:
  // Links the publisher, subscribers and representation. On a throw, links already made are undone
  // before rethrowing.
  CLDFStandardSignal(const std::string& name, uint16_t size, int32_t kind, CLDFNode* publisher,
                     const CLDFOrderedSet<CLDFNode*>& subscribers, CLDFSignalRepresentation* representation);

 private:
  // Lets frames maintain frames_ directly.
  friend class CLDFUnconditionalFrame;
  // Drops the publisher, subscriber and frame associations.
  void DetachStandard();

  // At most one publisher; null when there is none.
  CLDFNode* publisher_ = nullptr;
  CLDFOrderedSet<CLDFNode*> subscribers_;
  CLDFOrderedSet<CLDFUnconditionalFrame*> frames_;
};

// Combines the standard links with a one-value initializer, so GetInitializer gives a
// CLDFScalarSignalInitializer.
class CLDFStandardScalarSignal : public CLDFStandardSignal, public CLDFScalarSignalInitializer {
 public:
  // Delegates with an empty subscriber set.
  CLDFStandardScalarSignal(const std::string& name, uint16_t size, uint16_t initial_value, CLDFNode* publisher,
                           CLDFSignalRepresentation* representation)
      : CLDFStandardScalarSignal(name, size, initial_value, publisher, {}, representation) {}
  // Builds CLDFStandardSignal first, then the initializer, in base-list order.
  CLDFStandardScalarSignal(const std::string& name, uint16_t size, uint16_t initial_value, CLDFNode* publisher,
                           const CLDFOrderedSet<CLDFNode*>& subscribers, CLDFSignalRepresentation* representation)
      : CLDFStandardSignal(name, size, kLDFSignalStandardScalar, publisher, subscribers, representation),
        CLDFScalarSignalInitializer(initial_value) {}
  ~CLDFStandardScalarSignal() override = default;
};

// Combines the standard links with a value-list initializer.
class CLDFStandardArraySignal : public CLDFStandardSignal, public CLDFArraySignalInitializer {
 public:
  // No publisher, no subscribers and an empty initial value list; the array initializer is
  // default-constructed.
  CLDFStandardArraySignal(const std::string& name, uint16_t size, CLDFSignalRepresentation* representation)
      : CLDFStandardSignal(name, size, kLDFSignalStandardArray, nullptr, {}, representation) {}
  // Delegates with an empty subscriber set.
  CLDFStandardArraySignal(const std::string& name, uint16_t size, const std::vector<uint16_t>& initial_values,
                          CLDFNode* publisher, CLDFSignalRepresentation* representation)
      : CLDFStandardArraySignal(name, size, initial_values, publisher, {}, representation) {}
  CLDFStandardArraySignal(const std::string& name, uint16_t size, const std::vector<uint16_t>& initial_values,
                          CLDFNode* publisher, const CLDFOrderedSet<CLDFNode*>& subscribers,
                          CLDFSignalRepresentation* representation)
      : CLDFStandardSignal(name, size, kLDFSignalStandardArray, publisher, subscribers, representation),
        CLDFArraySignalInitializer(initial_values) {}
  ~CLDFStandardArraySignal() override = default;
};

// Kind 2 with a one-value initializer. It has no publisher or subscribers, only the diagnostic
// frames that carry it.
class CLDFDiagnosticSignal : public CLDFSignal, public CLDFScalarSignalInitializer {
 public:
  CLDFDiagnosticSignal(const std::string& name, uint16_t size, uint16_t initial_value,
                       CLDFSignalRepresentation* representation);
  ~CLDFDiagnosticSignal() override;

  // Diagnostic frames that carry this signal.
  const CLDFOrderedSet<CLDFDiagnosticFrame*>& GetFrames() const { return frames_; }
  // True when the name begins with "MasterReq" (respectively "SlaveResp"), case-sensitive.
  bool IsMasterReq() const;
  // Same test with "SlaveResp".
  bool IsSlaveResp() const;

 private:
  friend class CLDFDiagnosticFrame;
  // Maintained directly by CLDFDiagnosticFrame through the friend declaration.
  CLDFOrderedSet<CLDFDiagnosticFrame*> frames_;
};

// Deleted through its own class only: it has no virtual destructor.
class CLDFSignalGroup : public CLDFItem {
 public:
  // The group size is stored as given and is not checked against the entries' offsets.
  CLDFSignalGroup(const std::string& name, uint16_t group_size) : name_(name), group_size_(group_size) {}
  ~CLDFSignalGroup();

  const std::string& GetName() const { return name_; }
  uint16_t GetGroupSize() const { return group_size_; }
  // Pairs of signal and bit offset, in insertion order; the same signal may appear more than once.
  const std::vector<std::pair<CLDFSignal*, uint16_t>>& GetEntries() const { return entries_; }
  // Appends also a signal listed already.
  bool AddSignal(CLDFSignal* signal, uint16_t bit_offset);
  // Removes every entry of the signal.
  bool RemoveSignal(CLDFSignal* signal);

 private:
  const std::string name_;
  const uint16_t group_size_;
  // Each signal listed here also has this group in its signal_groups_.
  std::vector<std::pair<CLDFSignal*, uint16_t>> entries_;
};

// Kind codes of the four encoding entry classes below, returned by
// CLDFSignalEncodingEntry::GetKind.
inline constexpr int32_t kLDFEncodingLogical = 0;
inline constexpr int32_t kLDFEncodingPhysical = 1;
inline constexpr int32_t kLDFEncodingBCD = 2;
inline constexpr int32_t kLDFEncodingASCII = 3;

// Abstract base of encoding entries. An entry belongs to at most one encoding, which deletes it in
// its own destructor.
class CLDFSignalEncodingEntry {
 public:
  virtual ~CLDFSignalEncodingEntry();
  // A copy would carry encoding_ without being listed in that encoding's entries_, so copying is
  // deleted.
  CLDFSignalEncodingEntry(const CLDFSignalEncodingEntry&) = delete;
  CLDFSignalEncodingEntry& operator=(const CLDFSignalEncodingEntry&) = delete;

  // Writes its result into text: the value's text, or "#INV#" with false.
  virtual bool GetValueText(uint16_t raw, std::string& text) const = 0;

  int32_t GetKind() const { return kind_; }
  CLDFSignalEncoding* GetEncoding() const { return encoding_; }
  // Moves the entry between encodings, or detaches it when given null.
  bool SetEncoding(CLDFSignalEncoding* encoding);

 protected:
  explicit CLDFSignalEncodingEntry(int32_t kind) : kind_(kind) {}

 private:
  // CLDFSignalEncoding writes encoding_ directly while building and destroying.
  friend class CLDFSignalEncoding;
  const int32_t kind_;
  // Null while the entry belongs to no encoding.
  CLDFSignalEncoding* encoding_ = nullptr;
};

// Matches one raw value to a fixed text.
class CLDFSignalEncodingEntry_LogicalValue : public CLDFSignalEncodingEntry {
 public:
  CLDFSignalEncodingEntry_LogicalValue(uint16_t value, const std::string& text)
      : CLDFSignalEncodingEntry(kLDFEncodingLogical), value_(value), text_(text) {}
  bool GetValueText(uint16_t raw, std::string& text) const override;
  uint16_t GetValue() const { return value_; }
  const std::string& GetText() const { return text_; }

 private:
  // The only raw value this entry accepts.
  uint16_t value_;
  std::string text_;
};

// Maps an inclusive raw range linearly: value = raw × scale + offset.
class CLDFSignalEncodingEntry_PhysicalValue : public CLDFSignalEncodingEntry {
 public:
  CLDFSignalEncodingEntry_PhysicalValue(uint16_t minimum, uint16_t maximum, double scale, double offset,
                                        const std::string& unit)
      : CLDFSignalEncodingEntry(kLDFEncodingPhysical),
        minimum_(minimum),
        maximum_(maximum),
        scale_(scale),
        offset_(offset),
        unit_(unit) {}
  // Writes the formatted physical value, followed by the unit when the unit is non-empty.
  bool GetValueText(uint16_t raw, std::string& text) const override;
  // False and 0.0 outside minimum..maximum.
  bool GetPhysicalValue(uint16_t raw, double& value) const;
  uint16_t GetMinimum() const { return minimum_; }
  uint16_t GetMaximum() const { return maximum_; }
  double GetScale() const { return scale_; }
  double GetOffset() const { return offset_; }
  const std::string& GetUnit() const { return unit_; }

 private:
  // Lower raw bound, inclusive.
  uint16_t minimum_;
  // Upper raw bound, inclusive.
  uint16_t maximum_;
  double scale_;
  double offset_;
  // May be empty, in which case no unit is printed.
  std::string unit_;
};

// Reads raw as packed decimal digits, four bits per digit; the entry has no data of its own.
class CLDFSignalEncodingEntry_BCDValue : public CLDFSignalEncodingEntry {
 public:
  CLDFSignalEncodingEntry_BCDValue() : CLDFSignalEncodingEntry(kLDFEncodingBCD) {}
  bool GetValueText(uint16_t raw, std::string& text) const override;
  // False and 0 when a digit is above 9.
  bool GetDecimalValue(uint16_t raw, uint32_t& value) const;
};

// Treats raw 0..255 as one character; the entry has no data of its own.
class CLDFSignalEncodingEntry_ASCIIValue : public CLDFSignalEncodingEntry {
 public:
  CLDFSignalEncodingEntry_ASCIIValue() : CLDFSignalEncodingEntry(kLDFEncodingASCII) {}
  // Control codes (0x00-0x1F, 0x7F-0x9F) are valid and show as ".".
  bool GetValueText(uint16_t raw, std::string& text) const override;
  // False and 0 above 255.
  bool GetCharacter(uint16_t raw, char& character) const;
};

// Owns its entries; RemoveEntry hands an entry back to the caller.
class CLDFSignalEncoding : public CLDFItem {
 public:
  // Starts with no entries and no representations.
  explicit CLDFSignalEncoding(const std::string& name) : name_(name) {}
  // Takes the entries over; when memory runs out on the way, it takes none (the caller keeps them).
  CLDFSignalEncoding(const std::string& name, const std::vector<CLDFSignalEncodingEntry*>& entries);
  // Virtual, so deleting through CLDFItem-derived pointers of this type runs it. It deletes every
  // owned entry and unlinks every representation.
  virtual ~CLDFSignalEncoding();

  const std::string& GetName() const { return name_; }
  const CLDFOrderedSet<CLDFSignalEncodingEntry*>& GetEntries() const { return entries_; }
  // Links through entry->SetEncoding; a null entry gives false.
  bool AddEntry(CLDFSignalEncodingEntry* entry);
  bool RemoveEntry(CLDFSignalEncodingEntry* entry);
  // Tests membership in this encoding's own list only.
  bool HasEntry(CLDFSignalEncodingEntry* entry) const { return entries_.Contains(entry); }
  const CLDFOrderedSet<CLDFSignalRepresentation*>& GetRepresentations() const { return representations_; }
  // Links through representation->SetEncoding; a null representation gives false.
  bool AddRepresentation(CLDFSignalRepresentation* representation);
  bool RemoveRepresentation(CLDFSignalRepresentation* representation);

  // The first entry (in list order) that takes the raw value decides; none: "#INV#" and false.
  bool GetValueText(uint16_t raw, std::string& text) const;

 private:
  // Lets entries reach entries_ through CLDFRelink.
  friend class CLDFSignalEncodingEntry;
  // Lets representations reach representations_ through CLDFRelink.
  friend class CLDFSignalRepresentation;
  const std::string name_;
  // Owned. The entry order here is the order GetValueText tries them.
  CLDFOrderedSet<CLDFSignalEncodingEntry*> entries_;
  // Not owned; these representations only point here.
  CLDFOrderedSet<CLDFSignalRepresentation*> representations_;
};

// Binds a set of signals to one encoding; CLDFSignal::GetValueText goes through it to reach that
// encoding.
class CLDFSignalRepresentation : public CLDFItem {
 public:
  // Links only the encoding; the signal set starts empty.
  explicit CLDFSignalRepresentation(CLDFSignalEncoding* encoding);
  // Attaches the signals first, then the encoding.
  CLDFSignalRepresentation(CLDFSignalEncoding* encoding, const CLDFOrderedSet<CLDFSignal*>& signals);
  // Releases every signal, then the encoding.
  virtual ~CLDFSignalRepresentation();

  CLDFSignalEncoding* GetEncoding() const { return encoding_; }
  bool SetEncoding(CLDFSignalEncoding* encoding);
  const CLDFOrderedSet<CLDFSignal*>& GetSignals() const { return signals_; }
  // A signal of another representation moves here.
  bool AddSignal(CLDFSignal* signal);
  // Any non-null signal gives true, whether or not it was listed.
  bool RemoveSignal(CLDFSignal* signal);

 private:
  // Lets signals reach signals_ through CLDFRelink.
  friend class CLDFSignal;
  // Drops the association with every signal.
  void DetachSignals();

  // Not owned; may be null, in which case the signals' GetValueText returns false.
  CLDFSignalEncoding* encoding_ = nullptr;
  // Every signal here has its representation_ pointing at this object.
  CLDFOrderedSet<CLDFSignal*> signals_;
};
