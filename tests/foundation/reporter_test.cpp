/*
 * Exercises COSAReporter, whose reports climb from the reporting object through its chain of
 * parents. Each holder with a callback receives the origin, type, depth, code and formatted
 * message. Record logs every delivery into g_deliveries and returns the verdict stored for its
 * holder in g_results; a false verdict stops the climb. The ReporterChain fixture links A to B to
 * C, and only B and C carry callbacks, with user words 1 and 2. Other tests cover type texts,
 * system error text, serialisation across threads and a callback that reports again.
 */
#include "foundation/reporter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace {

// One captured callback call. message_object keeps the pointer as well as the text, so a test can
// check that every holder was handed the same string object.
struct Delivery {
  std::string holder;
  std::string origin;
  int type;
  int depth;
  int code;
  std::string message;
  const std::string* message_object;
};

// Callbacks identify their reporter through the user word (an index into the tables below).
std::vector<Delivery> g_deliveries;
// Record is only ever given user words 1 and 2 in these tests, so index 0 of both tables is never
// read through it.
bool g_results[3] = {true, true, true};
const char* g_names[3] = {"A", "B", "C"};

// The origin's tag and the message text are copied at delivery time. The returned verdict lets a
// test make one holder swallow the report.
bool Record(COSAReporter* origin, int type, int depth, int code, const std::string* message, uint32_t user) {
  g_deliveries.push_back({g_names[user], origin->GetTag(), type, depth, code, *message, message});
  return g_results[user];
}

class ReporterChain : public ::testing::Test {
 protected:
  void SetUp() override {
    g_deliveries.clear();
    // The globals outlive each test, and CallbackReturningFalseConsumesTheReport sets index 1 to
    // false, so it has to be restored before every test.
    g_results[1] = g_results[2] = true;
    // Members are built in declaration order, c_ then b_ then a_, so each parent exists before its
    // child points at it. B only gets its callback here, after construction.
    b_.SetCallback(Record, 1);
  }
  COSAReporter c_{"C", Record, 2};
  COSAReporter b_{"B", &c_};
  COSAReporter a_{"A", &b_};
};

TEST_F(ReporterChain, TravelsUpWithGrowingDepthAndTheOriginalOrigin) {
  a_.ReportError(5, "%s", "x");
  ASSERT_EQ(g_deliveries.size(), 2u);
  EXPECT_EQ(g_deliveries[0].holder, "B");
  EXPECT_EQ(g_deliveries[0].depth, 1);
  EXPECT_EQ(g_deliveries[1].holder, "C");
  EXPECT_EQ(g_deliveries[1].depth, 2);
  for (const Delivery& d : g_deliveries) {
    EXPECT_EQ(d.origin, "A");
    EXPECT_EQ(d.type, RT_ERROR);
    EXPECT_EQ(d.code, 5);
    EXPECT_EQ(d.message, "x");
  }
  // Both holders must see the same message pointer, so the text is formatted once at the origin
  // and passed up unchanged.
  EXPECT_EQ(g_deliveries[0].message_object, g_deliveries[1].message_object) << "one message object for the chain";
}

TEST_F(ReporterChain, CallbackReturningFalseConsumesTheReport) {
  // B answers false, so C never sees the warning and only one delivery is recorded.
  g_results[1] = false;
  a_.ReportWarning(1, "w");
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].holder, "B");
}

TEST_F(ReporterChain, TypedOperationsCarryTheirTypeAndDepthZeroAtTheOrigin) {
  const struct {
    void (COSAReporter::*report)(int, const char*, ...);
    int type;
  } cases[] = {{&COSAReporter::ReportError, RT_ERROR},
               {&COSAReporter::ReportWarning, RT_WARN},
               {&COSAReporter::ReportInfo, RT_INFO},
               {&COSAReporter::ReportLog, RT_LOG}};
  for (const auto& c : cases) {
    g_deliveries.clear();
    (c_.*c.report)(7, "n=%d", 3);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, c.type);
    EXPECT_EQ(g_deliveries[0].depth, 0);
    EXPECT_EQ(g_deliveries[0].message, "n=3");
  }
  g_deliveries.clear();
  // ReportMessage passes type, depth and code through unchanged, even a type outside the RT_ names
  // and a negative code.
  c_.ReportMessage(9, 4, -3, "%s-%i", "m", 2);
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].type, 9);
  EXPECT_EQ(g_deliveries[0].depth, 4);
  EXPECT_EQ(g_deliveries[0].code, -3);
  EXPECT_EQ(g_deliveries[0].message, "m-2");
}

