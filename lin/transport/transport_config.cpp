/*
 * Keeps each parameter in three maps keyed by name, for its value, kind and level, and
 * DefineParameter fills all three at once. SetParameter always goes through the virtual Validate,
 * which asks the virtual GetChoices for choice parameters, so a derived configuration controls
 * what is accepted by overriding either one. ParseParameters cuts a comma list into key=value
 * pairs and passes each to SetParameter. SplitConfigString separates the type name from that list.
 */
#include "lin/transport/transport_config.h"

#include <string_view>

#include "foundation/text.h"

bool CLINTransportConfig::GetChoices(const std::string& /*name*/, std::set<std::string>& /*choices*/) {
  return false;
}

bool CLINTransportConfig::Validate(const std::string& name, const std::string& value) {
  // GetParameterKind returns 0 for an undefined name, so such a name passes here and is refused
  // later by SetParameter's lookup.
  if (GetParameterKind(name) != kLINConfigKindChoice) return true;
  std::set<std::string> choices;
  // A choice parameter that offers no choices refuses every value.
  if (!GetChoices(name, choices) || choices.empty()) return false;
  return choices.count(value) != 0;
}

void CLINTransportConfig::DefineParameter(const std::string& name, int32_t kind, int32_t level,
                                          const std::string& default_value) {
  values_[name] = default_value;
  kinds_[name] = kind;
  levels_[name] = level;
}

bool CLINTransportConfig::SetParameter(const std::string& name, const std::string& value) {
  if (!Validate(name, value)) return false;
  const auto it = values_.find(name);
  if (it == values_.end()) return false;
  it->second = value;
  return true;
}

const std::string& CLINTransportConfig::GetParameter(const std::string& name) const {
  // The function-local static keeps the returned reference valid after the call.
  static const std::string kEmpty;
  const auto it = values_.find(name);
  return it == values_.end() ? kEmpty : it->second;
}

int32_t CLINTransportConfig::GetParameterKind(const std::string& name) const {
  const auto it = kinds_.find(name);
  return it == kinds_.end() ? 0 : it->second;
}

int32_t CLINTransportConfig::GetParameterLevel(const std::string& name) const {
  const auto it = levels_.find(name);
  return it == levels_.end() ? 0 : it->second;
}

bool CLINTransportConfig::IsParameterDefined(const std::string& name) const { return values_.count(name) != 0; }

void CLINTransportConfig::GetParameterNames(std::set<std::string>& names) const {
  names.clear();
  for (const auto& [name, value] : values_) names.insert(name);
}

bool CLINTransportConfig::GetParameterULong(const std::string& name, uint32_t* value) const {
  if (!IsParameterDefined(name)) return false;
  return ParseULong(GetParameter(name), value, 0);
}

bool CLINTransportConfig::ParseParameters(const std::string& text) {
  // One pass over the text: each pair is read where it stands.
  const std::string_view all(text);
  size_t start = 0;
  // Empty text skips the loop and succeeds. With "A=1,,B=2", A is set and then the empty second
  // pair fails. With "A=1," the start moves to the end of the text after A, so the trailing comma
  // ends the loop.
  while (start < all.size()) {
    const size_t comma = all.find(',', start);
    const size_t end = comma == std::string_view::npos ? all.size() : comma;
    const std::string_view pair = all.substr(start, end - start);
    // Only the first "=" splits the pair, so "A=b=c" sets A to "b=c".
    const size_t equals = pair.find('=');
    if (pair.empty() || equals == std::string_view::npos) return false;
    if (!SetParameter(std::string(pair.substr(0, equals)), std::string(pair.substr(equals + 1)))) return false;
    start = comma == std::string_view::npos ? all.size() : comma + 1;
  }
  return true;
}

bool SplitConfigString(const std::string& text, std::string& type_name, std::string& parameters) {
  // With "T:a=1:2" the type is "T" and the parameters are "a=1:2".
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  type_name = text.substr(0, colon);
  parameters = text.substr(colon + 1);
  return true;
}
