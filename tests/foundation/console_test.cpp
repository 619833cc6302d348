/*
 * Checks console output: the line a root reporter prints for reports from itself and from a child,
 * and that lines printed by several threads at once arrive whole. ConsoleCapture collects
 * everything printed while it is alive.
 */
#include "foundation/console.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/reporter.h"

namespace {

TEST(Console, RootReporterPrintsTheReportLineOfTheOriginatingReporter) {
  ConsoleCapture capture;
  COSAReporter root("MAIN", ConsoleReportCallback, 0);
  COSAReporter child("LINTR", &root);
  child.ReportError(4, "Win Error: '%s'", "No such file or directory");
  child.ReportWarning(0, "w");
  // A report type that is neither error nor warning prints as RT_# followed by its number, under
  // the root's own tag.
  root.ReportMessage(7, 0, -1, "odd type");
  EXPECT_EQ(capture.Text(),
            "ERROR LINTR#4: 'Win Error: 'No such file or directory''\n"
            "WARN LINTR#0: 'w'\n"
            "RT_#7 MAIN#-1: 'odd type'\n");
}

TEST(Console, LinesFromSeveralThreadsStayWhole) {
  ConsoleCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) ConsolePrintf("thread %d line %03d\n", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = capture.Text();
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    // Each line 'thread t line nnn' is 17 characters before its line feed. Any other length means
    // text from another thread was cut into it.
    EXPECT_EQ(end - pos, 17u) << text.substr(pos, end - pos);
    pos = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
}

}  // namespace
