// The semantic side of the LDF reader. Parse runs the scanner and the grammar over an open file;
// the grammar calls the builders below, which write header values, the master node, node
// attributes, composite configurations, signals and encodings into the new model at once and
// record everything that names other objects in parse-time records. After the grammar accepted
// the file, twelve resolution passes turn the records into model objects and links.
//
// Only one parse runs in a process at a time: the scanner and the grammar are process-wide and
// reach the parser interface through one current pointer, claimed atomically by Parse. A parse
// started while another runs (also from a report callback of the running parse) is refused at
// once. Every problem is reported as an ERROR through the reporter tagged "LDFP"; any counted
// error makes Parse return null. The parse-time records (pools) live until the interface is
// destroyed; a returned model belongs to the caller alone.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/reporter.h"

class CLINDescriptionFile;
class CLDFNodeAttributes;
class CLDFNodeConfiguration;
class CLDFSignalEncoding;
class CLDFSignalEncodingEntry;
class CLDFNodeAttributesLIN2x;
class CLDFScheduleTable;

// Report codes of the reader.
inline constexpr int kLDFParseRefused = 0;
inline constexpr int kLDFSyntaxError = 2;
inline constexpr int kLDFObjectError = 3;
inline constexpr int kLDFDefinitionError = 4;
inline constexpr int kLDFFatalError = 5;
inline constexpr int kLDFParseCancelled = 6;

// Parse-time types. A string, list or record travels as a pointer to the pooled object; null
// stands for an absent one.
using PI_IntegerType = int32_t;
using PI_RealType = double;
using PI_StringType = std::string;
using PI_StringListType = std::vector<PI_StringType*>;
using PI_IntegerListType = std::vector<PI_IntegerType>;
using PI_StringIntegerPairListType = std::vector<std::pair<PI_StringType*, PI_IntegerType>>;
using PI_NodeAttributeType = int32_t;
using PI_NodeConfigurationType = CLDFNodeConfiguration*;
using PI_SignalEncodingEntryType = CLDFSignalEncodingEntry*;
using PI_SignalEncodingEntryListType = std::vector<CLDFSignalEncodingEntry*>;
using PI_PowerPulseDurationType = int32_t;
using PI_PowerPulseWaitType = int32_t;

struct PI_NodeAttributeItemType {
  PI_StringType* node_name = nullptr;
  PI_NodeAttributeType kind = 0;
  CLDFNodeAttributes* attributes = nullptr;
  bool lin_protocol_defined = false;
  bool configured_nad_defined = false;
  bool initial_nad_defined = false;
  bool product_id_defined = false;
  bool response_error_defined = false;
  bool fault_state_signals_defined = false;
  bool p2_min_defined = false;
  bool st_min_defined = false;
  bool n_as_timeout_defined = false;
  bool n_cr_timeout_defined = false;
  bool configurable_frames_defined = false;
  PI_StringListType* fault_state_signals = nullptr;
  PI_StringType* response_error = nullptr;
  PI_StringIntegerPairListType* configurable_frames_20 = nullptr;
  PI_StringListType* configurable_frames_21 = nullptr;
};

struct PI_SignalPublisherSubscriberItemType {
  PI_StringType* signal_name = nullptr;
  PI_StringType* publisher_name = nullptr;
  PI_StringListType* subscriber_names = nullptr;
};

struct PI_SignalGroupItemType {
  PI_StringType* name = nullptr;
  PI_IntegerType group_size = 0;
  PI_StringIntegerPairListType* members = nullptr;
};

struct PI_FrameItemType {
  PI_StringType* name = nullptr;
  PI_IntegerType frame_id = 0;
  PI_StringType* publisher_name = nullptr;
  PI_IntegerType length = 0;
  PI_StringIntegerPairListType* signals = nullptr;
};

struct PI_SporadicFrameItemType {
  PI_StringType* name = nullptr;
  PI_StringListType* frame_names = nullptr;
};

struct PI_EvTrigFrameItemType {
  PI_StringType* name = nullptr;
  PI_StringType* collision_resolving_table = nullptr;
  PI_IntegerType frame_id = 0;
  PI_StringListType* frame_names = nullptr;
};

