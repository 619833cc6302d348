#include "platform/profile.h"

#include <cstdio>
#include <new>

#include "platform/filesystem.h"

namespace platform {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return value;
}

}  // namespace

Profile::Section* Profile::FindSection(std::string_view name) {
  for (Section& section : sections_) {
    if (EqualsIgnoringCase(section.name, name)) return &section;
  }
  return nullptr;
}

const Profile::Section* Profile::FindSection(std::string_view name) const {
  for (const Section& section : sections_) {
    if (EqualsIgnoringCase(section.name, name)) return &section;
  }
  return nullptr;
}

Profile Profile::Parse(std::string_view text) {
  Profile profile;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Section* current = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      line.remove_prefix(1);
      const std::string_view name = Trim(line.substr(0, line.find(']')));
      current = profile.FindSection(name);
      if (current == nullptr) {
        profile.sections_.push_back(Section{std::string(name), {}});
        current = &profile.sections_.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    const size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : StripQuotes(Trim(line.substr(equals + 1)));
    if (key.empty()) continue;
    bool known = false;
    for (const Entry& entry : current->entries) known = known || EqualsIgnoringCase(entry.key, key);
    if (!known) current->entries.push_back(Entry{std::string(key), std::string(value)});
  }
  return profile;
}

bool Profile::Load(const std::string& path, Profile* out) {
  *out = Profile();
  std::FILE* file = OpenRegularFileForReading(path);
  if (file == nullptr) return false;
  bool loaded = false;
  try {
    std::string content;
    char chunk[65536];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof(chunk), file)) > 0) content.append(chunk, count);
    if (std::ferror(file) == 0) {
      *out = Parse(content);
      loaded = true;
    }
  } catch (const std::bad_alloc&) {
    // A file too large to hold is one that cannot be read.
    *out = Profile();
  }
  std::fclose(file);
  return loaded;
}

bool Profile::GetString(std::string_view section, std::string_view key, std::string* value) const {
  const Section* found = FindSection(section);
  if (found == nullptr) return false;
  for (const Entry& entry : found->entries) {
    if (EqualsIgnoringCase(entry.key, key)) {
      *value = entry.value;
      return true;
    }
  }
  return false;
}

std::vector<std::string> Profile::GetKeys(std::string_view section) const {
  std::vector<std::string> keys;
  const Section* found = FindSection(section);
  if (found != nullptr) {
    for (const Entry& entry : found->entries) keys.push_back(entry.key);
  }
  return keys;
}

std::vector<std::string> Profile::GetSections() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

}  // namespace platform
