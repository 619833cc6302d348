// Layered, typed device parameters. A device type's description owns a root set that holds the
// definitions (type, value mode, level, description, allowed values, range) and the defaults;
// every device made from the description owns a child set with its own values. A lookup takes
// the value of the nearest layer. No locks: values are assigned on the main thread while no
// action runs and read by the action thread while it works.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

class COSAReporter;

enum ZORParameterType : int32_t {
  ZOR_PT_UNDEFINED = 0,
  ZOR_PT_STRING = 1,
  ZOR_PT_NUMBER = 2,  // signed 32-bit, stored as its decimal text
  ZOR_PT_BOOL = 3,    // stored as "true" or "false"
};

enum ZORParameterValueMode : int32_t {
  ZOR_PVM_FIXED = 0,           // cannot be assigned
  ZOR_PVM_ALLOWED_ONLY = 1,    // must be one of the allowed values
  ZOR_PVM_ALLOWED_LISTED = 2,  // allowed values are listed, any valid value is accepted
  ZOR_PVM_FREE = 3,            // any valid value, no list
};

enum ZORParameterLevel : int32_t {
  ZOR_PL_NORMAL = 1,
  ZOR_PL_ADVANCED = 2,
  ZOR_PL_EXPERT = 3,
  ZOR_PL_HIDDEN = 4,
};

// Largest value of a time parameter ("CallProcProcessTime" and the like): they take 0 .. 2^31-1.
inline constexpr int32_t kZORMaxTimeParameterValue = 0x7FFFFFFF;

// What a secret parameter value is shown as in listings and echoes.
inline constexpr const char kZORMaskedParameterValue[] = "********";

// One parameter of a type, as a row of a const table (see CZORParameterSet(span)).
enum class ZORParameterKind : uint8_t { String, Number, RangedNumber, Time, Bool };

struct ZORParameterSpec {
  ZORParameterKind kind = ZORParameterKind::String;
  const char* name = "";
  const char* description = "";
  int32_t value_mode = ZOR_PVM_FREE;  // ignored for Bool (always allowed-only "false"/"true")
  int32_t level = ZOR_PL_NORMAL;
  const char* default_text = "";  // String
  int32_t default_number = 0;     // Number, RangedNumber, Time
  bool default_bool = false;      // Bool
  int32_t minimum = 0;           // RangedNumber
  int32_t maximum = 0;           // RangedNumber
  std::span<const char* const> allowed = {};  // added in order for value modes 1 and 2
  bool secret = false;                        // value is masked wherever parameters are shown
};

// Tests a value text for a parameter type and rewrites it in the stored form (numbers as
// decimal text, bools as "true"/"false"). number receives the value (0 when there is none);
// it may be null. A number parameter refuses a text whose value does not fit 32 bits signed.
bool NormalizeParameterValue(int32_t type, std::string& value, int32_t* number);

class CZORParameterSet {
 public:
  // An empty set; a null parent makes a root.
  explicit CZORParameterSet(CZORParameterSet* parent);
  // A root defined from a table; rows that fail to define are skipped (the registry self-check
  // finds them).
  explicit CZORParameterSet(std::span<const ZORParameterSpec> table);
  virtual ~CZORParameterSet();
  CZORParameterSet(const CZORParameterSet&) = delete;
  CZORParameterSet& operator=(const CZORParameterSet&) = delete;

  // Definitions: only on a root and only once per name. The default is stored as given.
  bool Define(const std::string& name, const std::string& description, int32_t type, int32_t value_mode,
              int32_t level, const std::string& default_value);
  bool DefineString(const std::string& name, const std::string& description, int32_t value_mode, int32_t level,
                    const std::string& default_value);
  bool DefineNumber(const std::string& name, const std::string& description, int32_t value_mode, int32_t level,
                    int32_t default_value);
  bool DefineBool(const std::string& name, const std::string& description, int32_t level, bool default_value);
  bool DefineRangedNumber(const std::string& name, const std::string& description, int32_t value_mode,
                          int32_t level, int32_t minimum, int32_t maximum, int32_t default_value);
  // A number of 0 .. 2^31-1 (a time); anything else is refused when assigned.
  bool DefineTime(const std::string& name, const std::string& description, int32_t value_mode, int32_t level,
                  int32_t default_value);
  bool AddAllowedValue(const std::string& name, const std::string& value);
  bool SetRange(const std::string& name, int32_t minimum, int32_t maximum);
  // Marks a defined parameter as secret (keys, passwords): its value is shown masked.
  bool SetSecret(const std::string& name);

  // Definition queries are answered by the root, whichever layer they are asked of.
  void GetNames(std::vector<std::string>& names) const;
  int32_t GetType(const std::string& name) const;
  int32_t GetValueMode(const std::string& name) const;
  int32_t GetLevel(const std::string& name) const;
  std::string GetDescription(const std::string& name) const;
  // The stored range, when there is one.
  bool GetRange(const std::string& name, int32_t* minimum, int32_t* maximum) const;
  // Marked secret, or named like a key or password (IsSecretParameterName).
  bool IsSecret(const std::string& name) const;
  virtual bool GetAllowedValues(const std::string& name, std::vector<std::string>& values) const;
  virtual bool ValidateValue(const std::string& name, const std::string& value) const;
  bool IsNumberInRange(const std::string& name, int32_t number) const;

  bool Exists(const std::string& name, bool search_parents) const;
  // The nearest layer's value, or the default.
  std::string GetValue(const std::string& name, const std::string& default_value) const;
  uint32_t GetNumber(const std::string& name, uint32_t default_value) const;
  // "true"/"false" in any case; another text: its number is not 0.
  bool GetBool(const std::string& name, bool default_value) const;

  // Stores a normalised, validated value in this set. Reports nothing.
  bool SetValue(const std::string& name, const std::string& value);
  // Applies "name=value,name=value"; reports the first error (codes 1-4) on the reporter (may be
  // null) and stops there, keeping the assignments before it.
  bool ParseAssignments(const std::string& text, COSAReporter* reporter);

  CZORParameterSet* GetParent() const { return parent_; }
  // Table rows that failed to define (the registry self-check requires none).
  int GetRejectedDefinitionCount() const { return rejected_; }
  const CZORParameterSet* GetRoot() const;

 private:
  CZORParameterSet* parent_;
  std::vector<std::string> names_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::string> descriptions_;
  std::map<std::string, int32_t> types_;
  std::map<std::string, int32_t> value_modes_;
  std::map<std::string, int32_t> levels_;
  std::map<std::string, std::vector<std::string>> allowed_values_;
  std::map<std::string, std::pair<int32_t, int32_t>> ranges_;
  std::set<std::string> secrets_;
  int rejected_ = 0;
};

// Names that always count as secret: "Key" and any name containing "password" (any case).
bool IsSecretParameterName(const std::string& name);

// The value as it may be shown: kZORMaskedParameterValue for a secret parameter of the set (or,
// without a set, for a secret-looking name), else the value itself.
std::string MaskParameterValue(const CZORParameterSet* set, const std::string& name, const std::string& value);

// The same assignment list with every secret value replaced by the mask, for echo lines and
// messages. A secret's value runs on to the next comma part that holds "=": parts without one
// (which cannot be assignments) are taken into the mask, quotes and all.
std::string MaskParameterAssignments(const CZORParameterSet* set, const std::string& assignments);

// The device-listing line of a parameter, "      %s%s='%s' [%s]\n" with the level prefix and the
// masked value; empty for a hidden (level 4) or undefined parameter.
std::string FormatParameterListLine(const CZORParameterSet& set, const std::string& name);
