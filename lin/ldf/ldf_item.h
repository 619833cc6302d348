// Foundations of the in-memory LDF: the item root, the insertion-ordered pointer set that every
// association side uses, the version value and the product identification.
//
// Association rule of the whole model: a cross-reference between two items is held on both sides,
// and calling the operation on either side updates both; calling it again changes nothing. Every
// destructor detaches its object from all associations before it frees anything, so no surviving
// object keeps a pointer to it. The model reports nothing and throws nothing; failures are false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

class CLINDescriptionFile;
class CLDFNode;
class CLDFMasterNode;
class CLDFSlaveNode;
class CLDFPhysicalSlaveNode;
class CLDFSingleSlaveNode;
class CLDFCompositeSlaveNode;
class CLDFLogicalSlaveNode;
class CLDFNodeConfiguration;
class CLDFNodeAttributes;
class CLDFNodeAttributesLIN2x;
class CLDFSignal;
class CLDFStandardSignal;
class CLDFDiagnosticSignal;
class CLDFSignalGroup;
class CLDFSignalEncoding;
class CLDFSignalEncodingEntry;
class CLDFSignalRepresentation;
class CLDFSignalInitializer;
class CLDFFrame;
class CLDFUnconditionalFrame;
class CLDFSporadicFrame;
class CLDFEventTriggeredFrame;
class CLDFDiagnosticFrame;
class CLDFScheduleTable;
class CLDFScheduleTableCommand;
class CLDFScheduleTableFrameCommand;
class CLDFScheduleTableSpecialCommand;

// A set without repeats that iterates in the order its elements were inserted, with constant-time
// insert, erase and lookup. Iterators stay valid while other elements are erased. Every change is
// made in one step: an insert that runs out of memory leaves the set as it was, and erasing never
// allocates, so the model's teardown can rely on it.
template <typename T, typename Hash = std::hash<T>>
class CLDFOrderedSet {
 public:
  using const_iterator = typename std::list<T>::const_iterator;

  CLDFOrderedSet() = default;
  CLDFOrderedSet(const CLDFOrderedSet& other) {
    for (const T& value : other) Insert(value);
  }
  CLDFOrderedSet(CLDFOrderedSet&& other) noexcept { swap(other); }
  CLDFOrderedSet& operator=(const CLDFOrderedSet& other) {
    if (this != &other) {
      CLDFOrderedSet copy(other);
      swap(copy);
    }
    return *this;
  }
  CLDFOrderedSet& operator=(CLDFOrderedSet&& other) noexcept {
    CLDFOrderedSet taken(std::move(other));
    swap(taken);
    return *this;
  }
  void swap(CLDFOrderedSet& other) noexcept {
    items_.swap(other.items_);
    index_.swap(other.index_);
  }

