/*
 * Checks a tree of progress indicators. Each node holds its own progress, joins its parent when
 * constructed with one, and reports a total equal to its own progress plus the mean of its
 * children's totals times its step size, clamped to 1. Every change calls ProgressChanged, which
 * passes the notification up to the root. Adding, removing and destroying children keep the
 * parent's child list and notifications consistent, and a parent's destruction detaches its
 * children.
 */
#include "bootloader/core/progress_indicator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Counts the notifications that reach it.
class CountingIndicator : public CZORProgressIndicator {
 public:
  using CZORProgressIndicator::CZORProgressIndicator;
  // Calls the base after counting so the notification keeps travelling toward the root.
  void ProgressChanged() override {
    ++changes;
    CZORProgressIndicator::ProgressChanged();
  }
  int changes = 0;
};

TEST(ProgressIndicator, TotalCombinesOwnProgressWithMeanOfChildrenTimesStep) {
  CZORProgressIndicator root(0.25);
  EXPECT_DOUBLE_EQ(root.GetTotalProgress(), 0.25);
  CZORProgressIndicator a(&root, 0.5);
  CZORProgressIndicator b(&root, 1.0);
  // With no step size set, the children count fully: 0.25 + (0.5 + 1.0) / 2 = 1.0.
  EXPECT_DOUBLE_EQ(root.GetTotalProgress(), 1.0);  // 0.25 + 0.75, clamped
  root.SetStepSize(1, 2, 0);
  // A step size of 0.5 halves the children's share: 0.25 + 0.75 × 0.5 = 0.625.
  EXPECT_DOUBLE_EQ(root.GetTotalProgress(), 0.625);
}

TEST(ProgressIndicator, TotalIsComputedThroughGrandchildren) {
  CZORProgressIndicator root(0.0);
  CZORProgressIndicator child(&root, 0.0);
  CZORProgressIndicator grandchild(&child, 0.5);
  child.SetStepSize(1, 2, 0);
  root.SetStepSize(1, 2, 0);
  // The grandchild's 0.5 times the child's step gives 0.25, and that times the root's step gives
  // 0.125.
  EXPECT_DOUBLE_EQ(root.GetTotalProgress(), 0.125);
}

TEST(ProgressIndicator, SetProgressClamps) {
  const std::pair<double, double> cases[] = {
      {1.7, 1.0}, {-3.0, 0.0}, {0.3, 0.3}, {std::numeric_limits<double>::quiet_NaN(), 0.0},
      {std::numeric_limits<double>::infinity(), 1.0}};
  for (const auto& [in, out] : cases) {
    CZORProgressIndicator p(0.5);
    p.SetProgress(in);
    EXPECT_DOUBLE_EQ(p.GetProgress(), out) << in;
  }
}

TEST(ProgressIndicator, InitialValueIsNotClamped) {
  CZORProgressIndicator p(1.5);
  EXPECT_DOUBLE_EQ(p.GetTotalProgress(), 1.5);
}

TEST(ProgressIndicator, ProgressFromRange) {
  struct Case {
    uint32_t current, end, start;
    double expected;
  };
  // Worked case: (7 − 5) / (10 − 5) = 0.4. An empty range gives 0 when current equals start and 1
  // once current passes it.
  const Case cases[] = {{7, 10, 5, 0.4}, {5, 5, 5, 0.0}, {6, 5, 5, 1.0}, {4, 10, 5, 1.0} /* wraps, clamped */,
                        {0x7F, 0x7F, 0, 1.0}, {0xFFFFFFFF, 0xFFFFFFFF, 0, 1.0}};
  for (const Case& c : cases) {
    CZORProgressIndicator p(0.0);
    p.SetProgressFromRange(c.current, c.end, c.start);
    EXPECT_DOUBLE_EQ(p.GetProgress(), c.expected) << c.current << " " << c.end << " " << c.start;
  }
}

