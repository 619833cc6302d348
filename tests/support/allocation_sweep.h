// Sweeps of a read with each of its allocations failing in turn (allocation_failure.h), and what
// such a run reports or prints, kept in storage allocated before the run: a recorder that
// allocated could itself be the allocation that fails, and so turn a wrong report of the code
// under test into a bad_alloc of the test. Link test_allocation_failure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "foundation/console.h"
#include "foundation/reporter.h"
#include "tests/support/allocation_failure.h"

namespace test_support {

// Text appended without allocating; what does not fit is cut off and marked.
class FixedText {
 public:
  void Append(std::string_view text) {
    const size_t n = std::min(text.size(), text_.size() - size_);
    std::copy_n(text.data(), n, text_.data() + size_);
    size_ += n;
    cut_ = cut_ || n < text.size();
  }
  // What was appended since the last call. Allocates: call it with the switch disarmed.
  std::string Take() {
    std::string text(text_.data(), size_);
    if (cut_) text += "<cut>";
    size_ = 0;
    cut_ = false;
    return text;
  }

 private:
  std::array<char, 4096> text_{};
  size_t size_ = 0;
  bool cut_ = false;
};

// Every report that reaches a root reporter with this callback, one line each:
// "ERROR CMDL#0: <message>\n".
class SweepReports {
 public:
  static FixedText& Lines() {
    static FixedText lines;
    return lines;
  }
  // Consumes the report at the root.
  static bool Callback(COSAReporter* origin, int type, int, int code, const std::string* message, uint32_t) {
    static constexpr const char* kTypes[] = {"ERROR", "WARN", "INFO", "LOG"};
    FixedText& lines = Lines();
    lines.Append(type >= 0 && type < 4 ? kTypes[type] : "RT_?");
    lines.Append(" ");
    lines.Append(origin->GetTag());
    std::array<char, 16> number{};
    const auto end = std::to_chars(number.data(), number.data() + number.size(), code).ptr;
    lines.Append("#");
    lines.Append(std::string_view(number.data(), static_cast<size_t>(end - number.data())));
    lines.Append(": ");
    lines.Append(message != nullptr ? *message : std::string_view());
    lines.Append("\n");
    return false;
  }
};

// Collects console text while alive.
class SweepConsole {
 public:
  SweepConsole() : previous_(SetConsoleSink([this](const std::string& text) { text_.Append(text); })) {}
  ~SweepConsole() { SetConsoleSink(std::move(previous_)); }
  SweepConsole(const SweepConsole&) = delete;
  SweepConsole& operator=(const SweepConsole&) = delete;
  std::string Take() { return text_.Take(); }

 private:
  FixedText text_;
  ConsoleSink previous_;
};

// One read with the n-th allocation failing.
struct FailingRead {
  bool ok = false;        // what the read returned
  bool threw = false;     // it let std::bad_alloc out instead
  bool injected = false;  // the n-th allocation was reached
};

template <typename Read>
FailingRead ReadFailingAt(uint64_t n, Read read) {
  FailingRead result;
  ScopedAllocationFailure failure(n);
  try {
    result.ok = read();
  } catch (const std::bad_alloc&) {
    result.threw = true;
  }
  result.injected = failure.Finish();
  return result;
}

// Runs `run(n)` for n = 1, 2, ... until a run reaches no n-th allocation or a check failed.
// `run` builds the objects of one read, reads through ReadFailingAt, checks, and lets every object
// go; it returns whether the failure was injected. The allocations alive before and after each
// run must match. Returns the last n.
template <typename Run>
uint64_t SweepAllocations(Run run) {
  return ForEachAllocationFailure([&](uint64_t n) {
    const int64_t live = AllocationFailure::Live();
    const bool injected = run(n);
    // A failure already recorded holds memory of its own.
    if (!testing::Test::HasFailure()) {
      EXPECT_EQ(AllocationFailure::Live(), live) << "leak at allocation " << n;
    }
    return injected && !testing::Test::HasFailure();
  });
}

}  // namespace test_support