struct PI_DiagFrameItemType {
  PI_StringType* name = nullptr;
  PI_IntegerType frame_id = 0;
  PI_StringIntegerPairListType* signals = nullptr;
};

struct PI_ScheduleTableFrameCommandInitItemType {
  PI_StringType* signal_name = nullptr;
  PI_IntegerType scalar_value = 0;
  PI_IntegerListType* array_values = nullptr;
};
using PI_ScheduleTableFrameCommandInitItemListType = std::vector<PI_ScheduleTableFrameCommandInitItemType*>;

struct PI_SignalRepresentationItemType {
  PI_StringType* encoding_name = nullptr;
  PI_StringListType* signal_names = nullptr;
};

// Parse-time command types; 1 and 2 are numbered the other way round from the model's kinds.
inline constexpr int32_t kPICommandFrame = 0;
inline constexpr int32_t kPICommandAssignNAD20 = 1;
inline constexpr int32_t kPICommandAssignNAD21 = 2;
inline constexpr int32_t kPICommandCondChangeNAD = 3;
inline constexpr int32_t kPICommandDataDump = 4;
inline constexpr int32_t kPICommandSaveConf = 5;
inline constexpr int32_t kPICommandAssignFIDRange = 6;
inline constexpr int32_t kPICommandFreeFormat = 7;
inline constexpr int32_t kPICommandAssignFID = 8;
inline constexpr int32_t kPICommandUnassignFID = 9;
inline constexpr int32_t kPICommandPowerPulse = 10;

class PI_ScheduleTableCommandItemType {
 public:
  PI_ScheduleTableCommandItemType(int32_t command_type, double delay_ms) : type(command_type), delay(delay_ms) {}
  virtual ~PI_ScheduleTableCommandItemType() = default;
  int32_t type;
  double delay;
};

class PI_ScheduleTableCommandItemType_Frame : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_StringType* frame_name = nullptr;
  PI_ScheduleTableFrameCommandInitItemListType* overrides = nullptr;
};

class PI_ScheduleTableCommandItemType_AssignNAD20 : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_IntegerType nad = 0, new_nad = 0, supplier_id = 0, function_id = 0;
};

class PI_ScheduleTableCommandItemType_AssignNAD21 : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_StringType* node_name = nullptr;
};

class PI_ScheduleTableCommandItemType_CondChangeNAD : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_IntegerType nad = 0, id = 0, byte = 0, mask = 0, invert = 0, new_nad = 0;
};

class PI_ScheduleTableCommandItemType_DataDump : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_StringType* node_name = nullptr;
  uint8_t data[5] = {};
};

class PI_ScheduleTableCommandItemType_SaveConf : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_StringType* node_name = nullptr;
};

class PI_ScheduleTableCommandItemType_AssignFIDRange : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_StringType* node_name = nullptr;
  PI_IntegerType start_index = 0;
  std::vector<uint8_t> pids;
};

class PI_ScheduleTableCommandItemType_FreeFormat : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  uint8_t data[8] = {};
};

class PI_ScheduleTableCommandItemType_AssignFID : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_StringType* node_name = nullptr;
  PI_StringType* frame_name = nullptr;
};

class PI_ScheduleTableCommandItemType_UnassignFID : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_StringType* node_name = nullptr;
  PI_StringType* frame_name = nullptr;
};

class PI_ScheduleTableCommandItemType_PowerPulse : public PI_ScheduleTableCommandItemType {
 public:
  using PI_ScheduleTableCommandItemType::PI_ScheduleTableCommandItemType;
  PI_PowerPulseDurationType duration_kind = 0;
  double duration = 0.0;
  PI_PowerPulseWaitType wait_type = 0;
};

using PI_ScheduleTableCommandListType = std::vector<PI_ScheduleTableCommandItemType*>;

struct PI_ScheduleTableItemType {
  PI_StringType* name = nullptr;
  PI_ScheduleTableCommandListType* commands = nullptr;
};

// Working records of the grammar (deferred statements of a block); owned by the parser interface
// for the duration of one parse.
struct LDFGrammarScratch {
  virtual ~LDFGrammarScratch() = default;
};

