/*
 * Splits the text into sections kept in a vector, with a folded-name index to their positions, and
 * each section keeps its entries and an index built the same way. Parse fills vector and index
 * together: a name already in an index keeps its first position, so a repeated section reopens the
 * first one and a repeated key is dropped. Load reads the whole file and hands the text to Parse.
 * Lookups fold the asked name and go through the indices, while the listings walk the vectors in
 * file order.
 */
#include "platform/profile.h"

#include <cstdio>
#include <new>

#include "platform/filesystem.h"

namespace platform {

namespace {

// Names compare ignoring ASCII case only, as the Windows profile functions do for these files.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    // Only the 26 ASCII capitals change; other bytes, UTF-8 sequences included, pass as they are,
    // so non-ASCII letters that differ in case never match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string_view Trim(std::string_view text) {
  // The newline is not in the set because lines are already split at it; the CR of a CR LF ending
  // is trimmed here.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view StripQuotes(std::string_view value) {
  // Both ends must carry the same quote: "a' and a lone " stay unchanged.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return value;
}

}  // namespace

const Profile::Section* Profile::FindSection(std::string_view name) const {
  const auto found = section_index_.find(Folded(name));
  return found == section_index_.end() ? nullptr : &sections_[found->second];
}

Profile Profile::Parse(std::string_view text) {
  Profile profile;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Section* current = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // Without a newline the last line takes the rest of the text, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      line.remove_prefix(1);
      // The name runs to the first ']' or to the end of the line; "[a" names section "a" and text
      // after ']' is ignored.
      const std::string_view name = Trim(line.substr(0, line.find(']')));
      const auto [position, added] = profile.section_index_.try_emplace(Folded(name), profile.sections_.size());
      if (added) profile.sections_.push_back(Section{std::string(name), {}, {}});
      // Taken after any push_back, so a reallocation of sections_ never leaves current pointing at
      // freed storage.
      current = &profile.sections_[position->second];
      continue;
    }
    if (current == nullptr) continue;
    const size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : StripQuotes(Trim(line.substr(equals + 1)));
    // A line such as "=x" has no key and is dropped.
    if (key.empty()) continue;
    // try_emplace fails for a folded key already present, so a later duplicate adds no entry.
    if (current->entry_index.try_emplace(Folded(key), current->entries.size()).second) {
      current->entries.push_back(Entry{std::string(key), std::string(value)});
    }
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
    // fread also returns 0 on a read error; only when ferror is clear is the text complete.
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
  const auto entry = found->entry_index.find(Folded(key));
  if (entry == found->entry_index.end()) return false;
  *value = found->entries[entry->second].value;
  return true;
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