  // False when the value was present already.
  bool Insert(const T& value) {
    if (index_.count(value) != 0) return false;
    // Both allocations come before anything is linked: the element's list node, then its index
    // entry; the node then moves into the list, which cannot fail.
    std::list<T> node{value};
    index_.emplace(value, node.begin());
    items_.splice(items_.end(), node);
    return true;
  }
  // Inserts the value, then runs `link`, which makes the other side's half of an association; when
  // link throws, the value comes out again, so the association is made whole or not at all. False
  // (and link not run) when the value was present.
  template <typename Link>
  bool InsertLinked(const T& value, Link&& link) {
    if (!Insert(value)) return false;
    try {
      link();
    } catch (...) {
      Erase(value);
      throw;
    }
    return true;
  }
  // False when the value was absent.
  bool Erase(const T& value) {
    auto found = index_.find(value);
    if (found == index_.end()) return false;
    items_.erase(found->second);
    index_.erase(found);
    return true;
  }
  // Erases, in one pass, every element for which `drop` returns true; drop must not change this set.
  template <typename Drop>
  void EraseIf(Drop drop) {
    for (auto it = items_.begin(); it != items_.end();) {
      if (drop(*it)) {
        index_.erase(*it);
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Empties the set at once and hands back what it held, for a teardown that walks it once.
  CLDFOrderedSet TakeAll() noexcept {
    CLDFOrderedSet taken;
    taken.swap(*this);
    return taken;
  }
  bool Contains(const T& value) const { return index_.count(value) != 0; }
  void Clear() {
    items_.clear();
    index_.clear();
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const T& front() const { return items_.front(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

 private:
  std::list<T> items_;
  std::unordered_map<T, typename std::list<T>::iterator, Hash> index_;
};

// The pointer side of a one-to-many association: moves `item` from the set of the holder `current`
// points at into the set of `holder`. The new holder's set takes the item first, so when that
// insert runs out of memory nothing has changed; the rest cannot fail.
template <typename Holder, typename Item, typename Set>
bool CLDFRelink(Item* item, Holder*& current, Holder* holder, Set Holder::*set) {
  if (holder == current) return true;
  if (holder != nullptr) (holder->*set).Insert(item);
  Holder* old = current;
  current = holder;
  if (old != nullptr) (old->*set).Erase(item);
  return true;
}

struct CLDFPointerPairHash {
  template <typename A, typename B>
  size_t operator()(const std::pair<A, B>& pair) const {
    const size_t first = std::hash<A>()(pair.first);
    return first ^ (std::hash<B>()(pair.second) + 0x9e3779b97f4a7c15ull + (first << 6) + (first >> 2));
  }
};

// Root of every item: the description file that owns it, null while it is free. Only the
// container's adders and removers change the owner.
class CLDFItem {
 public:
  CLINDescriptionFile* GetOwner() const { return owner_; }

 protected:
  CLDFItem() = default;
  ~CLDFItem() = default;
  CLDFItem(const CLDFItem&) = delete;
  CLDFItem& operator=(const CLDFItem&) = delete;

 private:
  friend class CLINDescriptionFile;
  CLINDescriptionFile* owner_ = nullptr;
};

// A version text ("2.1", "1.3a") with its parsed form. A text that does not parse keeps its text;
// ordering comparisons are then false and equality compares the texts.
class CLDFVersion {
 public:
  CLDFVersion() = default;
  explicit CLDFVersion(const std::string& text) { Assign(text); }

  // Stores the text and parses it; on failure the numbers and the flag are cleared.
  bool Assign(const std::string& text);
  // Parses the stored text; leaves the fields unchanged when it fails.
  bool Parse();

  const std::string& GetText() const { return text_; }
  bool IsParsed() const { return parsed_; }
  uint32_t GetMajor() const { return major_; }
  uint32_t GetMinor() const { return minor_; }
  uint32_t GetLetter() const { return letter_; }

  bool operator==(const CLDFVersion& other) const;
  bool operator!=(const CLDFVersion& other) const { return !(*this == other); }
  bool operator<(const CLDFVersion& other) const;
  bool operator<=(const CLDFVersion& other) const;
  bool operator>(const CLDFVersion& other) const { return other < *this; }
  bool operator>=(const CLDFVersion& other) const { return other <= *this; }

 private:
  std::string text_ = "0.0";
  bool parsed_ = false;
  uint32_t major_ = 0;
  uint32_t minor_ = 0;
  uint32_t letter_ = 0;
};

class CLDFProductId {
 public:
  CLDFProductId() = default;
  CLDFProductId(uint16_t supplier_id, uint16_t function_id, uint16_t variant)
      : supplier_id_(supplier_id), function_id_(function_id), variant_(variant) {}

  uint16_t GetSupplierId() const { return supplier_id_; }
  uint16_t GetFunctionId() const { return function_id_; }
  uint16_t GetVariant() const { return variant_; }

  bool operator==(const CLDFProductId& other) const {
    return supplier_id_ == other.supplier_id_ && function_id_ == other.function_id_ && variant_ == other.variant_;
  }
  bool operator!=(const CLDFProductId& other) const { return !(*this == other); }

 private:
  uint16_t supplier_id_ = 0;
  uint16_t function_id_ = 0;
  uint16_t variant_ = 0;
};
