/*
 * Keeps named parameters with their type, value mode, level, description, optional range, allowed
 * values and secret flag, and parses "name=value,..." assignments into them. Definitions live only
 * in a root set, built by the Define calls or from a spec table. A set made with a parent holds
 * only its own values: metadata lookups go to the root, while value lookups walk from the set up
 * through its parents. SetValue normalises the text by type, checks the range and checks the
 * allowed values before storing it. The masking helpers hide secret values in reports and
 * listings.
 */
#include "bootloader/core/parameter_set.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

#include "foundation/reporter.h"
#include "foundation/text.h"

namespace {

std::string LowerCase(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const char* b) { return LowerCase(a) == b; }

int32_t Saturate(int64_t value) {
  // Clamps instead of wrapping: 5000000000 becomes INT32_MAX.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// A whole number text in automatic base whose value fits 32 bits signed. A value that would
// only survive by saturation is no number here: storing the saturated value would silently
// change what the user asked for.
bool ReadExactNumber(const std::string& text, int32_t* value) {
  int64_t wide = 0;
  if (!ParseInt64(text, &wide, 0) || !FitsInt32(wide)) return false;
  *value = static_cast<int32_t>(wide);
  return true;
}

}  // namespace

// The number output is written even when false is returned. String and unknown types take a
// saturated number when the text parses. Numbers must fit 32 bits, and their text is replaced by
// FormatLong's rendering so that different spellings are stored alike. Bool accepts "true" or
// "false" in any case, or any number: "TRUE" becomes "true" and "0x0" becomes "false". Unknown
// types always return false.
bool NormalizeParameterValue(int32_t type, std::string& value, int32_t* number) {
  int64_t wide = 0;
  const bool is_number = ParseInt64(value, &wide, 0);
  int32_t result = 0;
  bool ok = false;
  switch (type) {
    case ZOR_PT_STRING:
      result = is_number ? Saturate(wide) : 0;
      ok = true;
      break;
    case ZOR_PT_NUMBER:
      if (is_number && FitsInt32(wide)) {
        result = static_cast<int32_t>(wide);
        value = FormatLong(result, -1, -1);
        ok = true;
      }
      break;
    case ZOR_PT_BOOL:
      if (EqualsIgnoringCase(value, "true")) {
        value = "true";
        result = 1;
        ok = true;
      } else if (EqualsIgnoringCase(value, "false")) {
        value = "false";
        ok = true;
      } else if (is_number) {
        result = wide != 0 ? 1 : 0;
        value = wide != 0 ? "true" : "false";
        ok = true;
      }
      break;
    default:
      result = is_number ? Saturate(wide) : 0;
      break;
  }
  if (number != nullptr) *number = result;
  return ok;
}

CZORParameterSet::CZORParameterSet(CZORParameterSet* parent) : parent_(parent) {}

CZORParameterSet::CZORParameterSet(std::span<const ZORParameterSpec> table) : parent_(nullptr) {
  for (const ZORParameterSpec& row : table) {
    bool ok = false;
    switch (row.kind) {
      case ZORParameterKind::String:
        ok = DefineString(row.name, row.description, row.value_mode, row.level, row.default_text);
        break;
      case ZORParameterKind::Number:
        ok = DefineNumber(row.name, row.description, row.value_mode, row.level, row.default_number);
        break;
      case ZORParameterKind::RangedNumber:
        ok = DefineRangedNumber(row.name, row.description, row.value_mode, row.level, row.minimum, row.maximum,
                                row.default_number);
        break;
      case ZORParameterKind::Time:
        ok = DefineTime(row.name, row.description, row.value_mode, row.level, row.default_number);
        break;
      case ZORParameterKind::Bool:
        ok = DefineBool(row.name, row.description, row.level, row.default_bool);
        break;
    }
    // A row whose definition fails also skips its allowed values and its secret flag; every
    // refusal counts once in rejected_.
    if (!ok) {
      ++rejected_;
      continue;
    }
    // Bool rows skip the table's allowed list because DefineBool already adds "false" and "true".
    if (row.kind != ZORParameterKind::Bool) {
      for (const char* allowed : row.allowed) {
        if (!AddAllowedValue(row.name, allowed)) ++rejected_;
      }
    }
    if (row.secret && !SetSecret(row.name)) ++rejected_;
  }
}

CZORParameterSet::~CZORParameterSet() = default;

const CZORParameterSet* CZORParameterSet::GetRoot() const {
  const CZORParameterSet* set = this;
  while (set->parent_ != nullptr) set = set->parent_;
  return set;
}

bool CZORParameterSet::Define(const std::string& name, const std::string& description, int32_t type,
                              int32_t value_mode, int32_t level, const std::string& default_value) {
  // Definitions are only accepted in a root set and only once per name. A duplicate returns false
  // and leaves the first definition intact. names_ keeps the order of definition.
  if (parent_ != nullptr || values_.count(name) != 0) return false;
  names_.push_back(name);
  values_[name] = default_value;
  descriptions_[name] = description;
  types_[name] = type;
  value_modes_[name] = value_mode;
  levels_[name] = level;
  return true;
}

bool CZORParameterSet::DefineString(const std::string& name, const std::string& description, int32_t value_mode,
                                    int32_t level, const std::string& default_value) {
  return Define(name, description, ZOR_PT_STRING, value_mode, level, default_value);
}

bool CZORParameterSet::DefineNumber(const std::string& name, const std::string& description, int32_t value_mode,
                                    int32_t level, int32_t default_value) {
  return Define(name, description, ZOR_PT_NUMBER, value_mode, level, FormatLong(default_value, -1, -1));
}

bool CZORParameterSet::DefineBool(const std::string& name, const std::string& description, int32_t level,
                                  bool default_value) {
  // A bool is allowed-only, with both literal texts as its allowed values, so SetValue accepts
  // only what normalises to one of them.
  return Define(name, description, ZOR_PT_BOOL, ZOR_PVM_ALLOWED_ONLY, level, default_value ? "true" : "false") &&
         AddAllowedValue(name, "false") && AddAllowedValue(name, "true");
}

bool CZORParameterSet::DefineRangedNumber(const std::string& name, const std::string& description,
                                          int32_t value_mode, int32_t level, int32_t minimum, int32_t maximum,
                                          int32_t default_value) {
  if (!Define(name, description, ZOR_PT_NUMBER, value_mode, level, FormatLong(default_value, -1, -1))) return false;
  ranges_[name] = {minimum, maximum};
  return true;
}

bool CZORParameterSet::DefineTime(const std::string& name, const std::string& description, int32_t value_mode,
                                  int32_t level, int32_t default_value) {
  // Times are ranged numbers from 0 to kZORMaxTimeParameterValue.
  return DefineRangedNumber(name, description, value_mode, level, 0, kZORMaxTimeParameterValue, default_value);
}

bool CZORParameterSet::AddAllowedValue(const std::string& name, const std::string& value) {
  if (parent_ != nullptr) return false;
  const int32_t mode = GetValueMode(name);
  // Allowed values can only be added to names whose mode lists them.
  if (mode != ZOR_PVM_ALLOWED_ONLY && mode != ZOR_PVM_ALLOWED_LISTED) return false;
  const int32_t type = GetType(name);
  std::string normalized = value;
  int32_t number = 0;
  // The value is normalised as SetValue would normalise it, so the stored text compares equal to a
  // normalised later assignment. A number must also lie within the range set so far.
  if (!NormalizeParameterValue(type, normalized, &number)) return false;
  if (type == ZOR_PT_NUMBER && !IsNumberInRange(name, number)) return false;
  allowed_values_[name].push_back(normalized);
  return true;
}

bool CZORParameterSet::SetRange(const std::string& name, int32_t minimum, int32_t maximum) {
  if (parent_ != nullptr || values_.count(name) == 0) return false;
  ranges_[name] = {minimum, maximum};
  return true;
}

bool CZORParameterSet::SetSecret(const std::string& name) {
  if (parent_ != nullptr || types_.count(name) == 0) return false;
  secrets_.insert(name);
  return true;
}

// Any set in a chain reports the root's names, in definition order.
void CZORParameterSet::GetNames(std::vector<std::string>& names) const { names = GetRoot()->names_; }

namespace {
template <typename Map>
typename Map::mapped_type LookUp(const Map& map, const std::string& name, typename Map::mapped_type fallback) {
  const auto it = map.find(name);
  return it == map.end() ? fallback : it->second;
}
}  // namespace

// Names not defined in the root give 0, as do the other metadata lookups below.
int32_t CZORParameterSet::GetType(const std::string& name) const { return LookUp(GetRoot()->types_, name, 0); }

int32_t CZORParameterSet::GetValueMode(const std::string& name) const {
  return LookUp(GetRoot()->value_modes_, name, 0);
}

int32_t CZORParameterSet::GetLevel(const std::string& name) const { return LookUp(GetRoot()->levels_, name, 0); }

std::string CZORParameterSet::GetDescription(const std::string& name) const {
  return LookUp(GetRoot()->descriptions_, name, std::string());
}

bool CZORParameterSet::GetRange(const std::string& name, int32_t* minimum, int32_t* maximum) const {
  const auto& ranges = GetRoot()->ranges_;
  const auto it = ranges.find(name);
  if (it == ranges.end()) return false;
  if (minimum != nullptr) *minimum = it->second.first;
  if (maximum != nullptr) *maximum = it->second.second;
  return true;
}

bool CZORParameterSet::IsSecret(const std::string& name) const {
  // A name counts as secret when it was marked so or when its spelling alone makes it secret.
  return GetRoot()->secrets_.count(name) != 0 || IsSecretParameterName(name);
}

bool CZORParameterSet::GetAllowedValues(const std::string& name, std::vector<std::string>& values) const {
  if (parent_ != nullptr) return parent_->GetAllowedValues(name, values);
  const int32_t mode = GetValueMode(name);
  if (mode != ZOR_PVM_ALLOWED_ONLY && mode != ZOR_PVM_ALLOWED_LISTED) return false;
  const auto it = allowed_values_.find(name);
  // A listing mode without any added values gives true and an empty list.
  if (it == allowed_values_.end()) {
    values.clear();
  } else {
    values = it->second;
  }
  return true;
}

bool CZORParameterSet::ValidateValue(const std::string& name, const std::string& value) const {
  const int32_t mode = GetValueMode(name);
  // A fixed parameter refuses every assignment. Modes other than allowed-only accept any text, so
  // an allowed-listed value only suggests choices.
  if (mode == ZOR_PVM_FIXED) return false;
  if (mode != ZOR_PVM_ALLOWED_ONLY) return true;
  if (parent_ != nullptr) return parent_->ValidateValue(name, value);
  std::vector<std::string> allowed;
  if (!GetAllowedValues(name, allowed)) return false;
  // Exact text comparison; it works because SetValue passes the normalised text.
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool CZORParameterSet::IsNumberInRange(const std::string& name, int32_t number) const {
  // Non-number types are never in range, while a number without a range always is.
  if (GetType(name) != ZOR_PT_NUMBER) return false;
  int32_t minimum = 0;
  int32_t maximum = 0;
  if (!GetRange(name, &minimum, &maximum)) return true;
  return minimum <= number && number <= maximum;
}

bool CZORParameterSet::Exists(const std::string& name, bool search_parents) const {
  // Without search_parents the loop stops after this set.
  for (const CZORParameterSet* set = this; set != nullptr; set = search_parents ? set->parent_ : nullptr) {
    if (set->values_.count(name) != 0) return true;
  }
  return false;
}

std::string CZORParameterSet::GetValue(const std::string& name, const std::string& default_value) const {
  // The nearest set that holds the name wins, so a child's value hides the root's default.
  for (const CZORParameterSet* set = this; set != nullptr; set = set->parent_) {
    const auto it = set->values_.find(name);
    if (it != set->values_.end()) return it->second;
  }
  return default_value;
}

uint32_t CZORParameterSet::GetNumber(const std::string& name, uint32_t default_value) const {
  if (!Exists(name, true)) return default_value;
  int32_t number = 0;
  // Text that is not an exact 32-bit number, or lies out of range, gives the default. A stored -1
  // comes back as 0xFFFFFFFF.
  if (!ReadExactNumber(GetValue(name, std::string()), &number) || !IsNumberInRange(name, number)) {
    return default_value;
  }
  return static_cast<uint32_t>(number);
}

bool CZORParameterSet::GetBool(const std::string& name, bool default_value) const {
  if (!Exists(name, true)) return default_value;
  const std::string value = GetValue(name, std::string());
  if (EqualsIgnoringCase(value, "true")) return true;
  if (EqualsIgnoringCase(value, "false")) return false;
  // For other text the numeric reading decides, with the default passed on as 1 or 0.
  return GetNumber(name, default_value ? 1u : 0u) != 0;
}

bool CZORParameterSet::SetValue(const std::string& name, const std::string& value) {
  if (!Exists(name, true)) return false;
  const int32_t type = GetType(name);
  std::string normalized = value;
  int32_t number = 0;
  if (!NormalizeParameterValue(type, normalized, &number)) return false;
  if (type == ZOR_PT_NUMBER && !IsNumberInRange(name, number)) return false;
  if (!ValidateValue(name, normalized)) return false;
  // The value is stored in this set even when the name is defined in a parent, which is how a
  // child overrides it.
  values_[name] = normalized;
  return true;
}

bool CZORParameterSet::ParseAssignments(const std::string& text, COSAReporter* reporter) {
  // One pass over the text: each assignment is read where it stands.
  const std::string_view all(text);
  // Parsing stops at the first error, and assignments already made stay set. Empty text sets
  // nothing and returns true. A trailing comma ends the loop without error, while a leading or
  // doubled comma is an empty assignment.
  size_t start = 0;
  while (start < all.size()) {
    const size_t comma = all.find(',', start);
    const size_t end = comma == std::string_view::npos ? all.size() : comma;
    const std::string_view assignment = all.substr(start, end - start);
    start = comma == std::string_view::npos ? all.size() : comma + 1;
    if (assignment.empty()) {
      if (reporter != nullptr) {
        reporter->ReportError(1, "Syntax error while parsing '%s'. An empty parameter assignment encountered.",
                              MaskParameterAssignments(this, text).c_str());
      }
      return false;
    }
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) {
      if (reporter != nullptr) {
        reporter->ReportError(2, "Syntax error while parsing '%s'. Missing value part in assignment.",
                              MaskParameterAssignments(this, text).c_str());
      }
      return false;
    }
    // The split happens at the first '=', so the value may contain more '=' signs. Name and value
    // are not trimmed.
    const std::string name(assignment.substr(0, equals));
    const std::string value(assignment.substr(equals + 1));
    if (!Exists(name, true)) {
      if (reporter != nullptr) reporter->ReportError(3, "Unknown parameter name '%s'.", name.c_str());
      return false;
    }
    if (!SetValue(name, value)) {
      if (reporter != nullptr) {
        reporter->ReportError(4, "Can't set parameter '%s' to value '%s'.", name.c_str(),
                              MaskParameterValue(this, name, value).c_str());
      }
      return false;
    }
  }
  return true;
}

bool IsSecretParameterName(const std::string& name) {
  const std::string lower = LowerCase(name);
  // Case is ignored: "KEY" and "AdminPassword" both count.
  return lower == "key" || lower.find("password") != std::string::npos;
}

std::string MaskParameterValue(const CZORParameterSet* set, const std::string& name, const std::string& value) {
  const bool secret = set != nullptr ? set->IsSecret(name) : IsSecretParameterName(name);
  return secret ? std::string(kZORMaskedParameterValue) : value;
}

std::string MaskParameterAssignments(const CZORParameterSet* set, const std::string& assignments) {
  // A secret's value may itself hold commas (or quotes, which the parser does not know): a comma part
  // without "=" is no assignment of its own, so it stays under the mask of the secret before it.
  std::string result;
  bool in_secret = false;
  bool first = true;
  size_t start = 0;
  for (;;) {
    const size_t comma = assignments.find(',', start);
    const size_t end = comma == std::string::npos ? assignments.size() : comma;
    const std::string_view part = std::string_view(assignments).substr(start, end - start);
    const size_t equals = part.find('=');
    // Worked case: "key=a,b,x=1" gives "key=" plus the mask followed by ",x=1". The part "b" is
    // dropped as part of the secret, while a part without "=" that follows a non-secret is copied
    // unchanged.
    if (equals != std::string_view::npos || !in_secret) {
      if (!first) result += ',';
      first = false;
      if (equals == std::string_view::npos) {
        result += part;
      } else {
        const std::string name(part.substr(0, equals));
        in_secret = set != nullptr ? set->IsSecret(name) : IsSecretParameterName(name);
        result += name;
        result += '=';
        result += in_secret ? std::string_view(kZORMaskedParameterValue) : part.substr(equals + 1);
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return result;
}

std::string FormatParameterListLine(const CZORParameterSet& set, const std::string& name) {
  const int32_t level = set.GetLevel(name);
  // Level 0, which undefined names also give, and hidden parameters produce an empty line, so they
  // are left out of listings.
  if (level == 0 || level == ZOR_PL_HIDDEN) return std::string();
  const char* prefix = level == ZOR_PL_ADVANCED ? "(Advanced) " : level == ZOR_PL_EXPERT ? "(Expert) " : "";
  std::string line;
  FormatString(line, "      %s%s='%s' [%s]\n", prefix, name.c_str(),
               MaskParameterValue(&set, name, set.GetValue(name, std::string())).c_str(),
               set.GetDescription(name).c_str());
  return line;
}
