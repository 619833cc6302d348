#include "sim/simulated_port.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/event.h"

namespace sim {

struct SimulatedLine::State {
  std::mutex mutex;
  PortModel* model = nullptr;
  bool open = false;
  std::deque<TimedByte> rx;  // in arrival order
  platform::ModemStatus modem;
  struct Fault {
    int error = 0;
    int remaining = 0;
  };
  std::map<SerialCall, Fault> faults;
  int stalled_writes = 0;
  TrafficLog log;
  // Set whenever bytes are queued for the host, so a blocked read looks again.
  platform::Event data_queued{platform::Event::Mode::kAutoReset};
  // See MeasureOwnCpu.
  std::atomic<bool> measure{false};
  std::atomic<uint64_t> own_cpu_ns{0};
  std::atomic<uint64_t> own_wakeups{0};

  // Consumes one injected failure of the call; its errno value, or 0. Call with the mutex held.
  int TakeFault(SerialCall call) {
    auto it = faults.find(call);
    if (it == faults.end() || it->second.remaining == 0) return 0;
    if (it->second.remaining > 0) --it->second.remaining;
    return it->second.error;
  }

  // Call with the mutex held.
  void Queue(const std::vector<TimedByte>& bytes) {
    for (TimedByte byte : bytes) {
      if (!rx.empty()) byte.at_us = std::max(byte.at_us, rx.back().at_us);
      rx.push_back(byte);
    }
    if (!bytes.empty()) data_queued.Set();
  }

  void Log(TrafficKind kind, uint32_t value, std::vector<uint8_t> bytes = {}, bool ok = true) {
    log.Append({platform::NowMicroseconds(), kind, value, std::move(bytes), ok});
  }
};

namespace {

bool Fail(int error) {
  platform::SetLastError(error);
  return false;
}

uint64_t ThreadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Adds the calling thread's CPU over its scope to the line's own share, when that is measured.
class OwnCpu {
 public:
  explicit OwnCpu(SimulatedLine::State& state)
      : state_(state), on_(state.measure.load(std::memory_order_relaxed)), start_(on_ ? ThreadCpuNanoseconds() : 0) {}
  ~OwnCpu() {
    if (on_) state_.own_cpu_ns += ThreadCpuNanoseconds() - start_;
  }
  OwnCpu(const OwnCpu&) = delete;
  OwnCpu& operator=(const OwnCpu&) = delete;

