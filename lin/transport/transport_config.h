// Transport configuration: the transport type name plus named text parameters, each with a kind,
// a level and a default. Each transport type derives its own class that defines its parameters,
// offers choices and validates values.
//
// The configuration string is the external text form: the type name, ":", then pairs key=value
// separated by ",". Keys and values are taken as they stand (no quoting, escaping or trimming).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

// Parameter kinds.
inline constexpr int32_t kLINConfigKindChoice = 1;  // the value must be one of GetChoices
inline constexpr int32_t kLINConfigKindFree = 2;    // any value; choices are only a suggestion

class CLINTransportConfig {
 public:
  CLINTransportConfig() = default;
  explicit CLINTransportConfig(const std::string& type_name) : type_name_(type_name) {}
  virtual ~CLINTransportConfig() = default;
  CLINTransportConfig(const CLINTransportConfig&) = delete;
  CLINTransportConfig& operator=(const CLINTransportConfig&) = delete;

  // Fills the emptied set with the values offered for the parameter; the base offers none (false).
  virtual bool GetChoices(const std::string& name, std::set<std::string>& choices);
  // Undefined names and free parameters pass; a choice parameter passes exactly when the value is
  // one of its (non-empty) choices.
  virtual bool Validate(const std::string& name, const std::string& value);

  const std::string& GetTypeName() const { return type_name_; }

  // Creates or redefines the parameter: kind, level and value are all replaced. No validation.
  void DefineParameter(const std::string& name, int32_t kind, int32_t level, const std::string& default_value);
  // Validates first (also for undefined names), then refuses undefined names. A refusal keeps the
  // old value.
  bool SetParameter(const std::string& name, const std::string& value);
  // The current value; a shared empty text for an undefined name.
  const std::string& GetParameter(const std::string& name) const;
  // 0 for an undefined name.
  int32_t GetParameterKind(const std::string& name) const;
  int32_t GetParameterLevel(const std::string& name) const;
  bool IsParameterDefined(const std::string& name) const;
  // Empties the set and fills it with every defined name.
  void GetParameterNames(std::set<std::string>& names) const;
  // The value read as a whole number (base 0); false when it is not one or the name is undefined.
  bool GetParameterULong(const std::string& name, uint32_t* value) const;

  // Applies a list of key=value pairs separated by ",". A trailing comma is accepted; an empty
  // pair elsewhere, a pair without "=" or a refused SetParameter fails at once, keeping what the
  // earlier pairs set.
  bool ParseParameters(const std::string& text);

 private:
  std::string type_name_;
  std::map<std::string, std::string> values_;
  std::map<std::string, int32_t> kinds_;
  std::map<std::string, int32_t> levels_;
};

// Splits a configuration string at its first ":" into the type name and the parameter list.
// False when there is no ":".
bool SplitConfigString(const std::string& text, std::string& type_name, std::string& parameters);
