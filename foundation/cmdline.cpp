/*
 * Parses one command's share of argv: the command word, then a run of "--name" entries matched
 * against this command's options and its parents' options, then positional arguments up to the
 * maximum, checked against the minimum. The command owns its options and arguments through
 * unique_ptr. FindOption walks the parent chain, so nested commands reuse options defined further
 * out. Parse stops at the first error and reports a single message for it.
 */
#include "foundation/cmdline.h"

#include <algorithm>

#include "foundation/containers.h"
#include "foundation/reporter.h"
#include "foundation/text.h"

namespace {
// Only a leading "--" marks an option, so "-x" and "-" count as positional arguments; entry[1] is
// read only when entry[0] is '-'.
bool IsOptionEntry(const char* entry) { return entry[0] == '-' && entry[1] == '-'; }
}  // namespace

bool COSACmdLineOption::GetValueAsULong(uint32_t* number) const { return ParseULong(value, number, 0); }

// The bounds may come in either order: (3, 1) sets the same range as (1, 3).
void COSACmdLineCommand::SetArgumentRange(int32_t a, int32_t b) {
  min_arguments_ = std::min(a, b);
  max_arguments_ = std::max(a, b);
}

bool COSACmdLineCommand::AddOption(COSACmdLineOption* option) {
  std::unique_ptr<COSACmdLineOption> owned(option);
  if (owned == nullptr) return false;
  // Room before the option of the same name goes: an option that cannot be held replaces nothing.
  ReserveOneMore(options_);
  std::erase_if(options_, [&](const std::unique_ptr<COSACmdLineOption>& held) { return held->name == owned->name; });
  options_.push_back(std::move(owned));
  return true;
}

COSACmdLineOption* COSACmdLineCommand::FindOption(const std::string& name, bool search_parents) const {
  // The nearest command is searched first, so a child's option shadows a parent's option of the
  // same name.
  for (const COSACmdLineCommand* command = this; command != nullptr; command = command->parent_) {
    for (const auto& option : command->options_) {
      if (option->name == name) return option.get();
    }
    if (!search_parents) break;
  }
  return nullptr;
}

const std::string* COSACmdLineCommand::GetArgument(size_t index) const {
  return index < arguments_.size() ? arguments_[index].get() : nullptr;
}

bool COSACmdLineCommand::Parse(int argc, const char* const* argv, int* index, COSAReporter* reporter) {
  auto fail = [&](const std::string& message) {
    if (reporter != nullptr) reporter->ReportError(0, "%s", message.c_str());
    return false;
  };
  int pos = index != nullptr ? *index : 0;
  // The command word is skipped even when argv is empty or the index lies past its end.
  if (pos < argc && argc > 0) name_ = argv[pos];
  ++pos;
  while (pos < argc && IsOptionEntry(argv[pos])) {
    const std::string option_name = argv[pos] + 2;
    COSACmdLineOption* option = FindOption(option_name, true);
    if (option == nullptr) return fail("Unknown option '--" + option_name + "'");
    if (option->takes_argument != 0) {
      // The value of an option may not itself begin with "--", and it must exist before the end of
      // argv.
      if (pos + 1 >= argc || IsOptionEntry(argv[pos + 1])) {
        return fail("Option '--" + option_name + "' requires an argument");
      }
      // specified lives on the option object, which may belong to a parent, so an option already
      // given to the parent's command is refused when it is given again to a child.
      if (option->specified != 0) {
        return fail("Option '--" + option_name + "' specified multiple times in the same context.");
      }
      option->SetValue(argv[pos + 1]);
      pos += 2;
    } else {
      if (option->specified != 0) {
        return fail("Option '--" + option_name + "' specified multiple times in the same context.");
      }
      option->SetSpecified();
      ++pos;
    }
  }
  // Positional arguments are taken only up to the maximum, and a negative maximum counts as 0;
  // entries beyond it are left for the caller at *index.
  while (pos < argc && arguments_.size() < static_cast<size_t>(std::max(max_arguments_, 0))) {
    arguments_.push_back(std::make_unique<std::string>(argv[pos]));
    ++pos;
  }
  if (arguments_.size() < static_cast<size_t>(std::max(min_arguments_, 0))) {
    std::string message;
    FormatString(message, "Missing arguments. Found %u but %u are expected.", static_cast<unsigned>(arguments_.size()),
                 static_cast<unsigned>(min_arguments_));
    return fail(message);
  }
  // On failure *index is left as it was.
  if (index != nullptr) *index = pos;
  return true;
}

bool COSACmdLineCommand::SplitAssignment(const std::string& text, std::string& name, std::string& value) {
  std::vector<std::string> items;
  // At least two items split at "=" are needed, with a non-empty name and value; any third item is
  // not used.
  if (!SplitString(text, "=", items, 0, kNormRemoveQuotes, false) || items.size() < 2) return false;
  if (items[0].empty() || items[1].empty()) return false;
  name = items[0];
  value = items[1];
  return true;
}

bool COSACmdLineCommand::ParseNumberAssignment(const std::string& text, std::string& name, uint32_t& number) {
  std::string n, v;
  uint32_t parsed = 0;
  // name and number stay untouched unless both the split and the number parse succeed.
  if (!SplitAssignment(text, n, v) || !ParseULong(v, &parsed, 0)) return false;
  name = n;
  number = parsed;
  return true;
}
