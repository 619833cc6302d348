// A simulated adapter model (sim::PortModel) that forwards every call and adds up the thread CPU
// time spent inside it. The simulated adapter, bus and devices run no threads of their own: they
// run inside the host's port calls, so this is the simulator's share of the process CPU time.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

#include "sim/simulated_port.h"

namespace bench {

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class CpuTimedModel final : public sim::PortModel {
 public:
  explicit CpuTimedModel(sim::PortModel* model) : model_(model) {}
  void OnLineSettings(uint64_t now_us, uint32_t bit_rate) override {
    Timed t(this);
    model_->OnLineSettings(now_us, bit_rate);
  }
  void OnDtr(uint64_t now_us, bool on) override {
    Timed t(this);
    model_->OnDtr(now_us, on);
  }
  void OnRts(uint64_t now_us, bool on) override {
    Timed t(this);
    model_->OnRts(now_us, on);
  }
  void OnBreak(uint64_t now_us, bool on, std::vector<sim::TimedByte>* out) override {
    Timed t(this);
    model_->OnBreak(now_us, on, out);
  }
  void OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<sim::TimedByte>* out) override {
    Timed t(this);
    model_->OnWrite(now_us, bytes, out);
  }
  platform::ModemStatus GetModemStatus(uint64_t now_us) override {
    Timed t(this);
    return model_->GetModemStatus(now_us);
  }
  double Seconds() const { return static_cast<double>(nanoseconds_.load()) * 1e-9; }

 private:
  struct Timed {
    explicit Timed(CpuTimedModel* owner) : owner_(owner), start_(ThreadCpuSeconds()) {}
    ~Timed() { owner_->nanoseconds_ += static_cast<uint64_t>((ThreadCpuSeconds() - start_) * 1e9); }
    CpuTimedModel* owner_;
    double start_;
  };
  sim::PortModel* model_;
  std::atomic<uint64_t> nanoseconds_{0};
};

}  // namespace bench
