/*
 * Turns version text of the form digits, dot, digits and an optional single letter into numbers.
 * Equality and ordering use those numbers only when both sides parsed. Assign keeps the text even
 * when parsing fails.
 */
#include "lin/ldf/ldf_item.h"

#include <tuple>

#include "foundation/text.h"

bool CLDFVersion::Assign(const std::string& text) {
  text_ = text;
  if (Parse()) return true;
  parsed_ = false;
  major_ = minor_ = letter_ = 0;
  return false;
}

bool CLDFVersion::Parse() {
  const size_t dot = text_.find('.');
  if (dot == std::string::npos || dot == 0) return false;
  int32_t major = 0;
  // Casting to unsigned turns a negative major into a huge value, so this one test bounds it to 0
  // through 99.
  if (!ParseLong(text_.substr(0, dot), &major, 0) || static_cast<uint32_t>(major) > 99) return false;
  size_t end = dot + 1;
  while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
  // At least one digit must follow the dot, so "2." and "2.x" fail here.
  if (end == dot + 1) return false;
  int32_t minor = 0;
  if (!ParseLong(text_.substr(dot + 1, end - dot - 1), &minor, 0) || static_cast<uint32_t>(minor) > 99) return false;
  uint32_t letter = 0;
  if (end < text_.size()) {
    // Only one character may follow the minor digits: "1.3a" gives major 1, minor 3, letter 1,
    // while "1.3ab" fails.
    if (end + 1 != text_.size()) return false;
    const char c = text_[end];
    if (c >= 'A' && c <= 'Z') {
      letter = static_cast<uint32_t>(c - 'A' + 1);
    } else if (c >= 'a' && c <= 'z') {
      letter = static_cast<uint32_t>(c - 'a' + 1);
    } else {
      return false;
    }
  }
  parsed_ = true;
  major_ = static_cast<uint32_t>(major);
  minor_ = static_cast<uint32_t>(minor);
  letter_ = letter;
  return true;
}

bool CLDFVersion::operator==(const CLDFVersion& other) const {
  if (parsed_ && other.parsed_) {
    return major_ == other.major_ && minor_ == other.minor_ && letter_ == other.letter_;
  }
  return text_ == other.text_;
}

bool CLDFVersion::operator<(const CLDFVersion& other) const {
  // When either side is unparsed, both < and <= are false, and so are the derived > and >=.
  if (!parsed_ || !other.parsed_) return false;
  return std::tie(major_, minor_, letter_) < std::tie(other.major_, other.minor_, other.letter_);
}

bool CLDFVersion::operator<=(const CLDFVersion& other) const {
  if (!parsed_ || !other.parsed_) return false;
  return std::tie(major_, minor_, letter_) <= std::tie(other.major_, other.minor_, other.letter_);
}
