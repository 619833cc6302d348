// Hierarchical progress of a queued action. Every action is a root; operations hang short-lived
// children below it. A change anywhere travels up to the root, whose ProgressChanged override
// tells the interface. The indicator only computes and notifies: no locks, no output. A tree is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CZORProgressIndicator {
 public:
  // A root with the given own progress (not clamped), step size 1.
  explicit CZORProgressIndicator(double initial);
  // A child of parent (may be null, then a root), linked into the parent's children.
  CZORProgressIndicator(CZORProgressIndicator* parent, double initial);
  // Unlinks every remaining child and then removes itself from its parent; both notify.
  virtual ~CZORProgressIndicator();
  CZORProgressIndicator(const CZORProgressIndicator&) = delete;
  CZORProgressIndicator& operator=(const CZORProgressIndicator&) = delete;

  // Own progress plus the mean of the children's totals times the step size, clamped to 0..1.
  // Without children the own progress as stored.
  double GetTotalProgress() const;
  double GetProgress() const { return progress_; }
  double GetStepSize() const { return step_size_; }
  CZORProgressIndicator* GetParent() const { return parent_; }
  size_t GetChildCount() const { return children_.size(); }

  // Own progress = value clamped to 0..1 (NaN gives 0); then ProgressChanged.
  void SetProgress(double value);
  // Own progress = (current - start) / (end - start), differences taken as unsigned 32-bit.
  // With end == start: 0 for current == start, else 1.
  void SetProgressFromRange(uint32_t current, uint32_t end, uint32_t start);
  // Step size by the same arithmetic, not clamped. (1, n, 0) makes every step 1/n.
  void SetStepSize(uint32_t current, uint32_t end, uint32_t start);
  // Adds the step size, resets every child to 0 and notifies the parent exactly once.
  void Step();

  void AddChild(CZORProgressIndicator* child);
  void RemoveChild(CZORProgressIndicator* child);
  void NotifyParent();

  // Called after every change of this indicator or of a descendant. An override does its own
  // work and then calls this base version, which forwards to the parent unless a step is running.
  virtual void ProgressChanged();

 private:
  static double Clamp(double value);
  static double RangeFraction(uint32_t current, uint32_t end, uint32_t start);

  double progress_;
  double step_size_ = 1.0;
  CZORProgressIndicator* parent_ = nullptr;
  std::vector<CZORProgressIndicator*> children_;  // not owned, no duplicates
  bool in_step_ = false;
};