 private:
  SimulatedLine::State& state_;
  const bool on_;
  const uint64_t start_;
};

// The host's handle on a line. One thread uses it at a time, except WakeRead.
class SimulatedPort final : public platform::SerialPort {
 public:
  using State = SimulatedLine::State;
  explicit SimulatedPort(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~SimulatedPort() override { Close(); }

  bool SetLineSettings(uint32_t bit_rate) override {
    OwnCpu own(*state_);
    std::lock_guard lock(state_->mutex);
    if (closed_) return Fail(EBADF);
    int error = state_->TakeFault(SerialCall::kLineSettings);
    if (error == 0 && bit_rate == 0) error = EINVAL;
    state_->Log(TrafficKind::kLineSettings, bit_rate, {}, error == 0);
    if (error != 0) return Fail(error);
    if (state_->model) state_->model->OnLineSettings(platform::NowMicroseconds(), bit_rate);
    return true;
  }

  bool SetTimeouts(const platform::SerialTimeouts& timeouts) override {
    if (closed_) return Fail(EBADF);
    timeouts_ = timeouts;
    return true;
  }

  bool Read(uint8_t* buffer, size_t size, size_t* received) override {
    return ReadParts(std::nullopt, buffer, size, received);
  }
  bool ReadAfterLead(uint8_t lead, uint8_t* buffer, size_t size, size_t* received) override {
    return ReadParts(lead, buffer, size, received);
  }

  bool Write(const uint8_t* data, size_t size, size_t* written) override {
    if (written) *written = 0;
    std::optional<OwnCpu> own(std::in_place, *state_);
    std::unique_lock lock(state_->mutex);
    if (closed_) return Fail(EBADF);
    std::vector<uint8_t> bytes(data, data + size);
    if (state_->stalled_writes != 0) {
      if (state_->stalled_writes > 0) --state_->stalled_writes;
      state_->Log(TrafficKind::kWrite, static_cast<uint32_t>(size), bytes, false);
      lock.unlock();
      own.reset();
      return StalledWrite(size);
    }
    const int error = state_->TakeFault(SerialCall::kWrite);
    state_->Log(TrafficKind::kWrite, static_cast<uint32_t>(size), bytes, error == 0);
    if (error != 0) return Fail(error);
    if (state_->model) {
      std::vector<TimedByte> out;
      state_->model->OnWrite(platform::NowMicroseconds(), bytes, &out);
      state_->Queue(out);
    }
    if (written) *written = size;
    return true;
  }

  bool SetDtr(bool on) override {
    return Line(SerialCall::kDtr, TrafficKind::kDtr, on, [&](PortModel* model, uint64_t now) { model->OnDtr(now, on); });
  }
  bool SetRts(bool on) override {
    return Line(SerialCall::kRts, TrafficKind::kRts, on, [&](PortModel* model, uint64_t now) { model->OnRts(now, on); });
  }
  bool SetBreak(bool on) override {
    return Line(SerialCall::kBreak, TrafficKind::kBreak, on, [&](PortModel* model, uint64_t now) {
      std::vector<TimedByte> out;
      model->OnBreak(now, on, &out);
      state_->Queue(out);
    });
  }

  bool GetModemStatus(platform::ModemStatus* status) override {
    OwnCpu own(*state_);
    std::lock_guard lock(state_->mutex);
    if (closed_) return Fail(EBADF);
    if (const int error = state_->TakeFault(SerialCall::kModemStatus)) return Fail(error);
    *status = state_->model ? state_->model->GetModemStatus(platform::NowMicroseconds()) : state_->modem;
    return true;
  }

  bool Purge(unsigned directions) override {
    OwnCpu own(*state_);
    std::lock_guard lock(state_->mutex);
    if (closed_) return Fail(EBADF);
    const int error = state_->TakeFault(SerialCall::kPurge);
    state_->Log(TrafficKind::kPurge, directions, {}, error == 0);
    if (error != 0) return Fail(error);
    if (directions & platform::kPurgeRx) {
      // Only what has arrived: bytes still on their way reach the receiver after the purge.
      const uint64_t now = platform::NowMicroseconds();
      while (!state_->rx.empty() && state_->rx.front().at_us <= now) state_->rx.pop_front();
    }
    return true;
  }

  void WakeRead() override { wake_.Set(); }

  bool Close() override {
    std::lock_guard lock(state_->mutex);
    if (closed_) return true;
    closed_ = true;
    state_->open = false;
    state_->Log(TrafficKind::kClose, 0);
    return true;
  }

 private:
  // A write the far end never takes: it lasts until its time-out or a wake-up.
  bool StalledWrite(size_t size) {
    const platform::SerialTimeouts t = timeouts_;
    uint64_t wait = platform::kInfiniteUs;
    if (t.write_total_constant_ms != 0 || t.write_total_multiplier_ms != 0)
      wait = (uint64_t{t.write_total_constant_ms} + uint64_t{t.write_total_multiplier_ms} * size) * 1000;
    return Fail(wake_.WaitMicroseconds(wait) ? ECANCELED : ETIMEDOUT);
  }

  bool ReadParts(std::optional<uint8_t> lead, uint8_t* buffer, size_t size, size_t* received);

  template <typename Fn>
  bool Line(SerialCall call, TrafficKind kind, bool on, Fn&& apply) {
    OwnCpu own(*state_);
    std::lock_guard lock(state_->mutex);
    if (closed_) return Fail(EBADF);
    const int error = state_->TakeFault(call);
    state_->Log(kind, on ? 1 : 0, {}, error == 0);
    if (error != 0) return Fail(error);
    if (state_->model) apply(state_->model, platform::NowMicroseconds());
    return true;
  }

  std::shared_ptr<State> state_;
  platform::Event wake_{platform::Event::Mode::kAutoReset};
  platform::SerialTimeouts timeouts_;
  bool closed_ = false;  // guarded by state_->mutex
};

// Where a read stands, judged by the bytes' arrival times alone, not by when the reading thread
// happens to run: a byte counts when it arrived within the total time-out and within the interval
// time-out after the previous one (a byte that was waiting before the read began counts as
// arriving at its start). A lead read is two such reads: the lead byte, then, when it matches, the
// rest from the lead's arrival.
class ReadCursor {
 public:
  ReadCursor(const platform::SerialTimeouts& timeouts, uint64_t start, size_t size, std::optional<uint8_t> lead)
      : timeouts_(timeouts), size_(size), lead_(lead) {
    BeginPart(start, lead ? std::min<size_t>(size, 1) : size);
  }