TEST(ProgressIndicator, StepsAddStepSizeAndStopAtOne) {
  CZORProgressIndicator p(0.0);
  p.SetStepSize(1, 4, 0);
  // A fifth step would go past 1 and stays at 1.
  for (double expected : {0.25, 0.5, 0.75, 1.0, 1.0}) {
    p.Step();
    EXPECT_DOUBLE_EQ(p.GetProgress(), expected);
  }
}

TEST(ProgressIndicator, StepSizeWithEmptyRangeNeverYieldsNaN) {
  CZORProgressIndicator root(0.0);
  CZORProgressIndicator child(&root, 0.5);
  // A zero-width range must not divide its way into NaN in either the total or the stepped
  // progress.
  root.SetStepSize(0, 0, 0);
  EXPECT_FALSE(std::isnan(root.GetTotalProgress()));
  root.Step();
  EXPECT_FALSE(std::isnan(root.GetProgress()));
}

TEST(ProgressIndicator, StepNotifiesParentOnceAfterChildrenAreReset) {
  CountingIndicator root(0.0);
  CZORProgressIndicator middle(&root, 0.0);
  CZORProgressIndicator c1(&middle, 0.7);
  CZORProgressIndicator c2(&middle, 0.9);
  middle.SetStepSize(1, 2, 0);
  root.changes = 0;
  // Stepping resets both children to 0 and raises middle to 0.5 with one notification to the root,
  // so the root's total is 0.5.
  middle.Step();
  EXPECT_EQ(root.changes, 1);
  EXPECT_DOUBLE_EQ(c1.GetProgress(), 0.0);
  EXPECT_DOUBLE_EQ(c2.GetProgress(), 0.0);
  EXPECT_DOUBLE_EQ(root.GetTotalProgress(), 0.5);
}

TEST(ProgressIndicator, ChangesTravelToTheRoot) {
  CountingIndicator root(0.0);
  CZORProgressIndicator child(&root, 0.0);
  CZORProgressIndicator grandchild(&child, 0.0);
  root.changes = 0;
  grandchild.SetProgress(0.5);
  EXPECT_EQ(root.changes, 1);
  grandchild.SetProgressFromRange(3, 4, 0);
  EXPECT_EQ(root.changes, 2);
}

TEST(ProgressIndicator, AddingTheSameChildTwiceKeepsOneAndNotifiesOnce) {
  CountingIndicator root(0.0);
  // Re-adding an existing child is ignored without notifying, and a second remove of the same
  // child neither notifies nor changes the count.
  CZORProgressIndicator child(&root, 0.0);  // notifies once
  EXPECT_EQ(root.changes, 1);
  root.AddChild(&child);
  EXPECT_EQ(root.changes, 1);
  EXPECT_EQ(root.GetChildCount(), 1u);
  root.RemoveChild(&child);
  root.RemoveChild(&child);
  EXPECT_EQ(root.changes, 2);
  EXPECT_EQ(root.GetChildCount(), 0u);
}

TEST(ProgressIndicator, DestroyedChildLeavesParentAndNotifies) {
  CountingIndicator root(0.0);
  {
    CZORProgressIndicator child(&root, 1.0);
    EXPECT_DOUBLE_EQ(root.GetTotalProgress(), 1.0);
    root.changes = 0;
  }
  // The destroyed child removes itself from the parent and notifies it once, so the parent's total
  // drops back to its own 0.
  EXPECT_EQ(root.changes, 1);
  EXPECT_EQ(root.GetChildCount(), 0u);
  EXPECT_DOUBLE_EQ(root.GetTotalProgress(), 0.0);
}

TEST(ProgressIndicator, ChildOutlivingItsParentDoesNotTouchIt) {
  auto* parent = new CZORProgressIndicator(0.0);
  CZORProgressIndicator child(parent, 0.0);
  delete parent;  // the child must not reach back into the freed parent (ASan checks)
  EXPECT_EQ(child.GetParent(), nullptr);
  child.SetProgress(0.5);
}

}  // namespace
