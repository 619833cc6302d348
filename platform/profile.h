// Reading .ini files ("profiles") with the semantics of the Windows profile interface, which the
// programs' configuration files were written for:
// - a section starts with a line "[name]"; section and key names compare ignoring ASCII case;
// - "key=value" lines: key and value trimmed of blanks and tabs, one pair of matching quotes
//   ('...' or "...") around the whole value removed; a line without "=" is a key without value;
// - lines whose first non-blank character is ";" are comments, empty lines are skipped, lines
//   before the first section belong to no section;
// - the first of duplicate keys wins; a section given twice continues the first one;
// - keys of a section are listed in file order, each once.
// Line ends LF or CR LF; a UTF-8 byte-order mark at the start is skipped. No lock: a parsed
// profile is a value. Sections and keys are indexed by their folded names, so parsing and every
// lookup take time linear in the text they touch.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

class Profile {
 public:
  Profile() = default;
  // Parses the text; never fails (lines it cannot use are ignored).
  static Profile Parse(std::string_view text);
  // False when the file cannot be read, is no regular file or is too large to hold (the profile is
  // then empty).
  static bool Load(const std::string& path, Profile* out);

  // True and the value when the key exists in the section (the value may be empty).
  bool GetString(std::string_view section, std::string_view key, std::string* value) const;
  // Key names of the section in file order; empty for a missing section.
  std::vector<std::string> GetKeys(std::string_view section) const;
  std::vector<std::string> GetSections() const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    std::unordered_map<std::string, size_t> entry_index;  // folded key -> entries_ position
  };
  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> section_index_;  // folded name -> sections_ position
};

}  // namespace platform