  // When the read takes a byte that reaches the host at `at_us`; nullopt when it comes too late
  // (the read still lasts until its time-out, as a real port's would) or the read is full.
  std::optional<uint64_t> Arrival(uint64_t at_us) const {
    if (Full()) return std::nullopt;
    const uint64_t arrival = std::max(at_us, part_start_);
    if (arrival > limits_.total_deadline_us) return std::nullopt;
    if (limits_.interval_us != 0 && got_ > part_begin_ && arrival > previous_ + limits_.interval_us) return std::nullopt;
    return arrival;
  }

  void Take(uint8_t value, uint64_t arrival) {
    ++got_;
    previous_ = arrival;
    if (lead_ && got_ == part_end_ && part_begin_ == 0) {
      if (value != *lead_) {
        mismatch_ = true;
      } else if (got_ < size_) {
        BeginPart(arrival, size_);
      }
    }
  }

  // Every byte, or a lead that does not match.
  bool Full() const { return got_ == size_ || mismatch_; }
  // Ends now without waiting: full, at once, or a first-byte read that holds a byte.
  bool Ended() const { return Full() || limits_.at_once || (limits_.first_byte && got_ > part_begin_); }
  // When the read ends if nothing more arrives.
  uint64_t Deadline() const {
    uint64_t deadline = limits_.total_deadline_us;
    if (limits_.interval_us != 0 && got_ > part_begin_) deadline = std::min(deadline, previous_ + limits_.interval_us);
    return deadline;
  }
  size_t got() const { return got_; }

 private:
  void BeginPart(uint64_t start, size_t end) {
    part_begin_ = got_;
    part_end_ = end;
    part_start_ = start;
    limits_ = platform::ReadLimits::For(timeouts_, start, end - part_begin_);
  }

