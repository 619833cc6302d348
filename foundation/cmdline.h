// A small parser for one command of a command line: "--name" options with or without an
// argument and positional arguments, with nested commands that see their parents' options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class COSAReporter;

struct COSACmdLineOption {
  explicit COSACmdLineOption(const std::string& option_name) : name(option_name) {}
  COSACmdLineOption(const std::string& option_name, const std::string& default_text)
      : name(option_name), value(default_text), default_value(default_text), takes_argument(1) {}

  void SetSpecified() { specified = 1; }
  void SetValue(const std::string& text) {
    value = text;
    specified = 1;
  }
  bool GetValueAsULong(uint32_t* number) const;

  std::string name;  // without the leading "--"
  std::string value;
  std::string default_value;
  uint8_t specified = 0;
  uint8_t takes_argument = 0;
};

class COSACmdLineCommand {
 public:
  explicit COSACmdLineCommand(COSACmdLineCommand* parent) : parent_(parent) {}
  virtual ~COSACmdLineCommand() = default;
  COSACmdLineCommand(const COSACmdLineCommand&) = delete;
  COSACmdLineCommand& operator=(const COSACmdLineCommand&) = delete;

  const std::string& GetName() const { return name_; }
  void SetArgumentRange(int32_t a, int32_t b);
  // Takes ownership. Replaces (and deletes) an option of the same name held by this command; an
  // option of that name in a parent stays where it is.
  bool AddOption(COSACmdLineOption* option);
  COSACmdLineOption* FindOption(const std::string& name, bool search_parents) const;
  const std::string* GetArgument(size_t index) const;
  size_t GetArgumentCount() const { return arguments_.size(); }

  // With an index, the entry at *index is the command word; without, entry 0. Reports through
  // reporter (may be null) as RT_ERROR with code 0. On success *index is the first unused entry.
  bool Parse(int argc, const char* const* argv, int* index, COSAReporter* reporter);

  static bool SplitAssignment(const std::string& text, std::string& name, std::string& value);
  static bool ParseNumberAssignment(const std::string& text, std::string& name, uint32_t& number);

 private:
  std::string name_;
  COSACmdLineCommand* parent_;
  int32_t min_arguments_ = 0;
  int32_t max_arguments_ = 0x7FFFFFFF;
  std::vector<std::unique_ptr<COSACmdLineOption>> options_;
  std::vector<std::unique_ptr<std::string>> arguments_;
};