// Parse-time records of one kind (or of kinds derived from it), kept in large blocks that are
// released together: a big file costs a few allocations per block instead of one per record, and
// freeing them never walks a heap of small chunks. Records never move; iteration is in creation
// order and yields pointers.
template <typename T>
class PIRecordPool {
 public:
  PIRecordPool() = default;
  ~PIRecordPool() { Clear(); }
  PIRecordPool(const PIRecordPool&) = delete;
  PIRecordPool& operator=(const PIRecordPool&) = delete;

  template <typename U = T, typename... Args>
  U* New(Args&&... args) {
    static_assert(std::is_base_of_v<T, U>);
    void* memory = arena_.allocate(sizeof(Node<U>), alignof(Node<U>));
    auto* node = ::new (memory) Node<U>(std::forward<Args>(args)...);
    node->item = &node->value;
    node->destroy = [](Link* link) { static_cast<Node<U>*>(link)->~Node<U>(); };
    (tail_ == nullptr ? head_ : tail_->next) = node;
    tail_ = node;
    return &node->value;
  }

  // Destroys every record in creation order and gives the blocks back.
  void Clear() {
    for (Link* link = head_; link != nullptr;) {
      Link* next = link->next;
      link->destroy(link);
      link = next;
    }
    head_ = tail_ = nullptr;
    arena_.release();
  }

 private:
  struct Link {
    Link* next = nullptr;
    T* item = nullptr;
    void (*destroy)(Link*) = nullptr;
  };
  template <typename U>
  struct Node : Link {
    template <typename... Args>
    explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
    U value;
  };

 public:
  class Iterator {
   public:
    explicit Iterator(Link* link) : link_(link) {}
    T* operator*() const { return link_->item; }
    Iterator& operator++() {
      link_ = link_->next;
      return *this;
    }
    bool operator==(const Iterator& other) const { return link_ == other.link_; }

   private:
    Link* link_;
  };
  Iterator begin() const { return Iterator(head_); }
  Iterator end() const { return Iterator(nullptr); }

 private:
  std::pmr::monotonic_buffer_resource arena_;
  Link* head_ = nullptr;
  Link* tail_ = nullptr;
};

class CLDFParserInterface : public COSAReporter {
 public:
  explicit CLDFParserInterface(COSAReporter* parent);
  ~CLDFParserInterface() override;

  // Reads the open file from its current position; the caller keeps it open and closes it. A new
  // model owned by the caller, or null.
  CLINDescriptionFile* Parse(FILE* file);
  // Asked before every block the scanner reads; true ends the parse with one report and null.
  void SetCancelCheck(std::function<bool()> check) { cancel_check_ = std::move(check); }

  // The parser interface whose parse is under way, null when none runs.
  static CLDFParserInterface* GetCurrent();

  int32_t GetErrorCount() const { return error_count_; }
  bool GetParserOKFlag() const { return ok_flag_; }
  // False from the first syntax or fatal scanner error of a parse on: no further builder runs.
  bool IsEvaluating() const { return evaluating_; }

  // Callbacks of the scanner and the grammar.
  int SyntaxError(const char* message);
  int FatalParserError(const char* message);
  // True, reported, when the cancel check asks the parse to stop.
  bool CancelRequested();

