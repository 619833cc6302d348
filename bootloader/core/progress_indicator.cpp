/*
 * Computes hierarchical progress: a total is own progress plus the mean of the children's totals
 * times the step size, and every change calls ProgressChanged, which forwards up the parent links.
 * Children are linked by their own constructor and unlinked by either destructor.
 */
#include "bootloader/core/progress_indicator.h"

#include <algorithm>
#include <cmath>

CZORProgressIndicator::CZORProgressIndicator(double initial) : progress_(initial) {}

CZORProgressIndicator::CZORProgressIndicator(CZORProgressIndicator* parent, double initial) : progress_(initial) {
  if (parent != nullptr) {
    parent_ = parent;
    parent->AddChild(this);
  }
}

// Calls made here reach only the base ProgressChanged, because a derived part is already
// destroyed.
CZORProgressIndicator::~CZORProgressIndicator() {
  // A child that outlives us must not reach back into freed memory: its parent link is cut.
  while (!children_.empty()) {
    CZORProgressIndicator* child = children_.back();
    RemoveChild(child);
    child->parent_ = nullptr;
  }
  if (parent_ != nullptr) parent_->RemoveChild(this);
}

double CZORProgressIndicator::Clamp(double value) {
  if (!(value > 0.0)) return 0.0;  // negative or NaN
  return value > 1.0 ? 1.0 : value;
}

double CZORProgressIndicator::RangeFraction(uint32_t current, uint32_t end, uint32_t start) {
  // Differences wrap: current 5 below start 10 with end 20 gives a huge fraction, clamped to 1 by
  // SetProgressFromRange but kept as is by SetStepSize.
  const uint32_t done = current - start;
  const uint32_t span = end - start;
  if (span == 0) return done == 0 ? 0.0 : 1.0;
  return static_cast<double>(done) / static_cast<double>(span);
}

double CZORProgressIndicator::GetTotalProgress() const {
  if (children_.empty()) return progress_;
  double sum = 0.0;
  for (const CZORProgressIndicator* child : children_) sum += child->GetTotalProgress();
  // Own 0.5, step 0.25, children at 1.0 and 0.0: 0.5 + 0.5 * 0.25 = 0.625.
  return Clamp(progress_ + sum / static_cast<double>(children_.size()) * step_size_);
}

void CZORProgressIndicator::SetProgress(double value) {
  progress_ = Clamp(value);
  ProgressChanged();
}

void CZORProgressIndicator::SetProgressFromRange(uint32_t current, uint32_t end, uint32_t start) {
  progress_ = Clamp(RangeFraction(current, end, start));
  ProgressChanged();
}

void CZORProgressIndicator::SetStepSize(uint32_t current, uint32_t end, uint32_t start) {
  step_size_ = RangeFraction(current, end, start);
  ProgressChanged();
}

void CZORProgressIndicator::Step() {
  in_step_ = true;
  progress_ = Clamp(progress_ + step_size_);
  ProgressChanged();
  for (CZORProgressIndicator* child : children_) {
    child->progress_ = 0.0;
    // The child's notice reaches this indicator and stops here while in_step_ is set.
    child->ProgressChanged();
  }
  in_step_ = false;
  ProgressChanged();
}

void CZORProgressIndicator::AddChild(CZORProgressIndicator* child) {
  // Links only downward; the child's parent_ is set solely by its constructor.
  if (child == nullptr || std::find(children_.begin(), children_.end(), child) != children_.end()) return;
  children_.push_back(child);
  ProgressChanged();
}

void CZORProgressIndicator::RemoveChild(CZORProgressIndicator* child) {
  const auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  children_.erase(it);
  ProgressChanged();
}

void CZORProgressIndicator::NotifyParent() {
  if (parent_ != nullptr) parent_->ProgressChanged();
}

void CZORProgressIndicator::ProgressChanged() {
  if (in_step_) return;
  NotifyParent();
}