  const platform::SerialTimeouts timeouts_;
  const size_t size_;
  const std::optional<uint8_t> lead_;
  platform::ReadLimits limits_;
  size_t part_begin_ = 0;
  size_t part_end_ = 0;
  uint64_t part_start_ = 0;
  size_t got_ = 0;
  uint64_t previous_ = 0;
  bool mismatch_ = false;
};

bool SimulatedPort::ReadParts(std::optional<uint8_t> lead, uint8_t* buffer, size_t size, size_t* received) {
  *received = 0;
  ReadCursor cursor(timeouts_, platform::NowMicroseconds(), size, lead);
  std::vector<uint8_t> got;
  {
    std::lock_guard lock(state_->mutex);
    if (closed_) return Fail(EBADF);
    if (const int error = state_->TakeFault(SerialCall::kRead)) {
      state_->Log(TrafficKind::kRead, static_cast<uint32_t>(size), {}, false);
      return Fail(error);
    }
  }
  bool cancelled = false;
  // Measuring the line's own share: the thread CPU at the start of the last wait that queued bytes
  // ended, while it is not yet known whether that turn took a byte.
  const bool measure = state_->measure.load(std::memory_order_relaxed);
  bool queued_wait = false;
  uint64_t queued_wait_start = 0;
  bool queued_wait_blocked = false;
  for (;;) {
    uint64_t next_arrival = platform::kInfiniteUs;
    const uint64_t now = platform::NowMicroseconds();
    const size_t had = got.size();
    {
      std::lock_guard lock(state_->mutex);
      auto& rx = state_->rx;
      while (!rx.empty()) {
        const std::optional<uint64_t> arrival = cursor.Arrival(rx.front().at_us);
        if (!arrival) break;
        if (*arrival > now) {
          // Sleep until the last byte this read can take in one go rather than byte by byte:
          // every byte is still judged by its own arrival time after the wake-up.
          ReadCursor ahead = cursor;
          ahead.Take(rx.front().value, *arrival);
          next_arrival = *arrival;
          for (auto it = rx.begin() + 1; it != rx.end() && !ahead.Ended(); ++it) {
            const std::optional<uint64_t> at = ahead.Arrival(it->at_us);
            if (!at) break;
            ahead.Take(it->value, *at);
            next_arrival = *at;
          }
          break;
        }
        cursor.Take(rx.front().value, *arrival);
        got.push_back(rx.front().value);
        rx.pop_front();
      }
    }
    if (cursor.Ended()) break;
    const uint64_t deadline = cursor.Deadline();
    if (deadline != platform::kInfiniteUs && now >= deadline && next_arrival > deadline) break;
    const uint64_t until = std::min(deadline, next_arrival);
    if (until != platform::kInfiniteUs && until <= now) continue;
    const uint64_t wait = until == platform::kInfiniteUs ? platform::kInfiniteUs : until - now;
    uint64_t wait_start = 0;
    bool blocks = false;
    if (measure) {
      wait_start = ThreadCpuNanoseconds();
      // A turn that took nothing after queued bytes woke it only learnt when they arrive: a driver
      // would have slept on until then.
      if (queued_wait && got.size() == had) {
        state_->own_cpu_ns += wait_start - queued_wait_start;
        if (queued_wait_blocked) ++state_->own_wakeups;
      }
      blocks = !wake_.IsSet() && !state_->data_queued.IsSet();
    }
    const int woken_by = platform::WaitAnyMicroseconds({&wake_, &state_->data_queued}, wait);
    if (woken_by == 0) {
      cancelled = true;
      break;
    }
    queued_wait = woken_by == 1 && measure;
    if (queued_wait) {
      queued_wait_start = wait_start;
      queued_wait_blocked = blocks;
    }
  }
  OwnCpu own(*state_);
  std::copy(got.begin(), got.end(), buffer);
  *received = got.size();
  state_->Log(TrafficKind::kRead, static_cast<uint32_t>(size), got, !cancelled);
  return cancelled ? Fail(ECANCELED) : true;
}

}  // namespace

SimulatedLine::SimulatedLine(const std::string& name, PortModel* model) : name_(name), state_(std::make_shared<State>()) {
  state_->model = model;
  std::weak_ptr<State> weak = state_;
  platform::RegisterSimulatedPort(name_, [weak]() -> std::unique_ptr<platform::SerialPort> {
    std::shared_ptr<State> state = weak.lock();
    if (!state) {
      Fail(ENOENT);
      return nullptr;
    }
    std::lock_guard lock(state->mutex);
    int error = state->open ? EBUSY : state->TakeFault(SerialCall::kOpen);
    state->Log(TrafficKind::kOpen, 0, {}, error == 0);
    if (error != 0) {
      Fail(error);
      return nullptr;
    }
    state->open = true;
    return std::make_unique<SimulatedPort>(state);
  });
}

SimulatedLine::~SimulatedLine() {
  platform::UnregisterSimulatedPort(name_);
  std::lock_guard lock(state_->mutex);
  state_->model = nullptr;
}

TrafficLog& SimulatedLine::log() { return state_->log; }

bool SimulatedLine::IsOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

void SimulatedLine::FailCall(SerialCall call, int error, int times) {
  std::lock_guard lock(state_->mutex);
  state_->faults[call] = {error, times};
}

void SimulatedLine::StallWrites(int times) {
  std::lock_guard lock(state_->mutex);
  state_->stalled_writes = times;
}

void SimulatedLine::ClearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
  state_->stalled_writes = 0;
}

void SimulatedLine::Deliver(std::span<const uint8_t> bytes, uint64_t at_us) {
  std::vector<TimedByte> timed;
  for (uint8_t byte : bytes) timed.push_back({at_us, byte});
  std::lock_guard lock(state_->mutex);
  state_->Queue(timed);
}

void SimulatedLine::SetModemStatus(platform::ModemStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->modem = status;
}

void SimulatedLine::MeasureOwnCpu(bool on) { state_->measure = on; }
uint64_t SimulatedLine::OwnCpuNanoseconds() const { return state_->own_cpu_ns.load(); }
uint64_t SimulatedLine::OwnReaderWakeups() const { return state_->own_wakeups.load(); }

size_t SimulatedLine::ArrivedBytes() const {
  const uint64_t now = platform::NowMicroseconds();
  std::lock_guard lock(state_->mutex);
  return static_cast<size_t>(std::count_if(state_->rx.begin(), state_->rx.end(), [now](const TimedByte& b) { return b.at_us <= now; }));
}

}  // namespace sim