  // Builders called by the grammar.
  void SetParserOKFlag(bool ok) { ok_flag_ = ok; }
  bool SetProtocolVersion(PI_StringType* text);
  bool SetLanguageVersion(PI_StringType* text);
  bool SetLINSpeed(PI_RealType speed);
  bool SetChannelName(PI_StringType* text);
  bool MasterNodeDef(PI_StringType* name, PI_RealType time_base, PI_RealType jitter);
  bool SlavesNodeDef(PI_StringListType* names);
  PI_NodeAttributeItemType* AllocNodeAttributeItem(PI_StringType* node_name, PI_NodeAttributeType kind);
  PI_NodeAttributeType ComputeCommonAttributeType(PI_NodeAttributeType so_far, PI_NodeAttributeType next);
  bool SetNodeAttrLINProtocol(PI_NodeAttributeItemType* item, PI_StringType* version);
  bool SetNodeAttrConfiguredNAD(PI_NodeAttributeItemType* item, PI_IntegerType nad);
  bool SetNodeAttrInitialNAD(PI_NodeAttributeItemType* item, PI_IntegerType nad);
  bool SetNodeAttrProductID(PI_NodeAttributeItemType* item, PI_IntegerType supplier_id, PI_IntegerType function_id,
                            PI_IntegerType variant);
  bool SetNodeAttrResponseError(PI_NodeAttributeItemType* item, PI_StringType* signal_name);
  bool SetNodeAttrFaultStateSignals(PI_NodeAttributeItemType* item, PI_StringListType* signal_names);
  bool SetNodeAttrP2Min(PI_NodeAttributeItemType* item, PI_RealType ms);
  bool SetNodeAttrSTMin(PI_NodeAttributeItemType* item, PI_RealType ms);
  bool SetNodeAttrNAsTimeout(PI_NodeAttributeItemType* item, PI_RealType ms);
  bool SetNodeAttrNCrTimeout(PI_NodeAttributeItemType* item, PI_RealType ms);
  bool SetNodeAttrConfigurableFrames20(PI_NodeAttributeItemType* item, PI_StringIntegerPairListType* frames);
  bool SetNodeAttrConfigurableFrames21(PI_NodeAttributeItemType* item, PI_StringListType* frames);
  PI_NodeConfigurationType AppendNodeConfiguration(PI_StringType* name);
  bool AppendCompositeNode(PI_NodeConfigurationType configuration, PI_StringType* composite_name,
                           PI_StringListType* logical_names);
  bool AppendSignal(PI_StringType* name, PI_IntegerType size, PI_IntegerType initial_value,
                    PI_IntegerListType* initial_values);
  PI_SignalPublisherSubscriberItemType* AllocSignalPublisherSubscriberItem(PI_StringType* signal_name,
                                                                            PI_StringType* publisher_name,
                                                                            PI_StringListType* subscriber_names);
  bool AppendDiagSignal(PI_StringType* name, PI_IntegerType size, PI_IntegerType initial_value,
                        PI_IntegerListType* initial_values);
  PI_SignalGroupItemType* AllocSignalGroupItem(PI_StringType* name, PI_IntegerType group_size,
                                               PI_StringIntegerPairListType* members);
  PI_FrameItemType* AllocFrameItem(PI_StringType* name, PI_IntegerType frame_id, PI_StringType* publisher_name,
                                   PI_IntegerType length, PI_StringIntegerPairListType* signals);
  PI_SporadicFrameItemType* AllocSporadicFrameItem(PI_StringType* name, PI_StringListType* frame_names);
  PI_EvTrigFrameItemType* AllocEvTrigFrameItem(PI_StringType* name, PI_StringType* table_name,
                                               PI_IntegerType frame_id, PI_StringListType* frame_names);
  PI_DiagFrameItemType* AllocDiagFrameItem(PI_StringType* name, PI_IntegerType frame_id,
                                           PI_StringIntegerPairListType* signals);
  PI_ScheduleTableItemType* AllocScheduleTableItem(PI_StringType* name, PI_ScheduleTableCommandListType* commands);
  PI_ScheduleTableCommandListType* AllocScheduleTableCommandList(PI_ScheduleTableCommandItemType* first);
  PI_ScheduleTableCommandListType* AppendScheduleTableCommandItem(PI_ScheduleTableCommandListType* list,
                                                                  PI_ScheduleTableCommandItemType* command);
  // One form per command kind.
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItem(double delay, PI_StringType* frame_name);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItem(
      double delay, PI_StringType* frame_name, PI_ScheduleTableFrameCommandInitItemListType* overrides);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemAssignNAD20(double delay, PI_IntegerType nad,
                                                                            PI_IntegerType new_nad,
                                                                            PI_IntegerType supplier_id,
                                                                            PI_IntegerType function_id);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemAssignNAD21(double delay, PI_StringType* node_name);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemCondChangeNAD(double delay, PI_IntegerType nad,
                                                                              PI_IntegerType id, PI_IntegerType byte,
                                                                              PI_IntegerType mask,
                                                                              PI_IntegerType invert,
                                                                              PI_IntegerType new_nad);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemDataDump(double delay, PI_StringType* node_name,
                                                                         const PI_IntegerType (&data)[5]);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemSaveConf(double delay, PI_StringType* node_name);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemAssignFIDRange(double delay, PI_StringType* node_name,
                                                                               PI_IntegerType start_index);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemAssignFIDRange(double delay, PI_StringType* node_name,
                                                                               PI_IntegerType start_index,
                                                                               const PI_IntegerType (&pids)[4]);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemFreeFormat(double delay,
                                                                           const PI_IntegerType (&data)[8]);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemAssignFID(double delay, PI_StringType* node_name,
                                                                          PI_StringType* frame_name);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemUnassignFID(double delay, PI_StringType* node_name,
                                                                            PI_StringType* frame_name);
  PI_ScheduleTableCommandItemType* AllocScheduleTableCommandItemPowerPulse(double delay,
                                                                           PI_PowerPulseDurationType duration_kind,
                                                                           double duration,
                                                                           PI_PowerPulseWaitType wait_type);
  PI_ScheduleTableFrameCommandInitItemType* AllocScheduleTableFrameCommandInitItem(PI_StringType* signal_name,
                                                                                   PI_IntegerType scalar_value,
                                                                                   PI_IntegerListType* array_values);
  PI_ScheduleTableFrameCommandInitItemListType* AllocScheduleTableFrameCommandInitList(
      PI_ScheduleTableFrameCommandInitItemType* first);
  PI_ScheduleTableFrameCommandInitItemListType* AppendScheduleTableFrameCommandInitItem(
      PI_ScheduleTableFrameCommandInitItemListType* list, PI_ScheduleTableFrameCommandInitItemType* item);
  CLDFSignalEncoding* AllocSignalEncoding(PI_StringType* name, PI_SignalEncodingEntryListType* entries);
  PI_SignalEncodingEntryListType* AllocSignalEncodingEntryList(PI_SignalEncodingEntryType first);
  PI_SignalEncodingEntryListType* AppendSignalEncodingEntry(PI_SignalEncodingEntryListType* list,
                                                            PI_SignalEncodingEntryType entry);
  // Entries are in the interface's care from creation until an encoding takes them.
  PI_SignalEncodingEntryType AllocSignalEncodingEntry(PI_IntegerType value, PI_StringType* text);
  PI_SignalEncodingEntryType AllocSignalEncodingEntry(PI_IntegerType minimum, PI_IntegerType maximum, double scale,
                                                      double offset, PI_StringType* unit);
  PI_SignalEncodingEntryType AllocSignalEncodingEntryBCD();
  PI_SignalEncodingEntryType AllocSignalEncodingEntryASCII();
  PI_SignalRepresentationItemType* AllocSignalRepresentationItem(PI_StringType* encoding_name,
                                                                 PI_StringListType* signal_names);