TEST_F(ReporterChain, SetParentAndSetCallbackRedirect) {
  // A now skips B, so the first holder it reaches is C, at depth 1.
  a_.SetParent(&c_);
  a_.ReportInfo(0, "direct");
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].holder, "C");
  EXPECT_EQ(g_deliveries[0].depth, 1);
  g_deliveries.clear();
  // C has no parent, so once its callback is cleared the report ends with no delivery at all.
  c_.SetCallback(nullptr, 0);
  a_.ReportInfo(0, "dropped at the root");
  EXPECT_TRUE(g_deliveries.empty());
}

TEST(Reporter, WithoutParentAndCallbackDropsSilently) {
  COSAReporter lone("X", static_cast<COSAReporter*>(nullptr));
  // With neither parent nor callback the report goes nowhere. The test only checks that this
  // returns and leaves the tag intact.
  lone.ReportError(1, "nobody hears %s", "this");
  EXPECT_EQ(lone.GetTag(), "X");
}

TEST(Reporter, TypeTexts) {
  // Types 0 to 3 have names. Any other value, negative ones included, becomes RT_# followed by its
  // decimal number.
  const std::pair<int, const char*> cases[] = {{0, "ERROR"}, {1, "WARN"}, {2, "INFO"},   {3, "LOG"},
                                               {4, "RT_#4"}, {7, "RT_#7"}, {-1, "RT_#-1"}, {-2, "RT_#-2"}};
  for (const auto& [type, text] : cases) EXPECT_EQ(ReportTypeToString(type), text) << type;
}

TEST(Reporter, WinErrorCarriesTheSystemTextWithLineBreaksBlanked) {
  g_deliveries.clear();
  // g_names is global, so the holder text is switched to ROOT here and switched back at the end
  // for the fixture's C.
  g_names[2] = "ROOT";
  COSAReporter root("ROOT", Record, 2);
  // The error number is turned into the system's message text and wrapped as Win Error: '...'.
  platform::SetLastError(EACCES);
  root.ReportWinError(4);
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].code, 4);
  EXPECT_EQ(g_deliveries[0].type, RT_ERROR);
  EXPECT_EQ(g_deliveries[0].message, "Win Error: 'Permission denied'");
  // Each CR and LF is replaced by a blank rather than removed, so the length stays the same: the
  // trailing two characters become two spaces.
  EXPECT_EQ(SystemErrorMessageText("Access is denied.\r\n"), "Access is denied.  ");
  g_names[2] = "C";
}

// Reports from several threads through one shared parent are serialised there.
int g_concurrent_inside = 0;
int g_concurrent_max = 0;
int g_concurrent_count = 0;
// Counts how many callers are inside at once. Four threads times 500 reports gives 2000 calls, and
// a maximum of 1 shows no two calls overlapped.
bool Serialised(COSAReporter*, int, int, int, const std::string*, uint32_t) {
  ++g_concurrent_inside;
  if (g_concurrent_inside > g_concurrent_max) g_concurrent_max = g_concurrent_inside;
  ++g_concurrent_count;
  --g_concurrent_inside;
  return true;
}

TEST(Reporter, ConcurrentReportsAreSerialisedAtTheSharedParent) {
  COSAReporter root("ROOT", Serialised, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&root] {
      // Each thread has its own child reporter, so root is the only object the threads share.
      COSAReporter child("CH", &root);
      for (int i = 0; i < 500; ++i) child.ReportLog(i, "%d", i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_concurrent_count, 2000);
  EXPECT_EQ(g_concurrent_max, 1);
}

// A callback may report through the same chain on the same thread (the lock is recursive).
int g_reentry_depth = 0;
std::vector<std::string> g_reentry_messages;
bool Reentrant(COSAReporter* origin, int, int, int, const std::string* message, uint32_t) {
  g_reentry_messages.push_back(*message);
  // Only the first call reports again, through the child that originated it. The second call sees
  // g_reentry_depth already at 1 and returns, so exactly two messages arrive.
  if (g_reentry_depth++ == 0) origin->ReportInfo(0, "from callback");
  return true;
}

TEST(Reporter, CallbackMayReportAgainOnTheSameThread) {
  COSAReporter root("ROOT", Reentrant, 0);
  COSAReporter child("CH", &root);
  child.ReportError(0, "first");
  EXPECT_EQ(g_reentry_messages, (std::vector<std::string>{"first", "from callback"}));
}

}  // namespace