  // List builders.
  PI_StringListType* AllocStringList(PI_StringType* first);
  PI_StringListType* AppendStringListItem(PI_StringListType* list, PI_StringType* item);
  PI_IntegerListType* AllocIntegerList(PI_IntegerType first);
  PI_IntegerListType* AppendIntegerListItem(PI_IntegerListType* list, PI_IntegerType value);
  PI_StringIntegerPairListType* AllocStringIntegerPairList(PI_StringType* name, PI_IntegerType value);
  PI_StringIntegerPairListType* AppendStringIntegerPairListItem(PI_StringIntegerPairListType* list,
                                                                PI_StringType* name, PI_IntegerType value);

  // Text and number functions of the scanner.
  PI_StringType* AllocString(const std::string* text);
  PI_StringType* AllocStringUnquoted(const std::string* text);
  PI_StringType* DoubleToVersionStr(double value, bool quoted);
  PI_IntegerType StrToInt(const std::string* text);
  PI_RealType StrToDouble(const std::string* text);

  // A working record of the grammar, freed when the parse ends.
  template <typename T>
  T* NewScratch() {
    return scratch_.New<T>();
  }

 private:
  void Error(int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool CheckAttributeBlock(PI_NodeAttributeItemType* item);
  CLDFNodeAttributesLIN2x* AttributesLIN2x(PI_NodeAttributeItemType* item);
  // Whether the attribute `what` ("set initial NAD") was given before in this block (reported);
  // marks it given.
  bool NodeAttributeRepeated(PI_NodeAttributeItemType* item, bool* defined, const char* what);
  template <typename T>
  T* Pool(PIRecordPool<T>& pool) {
    return pool.New();
  }
  // A new item handed to the model by `add`; null, with nothing left behind, when the model refuses
  // it. The item is owned here until the model has taken it, so running out of memory on the way
  // leaks nothing.
  template <typename T, typename Base, typename... Args>
  T* AddToModel(bool (CLINDescriptionFile::*add)(Base*), Args&&... args) {
    auto item = std::make_unique<T>(std::forward<Args>(args)...);
    if (!(model_->*add)(item.get())) return nullptr;
    return item.release();
  }

  // The grammar over the whole input, then the resolution passes; true when all of them passed.
  bool ParseAndResolve();
  bool ResolveParticipatingSlaves();
  bool ResolveNodeAttributes();
  bool ResolveSignalPublishersAndSubscribers();
  bool ResolveSignalGroups();
  bool ResolveFrames();
  bool ResolveConfigurableFrames();
  bool ResolveSporadicFrames();
  bool ResolveEventTriggeredFrames();
  // The frames of a sporadic or event-triggered frame; `kind` names the owner in reports.
  // The signals of a frame, each of class `Signal`; the kinds name signal and frame in reports.
  template <typename Signal, typename Frame>
  bool AddFrameSignals(Frame* frame, const PI_StringIntegerPairListType& signals, const char* signal_kind,
                       const char* frame_kind);
  template <typename Owner>
  bool AddUnconditionalMembers(Owner* owner, const std::vector<PI_StringType*>& names, const char* kind);
  // Whether `name` is taken by a frame; reports a repeat of `Kind` (titled `title`) or a clash.
  template <typename Kind>
  bool FrameDefinedBefore(const std::string& name, const char* title);
  bool ResolveDiagnosticFrames();
  bool ResolveScheduleTables();
  bool ResolveCollisionResolvers();
  bool ResolveSignalRepresentations();
  bool ResolveScheduleTableCommand(CLDFScheduleTable* table, PI_ScheduleTableCommandItemType* record);

  CLINDescriptionFile* model_ = nullptr;
  FILE* input_ = nullptr;
  std::function<bool()> cancel_check_;
  int32_t error_count_ = 0;
  bool ok_flag_ = false;
  bool evaluating_ = false;

  PIRecordPool<PI_StringType> strings_;
  PIRecordPool<PI_StringListType> string_lists_;
  PIRecordPool<PI_IntegerListType> integer_lists_;
  PIRecordPool<PI_StringIntegerPairListType> pair_lists_;
  PIRecordPool<PI_NodeAttributeItemType> node_attribute_items_;
  PIRecordPool<PI_SignalPublisherSubscriberItemType> publisher_subscriber_items_;
  PIRecordPool<PI_SignalGroupItemType> signal_group_items_;
  PIRecordPool<PI_FrameItemType> frame_items_;
  PIRecordPool<PI_SporadicFrameItemType> sporadic_frame_items_;
  PIRecordPool<PI_EvTrigFrameItemType> event_triggered_frame_items_;
  PIRecordPool<PI_DiagFrameItemType> diagnostic_frame_items_;
  PIRecordPool<PI_ScheduleTableItemType> schedule_table_items_;
  PIRecordPool<PI_ScheduleTableCommandListType> command_lists_;
  PIRecordPool<PI_ScheduleTableCommandItemType> commands_;
  PIRecordPool<PI_ScheduleTableFrameCommandInitItemType> init_items_;
  PIRecordPool<PI_ScheduleTableFrameCommandInitItemListType> init_lists_;
  PIRecordPool<PI_SignalEncodingEntryListType> entry_lists_;
  PIRecordPool<PI_SignalRepresentationItemType> representation_items_;
  // Encoding entries not (yet) taken over by an encoding.
  std::unordered_map<CLDFSignalEncodingEntry*, std::unique_ptr<CLDFSignalEncodingEntry>> loose_entries_;
  // Node attribute blocks by node name, for the duplicate test.
  std::unordered_map<std::string, PI_NodeAttributeItemType*> node_attribute_blocks_;
  PIRecordPool<LDFGrammarScratch> scratch_;

  PI_StringListType* slave_names_ = nullptr;
  bool protocol_version_defined_ = false;
  bool language_version_defined_ = false;
  bool lin_speed_defined_ = false;
  bool channel_name_defined_ = false;
  bool master_node_defined_ = false;
};
