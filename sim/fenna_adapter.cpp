/*
 * Simulates a device that talks to a host over a simulated serial line in frames of a ':' start
 * byte, a big-endian 16-bit payload length, a command byte, a 16-bit parameter, the payload and a
 * '\n' end byte. OnWrite collects the host's bytes under mutex_ and hands each complete frame to
 * TakeFrame, which records enables, aborts, variable pushes and downloads in shared state and sets
 * wake_. ThreadProc sends periodic hello frames while disabled and runs each pending download
 * through Run. Run rebuilds a CLINTransportSequence with Download::Build and drives it with a
 * CLINSequenceRunner, whose callbacks land in BusAdapter, LogSink and Changes. Every report goes
 * out through Send, which applies one injected report fault and schedules delivery after the
 * previous frame has crossed the link.
 */
#include "sim/fenna_adapter.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <set>

#include "foundation/text.h"
#include "platform/clock.h"

namespace sim {

namespace {

// "v12", "L3": names of rebuilt variables and labels.
std::string Named(const char* prefix, uint32_t number) {
  std::string name;
  FormatString(name, "%s%" PRIu32, prefix, number);
  return name;
}

// kStart and kEnd delimit every frame in both directions; TakeNested and TakeFrame reject a frame
// whose last byte is not kEnd.
constexpr uint8_t kStart = ':';
constexpr uint8_t kEnd = '\n';
// Host-link bit rate; transfer times on that link are counted as ten bit times per byte.
constexpr uint32_t kLinkRate = 921600;
// Passed to every sequence and every variable change made here.
constexpr uint32_t kTag = 1;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v);
}
// The length field counts only the payload, so a 3-byte payload gives ':', 00 03, cmd, two param
// bytes, 3 payload bytes and '\n', 10 bytes in all, that is len + 7; Put16 keeps only the low 16
// bits of param.
void Header(std::vector<uint8_t>* out, size_t len, uint8_t cmd, uint32_t param) {
  out->push_back(kStart);
  Put16(out, static_cast<uint32_t>(len));
  out->push_back(cmd);
  Put16(out, param);
}
std::vector<uint8_t> Frame(uint8_t cmd, uint32_t param, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  Header(&out, payload.size(), cmd, param);
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(kEnd);
  return out;
}

// Payload bytes after the step index of each step type (DATA: 6 plus its tx bytes).
constexpr size_t kStepFields[] = {0, 0, 0, 4, 0, 2, 11, 9, 9, 9, 7, 7, 8, 6, 4, 7, 1, 4, 5, 5, 7, 5};

// A nested frame inside a container's payload.
struct Nested {
  uint8_t cmd = 0;
  uint16_t param = 0;
  // Views into the caller's buffer, so it is valid only while that buffer is.
  std::span<const uint8_t> payload;
};

// Takes one complete nested frame from the front of `rest`; false when it is not one.
bool TakeNested(std::span<const uint8_t>* rest, Nested* nested) {
  // Seven bytes is the smallest frame: six header bytes plus the end byte.
  if (rest->size() < 7 || (*rest)[0] != kStart) return false;
  const size_t len = Be16(rest->data() + 1);
  // With len 7 the frame needs 14 bytes and its end byte sits at index 13.
  if (rest->size() < len + 7 || (*rest)[6 + len] != kEnd) return false;
  nested->cmd = (*rest)[3];
  nested->param = Be16(rest->data() + 4);
  nested->payload = rest->subspan(6, len);
  *rest = rest->subspan(len + 7);
  return true;
}

}  // namespace

// A download as this adapter reads it.
struct FennaAdapter::Download {
  // Slot equals the entry's position in the variable table; ParseVars rejects any other order.
  struct Var {
    uint16_t slot = 0;
    int32_t initial = 0;
    uint8_t flags = 0;
  };
  struct Step {
    uint8_t type = 0;
    std::vector<uint8_t> fields;  // after the step index
  };
  std::vector<Var> vars;
  std::vector<Step> steps;
  uint32_t log_mask = 0;
  uint32_t baud = 0;
  uint32_t power_pulse = 0;  // 100 us
  uint32_t data_delay = 0;   // 100 us

  // Strict: every LEN, PARAM and end byte must be exactly right.
  bool Parse(std::span<const uint8_t> payload, uint16_t frames) {
    // PARAM is the number of nested frames: an optional variable table (0xFE), an optional step
    // list (0xFD), then the settings frame (0xFC), which must come last; with frames 1 only
    // settings may appear.
    if (frames < 1 || frames > 3) return false;
    std::span<const uint8_t> rest = payload;
    std::vector<Nested> nested(frames);
    for (Nested& n : nested) {
      if (!TakeNested(&rest, &n)) return false;
    }
    // Bytes left after the announced frames make the whole download invalid.
    if (!rest.empty()) return false;
    size_t i = 0;
    if (nested[i].cmd == 0xFE) {
      if (!ParseVars(nested[i++])) return false;
    }
    if (i < nested.size() && nested[i].cmd == 0xFD) {
      if (!ParseSteps(nested[i++])) return false;
    }
    // i + 1 must equal the count, so exactly one frame follows the tables, and its 16 bytes are
    // four big-endian 32-bit settings.
    if (i + 1 != nested.size() || nested[i].cmd != 0xFC || nested[i].payload.size() != 16 || nested[i].param != 0) {
      return false;
    }
    const uint8_t* p = nested[i].payload.data();
    log_mask = Be32(p);
    baud = Be32(p + 4);
    power_pulse = Be32(p + 8);
    data_delay = Be32(p + 12);
    return true;
  }

  bool ParseVars(const Nested& table) {
    // PARAM is the variable count and each entry is a 14-byte nested frame (7 framing bytes plus 7
    // payload), so 3 variables need exactly 42 bytes.
    if (table.param == 0 || table.payload.size() != size_t{14} * table.param) return false;
    std::span<const uint8_t> rest = table.payload;
    for (uint16_t slot = 0; slot < table.param; ++slot) {
      Nested entry;
      if (!TakeNested(&rest, &entry) || entry.cmd != 0x30 || entry.param != 0 || entry.payload.size() != 7) return false;
      const uint8_t* p = entry.payload.data();
      // Slot numbers must run 0, 1, 2, ... in order.
      if (Be16(p) != slot) return false;
      vars.push_back({slot, static_cast<int32_t>(Be32(p + 2)), p[6]});
    }
    return true;
  }

  bool ParseSteps(const Nested& list) {
    if (list.param == 0) return false;
    std::span<const uint8_t> rest = list.payload;
    for (uint16_t index = 0; index < list.param; ++index) {
      Nested step;
      // Step types run from 1 to 21 and index kStepFields directly; entry 0 is never used.
      if (!TakeNested(&rest, &step) || step.cmd < 1 || step.cmd > 21 || step.param != 0) return false;
      // The first two payload bytes are the step index and must equal the step's position.
      if (step.payload.size() < 2 || Be16(step.payload.data()) != index) return false;
      size_t fields = kStepFields[step.cmd];
      // For DATA the third byte is the tx length: a tx length of 3 gives 9 field bytes and an
      // 11-byte payload; a payload too short to hold it gives 0, which the next check rejects.
      if (step.cmd == TSST_DATA) fields = step.payload.size() >= 3 ? 6 + size_t{step.payload[2]} : 0;
      if (step.payload.size() != 2 + fields || (step.cmd == TSST_DATA && fields == 0)) return false;
      steps.push_back({step.cmd, std::vector<uint8_t>(step.payload.begin() + 2, step.payload.end())});
    }
    // The list's length is not checked up front, so bytes left after the last step are caught
    // here.
    return rest.empty();
  }

  // The sequence the download describes.
  std::unique_ptr<CLINTransportSequence> Build() const {
    auto sequence = std::make_unique<CLINTransportSequence>(kTag, false);
    for (const Var& var : vars) {
      // Variable ids are slot + kVariableIdBase; SyncReport subtracts the base to get the slot
      // back.
      sequence->CreateVariable(var.slot + kVariableIdBase, var.initial, var.flags, Named("v", var.slot));
    }
    auto id = [](const uint8_t* p) { return uint32_t{Be16(p)} + kVariableIdBase; };
    std::map<uint16_t, CLINTransportSequenceLabel*> labels;
    // An index of 0xFFFF means no label; any other index refers to a step and gets one shared
    // label, created on first reference.
    auto label = [&](const uint8_t* p) -> CLINTransportSequenceLabel* {
      const uint16_t index = Be16(p);
      if (index == 0xFFFF) return nullptr;
      auto it = labels.find(index);
      if (it == labels.end()) it = labels.emplace(index, sequence->CreateLabel(Named("L", index))).first;
      return it->second;
    };
    // Labels are made while the steps are read; each is placed when its step is appended.
    std::vector<std::function<void()>> appends;
    // Forward references to later steps create their labels here, before anything is appended, so
    // the placing loop below finds every label.
    for (const Step& step : steps) {
      const uint8_t* f = step.fields.data();
      CLINTransportSequence* s = sequence.get();
      switch (step.type) {
        case TSST_ABORT_POINT: appends.push_back([s] { s->AddAbortPoint(); }); break;
        case TSST_SYNC_POINT: appends.push_back([s] { s->AddSyncPoint(); }); break;
        // The field is scaled by 100, so 25 becomes 2500.
        case TSST_WATCHDOG_POINT: { const uint64_t t = uint64_t{Be32(f)} * 100; appends.push_back([s, t] { s->AddWatchdog(t); }); break; }
        case TSST_STOP: appends.push_back([s] { s->AddStop(); }); break;
        case TSST_GOTO: { auto* l = label(f); appends.push_back([s, l] { s->AddGoto(l); }); break; }
        case TSST_IFELSE_VAR_CONST: {
          const uint32_t v = id(f); const auto c = static_cast<VarCompareType>(f[2]);
          // Fields: variable (2), compare type (1), constant (4), then-label (2), else-label (2).
          const auto k = static_cast<int32_t>(Be32(f + 3)); auto* t = label(f + 7); auto* e = label(f + 9);
          appends.push_back([=] { s->AddIfElseVarConst(v, c, k, t, e); });
          break;
        }
        case TSST_IFELSE_VAR_VAR: {
          const uint32_t a = id(f); const auto c = static_cast<VarCompareType>(f[2]); const uint32_t b = id(f + 3);
          auto* t = label(f + 5); auto* e = label(f + 7);
          appends.push_back([=] { s->AddIfElseVarVar(a, c, b, t, e); });
          break;
        }
        case TSST_OP_VAR_CONST: {
          // Fields: result variable (2), operand variable (2), operator (1), constant (4).
          const uint32_t r = id(f), a = id(f + 2); const auto o = static_cast<VarOperatorType>(f[4]);
          const auto k = static_cast<int32_t>(Be32(f + 5));
          appends.push_back([=] { s->AddOpVarConst(r, a, o, k); });
          break;
        }
        case TSST_OP_CONST_VAR: {
          // Fields: result variable (2), constant (4), operator (1), operand variable (2).
          const uint32_t r = id(f); const auto k = static_cast<int32_t>(Be32(f + 2));
          const auto o = static_cast<VarOperatorType>(f[6]); const uint32_t b = id(f + 7);
          appends.push_back([=] { s->AddOpConstVar(r, k, o, b); });
          break;
        }
        case TSST_OP_VAR_VAR: {
          const uint32_t r = id(f), a = id(f + 2); const auto o = static_cast<VarOperatorType>(f[4]); const uint32_t b = id(f + 5);
          appends.push_back([=] { s->AddOpVarVar(r, a, o, b); });
          break;
        }
        case TSST_DATA_READ: {
          // Fields: variable, label, byte offset, bit offset, bit count; AddDataRead takes the bit
          // count before the bit offset.
          const uint32_t v = id(f); auto* l = label(f + 2); const uint32_t ofs = f[4], bit_ofs = f[5], bit_cnt = f[6];
          appends.push_back([=] { s->AddDataRead(v, l, ofs, bit_cnt, bit_ofs); });
          break;
        }
        case TSST_DATA_WRITE: {
          const uint32_t v = id(f); auto* l = label(f + 2);
          // Same layout as DATA_READ plus a clear flag byte.
          const uint32_t ofs = f[4], bit_ofs = f[5], bit_cnt = f[6]; const bool clear = f[7] != 0;
          appends.push_back([=] { s->AddDataWrite(l, ofs, v, bit_cnt, bit_ofs, clear); });
          break;
        }
        case TSST_DATA: {
          // Fields: tx length, rx length, echo flag, check CRC type, generate CRC type, break
          // length, then the tx bytes.
          const uint32_t tx_len = f[0], rx_len = f[1];
          const bool echo = f[2] != 0; const auto check = static_cast<LINCRCType>(f[3]);
          const auto gen = static_cast<LINCRCType>(f[4]); const uint32_t brk = f[5];
          // The tx bytes are copied into the closure so AddData reads its own buffer when the
          // append runs.
          std::vector<uint8_t> tx(f + 6, f + 6 + tx_len);
          appends.push_back([=] { s->AddData(tx.data(), tx_len, rx_len, brk, echo, check, gen); });
          break;
        }
        case TSST_DELAY: { const uint64_t d = uint64_t{Be32(f)} * 100; appends.push_back([s, d] { s->AddDelay(d); }); break; }
        case TSST_REF_DELAY: {
          // Fields: delay (4), reference label (2), late flag (1).
          const uint64_t d = uint64_t{Be32(f)} * 100; auto* l = label(f + 4); const bool late = f[6] != 0;
          appends.push_back([=] { s->AddRefDelay(d, l, late); });
          break;
        }
        case TSST_POWER: { const bool on = f[0] != 0; appends.push_back([s, on] { s->AddPower(on); }); break; }
        case TSST_BAUD: { const uint32_t b = Be32(f); appends.push_back([s, b] { s->AddBaud(b); }); break; }
        case TSST_SET_DATA_DELAY: {
          const uint64_t d = uint64_t{Be32(f)} * 100; const bool late = f[4] != 0;
          appends.push_back([=] { s->AddSetDataStepDelay(d, late); });
          break;
        }
        case TSST_POWER_PULSE: {
          // The wait mode byte comes before the duration here.
          const auto mode = static_cast<PowerPulseWaitMode>(f[0]); const uint64_t d = uint64_t{Be32(f + 1)} * 100;
          appends.push_back([=] { s->AddPowerPulse(d, mode); });
          break;
        }
        case TSST_SET_DATA_FAIL_TARGET: {
          // Fields: label (2), change mode (1), reason (4).
          auto* l = label(f); const auto mode = static_cast<FailTargetChangeMode>(f[2]);
          const auto reason = static_cast<int32_t>(Be32(f + 3));
          appends.push_back([=] { s->AddSetDataStepFailTarget(reason, mode, l); });
          break;
        }
        case TSST_SET_LOGGING_MODE: {
          const auto flags = static_cast<int32_t>(Be32(f)); const bool enable = f[4] != 0;
          appends.push_back([=] { s->AddSetLoggingMode(flags, enable); });
          break;
        }
        default:
          break;
      }
    }
    // The label for step index N is placed just before step N is appended, so label 2 lands
    // between appends 1 and 2 and a jump to it starts at step 2.
    for (size_t index = 0; index < appends.size(); ++index) {
      if (auto it = labels.find(static_cast<uint16_t>(index)); it != labels.end()) sequence->PlaceLabel(it->second);
      appends[index]();
    }
    // Labels beyond the last step point past it, as on the host.
    for (const auto& [index, l] : labels) {
      if (index >= appends.size()) sequence->PlaceLabel(l);
    }
    return sequence;
  }
};

// DATA, POWER, POWER_PULSE and BAUD on the simulated bus; the sync hook and logging mode.
class FennaAdapter::BusAdapter final : public CLINSequenceAdapter {
 public:
  explicit BusAdapter(FennaAdapter* owner) : owner_(owner) {}

  // Accepts every sequence.
  bool CheckSequence(CLINTransportSequence*) override { return true; }
  // The run's baud is the starting rate; ExecuteBaud can change it mid-run.
  void ConfigureRun(uint32_t baud) override { rate_ = baud; }

  bool TransferData(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step,
                    CLINSequenceDataStepInfo* info) override {
    LinBus* bus = owner_->bus_;
    const uint64_t now = platform::NowMicroseconds();
    // A transfer cannot start before the bus is free.
    uint64_t start = std::max(now, bus->FreeAt());
    // The break takes kBreakBits bit times; Break returns the time transmission may begin.
    if (step->break_len != 0) start = bus->Break(start, start + BitTimeUs(rate_, kBreakBits), rate_);
    const std::vector<BusByte> bytes = bus->Transmit(start, rate_, info->tx);
    // End time of the last byte on the bus, or the start time when nothing was sent.
    const uint64_t end = bytes.empty() ? start : bytes.back().end_us;
    // The step lasts in real time until the bus is done; a set stop_ ends the run as aborted.
    if (end > now && !platform::SleepUnlessSignalled(owner_->stop_, end - now)) return runner.Aborted();
    const auto rx_len = static_cast<uint32_t>(info->rx.size());
    const auto tx_len = static_cast<uint32_t>(info->tx.size());
    if (rx_len != 0) {
      info->results_pending = true;
      // rx is filled from the front of what Transmit returned, so its first tx_len bytes are the
      // ones the echo check compares with tx.
      const auto got = static_cast<uint32_t>(std::min<size_t>(rx_len, bytes.size()));
      for (uint32_t i = 0; i < got; ++i) info->rx[i] = bytes[i].value;
      info->rx_fill = got;
      if (got < rx_len) {
        // With tx 2 and rx 5, getting 3 bytes means a partial reply (RX_MISSING); getting 2 or
        // fewer means nothing came beyond the echo (RX_FAIL).
        if (got > tx_len) return Failure(runner, step, DSFR_RX_MISSING, TSS_TIMEOUT);
        return Failure(runner, step, DSFR_RX_FAIL, TSS_TIMEOUT);
      }
      if (step->check_echo) {
        for (uint32_t i = 0; i < std::min(tx_len, rx_len); ++i) {
          if (info->tx[i] != info->rx[i]) return Failure(runner, step, DSFR_TXRX_DIFF, TSS_ECHOFAILED);
        }
      }
      TransportSequenceState state = TSS_ACTIVE;
      // CheckChecksum reports its state; a CRC failure may be redirected to a fail target, any
      // other state ends the run.
      if (step->check_crc != LIN_CRC_NONE && !runner.CheckChecksum(step, &state)) {
        if (state == TSS_CRCFAILED) return Failure(runner, step, DSFR_CRC_FAIL, TSS_CRCFAILED);
        runner.SetState(state);
        return false;
      }
    }
    // Reached only when no rx was expected or every rx check passed.
    runner.LogBusAction(step, info, 0);
    return runner.Next();
  }

  bool ExecutePower(CLINSequenceRunner& runner, CLINTransportSequenceStep_Power* step) override {
    const uint64_t now = platform::NowMicroseconds();
    // Power on is an off-window that ends at once; power off is a window that never ends.
    owner_->bus_->PowerOff(now, step->state ? now : UINT64_MAX);
    return runner.Next();
  }

  bool ExecutePowerPulse(CLINSequenceRunner& runner, CLINTransportSequenceStep_PowerPulse* step) override {
    const uint64_t now = platform::NowMicroseconds();
    const uint64_t duration =
        step->duration == kPowerPulseTransportDefault ? owner_->power_pulse_us_ : step->duration;
    owner_->bus_->PowerOff(now, now + duration);
    // Only PPWM_ON waits out the pulse; other modes move on at once.
    if (step->wait_mode == PPWM_ON && !runner.Wait(duration)) return runner.Aborted();
    return runner.Next();
  }

  bool ExecuteBaud(CLINSequenceRunner& runner, CLINTransportSequenceStep_Baud* step) override {
    rate_ = step->baud;
    return runner.Next();
  }

  void OnSyncPoint(CLINSequenceRunner& runner) override {
    // Reports only data steps whose sync_index equals the current step.
    owner_->Send(owner_->SyncReport(&runner, runner.sequence(), runner.GetCurrentIndex(), runner.Elapsed(), false),
                 0xDB);
  }

  void OnSetLoggingMode(CLINSequenceRunner&, CLINTransportSequenceStep_SetLoggingMode* step) override {
    // log_mask_ is shared with BusActionReport, which reads it under the same lock.
    std::lock_guard lock(owner_->mutex_);
    if (step->enable) {
      owner_->log_mask_ |= static_cast<uint32_t>(step->flags);
    } else {
      owner_->log_mask_ &= ~static_cast<uint32_t>(step->flags);
    }
  }

 private:
  static bool Failure(CLINSequenceRunner& runner, CLINTransportSequenceStep_Data* step, int32_t reason,
                      TransportSequenceState state) {
    // When the runner redirects the failure to a fail target the step counts as handled; otherwise
    // the state is set and false ends the run.
    if (runner.RedirectFailure(reason, step->GetIndex())) return true;
    runner.SetState(state);
    return false;
  }

  FennaAdapter* const owner_;
  // Used until ConfigureRun sets the run's baud.
  uint32_t rate_ = 19200;
};

class FennaAdapter::LogSink final : public CLINSequenceLogSink {
 public:
  explicit LogSink(FennaAdapter* owner) : owner_(owner) {}
  // Entry numbers start at 0 and grow by one per call.
  uint32_t NextLogEntryNumber() override { return next_++; }
  void QueueLogEntry(CLINTransportLogEntry* entry) override {
    // The entry is owned here and deleted once reported.
    owner_->BusActionReport(entry);
    delete entry;
  }

 private:
  FennaAdapter* const owner_;
  uint32_t next_ = 0;
};

class FennaAdapter::Changes final : public CLINSequenceVarChangeSource {
 public:
  explicit Changes(FennaAdapter* owner) : owner_(owner) {}
  CLINTransportSequenceVarChange* PopNextVarChange() override {
    std::lock_guard lock(owner_->mutex_);
    // Hands out the oldest host push, or nullptr when none is queued; NotifyVarChangeDone deletes
    // it when the runner is done with it.
    if (owner_->changes_.empty()) return nullptr;
    CLINTransportSequenceVarChange* change = owner_->changes_.front();
    owner_->changes_.pop_front();
    return change;
  }
  void NotifyVarChangeDone(CLINTransportSequenceVarChange* change) override { delete change; }

 private:
  FennaAdapter* const owner_;
};

// ---- Adapter -------------------------------------------------------------------------------------

FennaAdapter::FennaAdapter(LinBus* bus, const std::string& port_name)
    : bus_(bus),
      bus_adapter_(std::make_unique<BusAdapter>(this)),
      log_sink_(std::make_unique<LogSink>(this)),
      change_source_(std::make_unique<Changes>(this)) {
  // SimulatedLine calls this object back through PortModel for every host write.
  PortModel* model = this;
  line_ = std::make_unique<SimulatedLine>(port_name, model);
  // The worker starts last, after every member it uses exists.
  thread_.Start([this] { ThreadProc(); });
}

FennaAdapter::~FennaAdapter() {
  // The thread is stopped before line_ goes, so no report is delivered to a destroyed line;
  // changes left over are owned here.
  stop_.Set();
  thread_.Join(platform::kInfinite);
  line_.reset();
  for (CLINTransportSequenceVarChange* change : changes_) delete change;
}

void FennaAdapter::SetVersion(FennaVersion version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}

void FennaAdapter::SetSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
  // Wakes ThreadProc so a new silent setting takes effect without waiting out the hello period.
  wake_.Set();
}

void FennaAdapter::SetSilentAfterDownload(bool silent) {
  std::lock_guard lock(mutex_);
  silent_after_download_ = silent;
}

void FennaAdapter::InjectStateReport(uint8_t state) {
  std::lock_guard lock(mutex_);
  state_report_ = state;
}

void FennaAdapter::InjectReportFault(uint8_t report_cmd, FennaReportFault fault) {
  std::lock_guard lock(mutex_);
  faults_.emplace(report_cmd, fault);
}

void FennaAdapter::SetBusActionRepeat(uint32_t times) {
  std::lock_guard lock(mutex_);
  bus_action_repeat_ = times;
}

// Counts every frame whose end byte was right, including ones rejected later.
int FennaAdapter::FramesReceived(uint8_t cmd) const {
  std::lock_guard lock(mutex_);
  const auto it = received_.find(cmd);
  return it == received_.end() ? 0 : it->second;
}

bool FennaAdapter::IsEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

int FennaAdapter::RunsStarted() const {
  std::lock_guard lock(mutex_);
  return runs_started_;
}

int FennaAdapter::RunsFinished() const {
  std::lock_guard lock(mutex_);
  return runs_finished_;
}

std::vector<uint8_t> FennaAdapter::AbortValues() const {
  std::lock_guard lock(mutex_);
  return aborts_;
}

std::vector<std::pair<uint16_t, int32_t>> FennaAdapter::PushEntries() const {
  std::lock_guard lock(mutex_);
  return push_entries_;
}

std::optional<FennaReportFault> FennaAdapter::TakeFault(uint8_t cmd) {
  std::lock_guard lock(mutex_);
  const auto it = faults_.find(cmd);
  if (it == faults_.end()) return std::nullopt;
  const FennaReportFault fault = it->second;
  // Removed so the fault applies to a single report.
  faults_.erase(it);
  return fault;
}

void FennaAdapter::OnLineSettings(uint64_t, uint32_t) {}

// Bytes are kept across calls; an incomplete frame waits for the next write.
void FennaAdapter::OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<TimedByte>* out) {
  std::lock_guard lock(mutex_);
  input_.insert(input_.end(), bytes.begin(), bytes.end());
  // The frame's last byte arrives after the whole write has crossed the link.
  const uint64_t arrived = now_us + BitTimeUs(kLinkRate, 10 * uint64_t{bytes.size()});
  while (!input_.empty()) {
    bool good = input_[0] == kStart;
    size_t total = 0;
    if (good) {
      // Six bytes are needed before the length and command can be read.
      if (input_.size() < 6) return;
      const size_t len = Be16(&input_[1]);
      // The push's LEN counts two bytes more than follow its PARAM.
      total = input_[3] == 0xFB ? len + 5 : len + 7;
      // A push needs at least four counted bytes.
      if (input_[3] == 0xFB && len < 4) good = false;
      if (good && input_.size() < total) return;
    }
    if (good) good = TakeFrame(std::span<const uint8_t>(input_.data(), total), arrived);
    if (!good) {
      // Whatever the host sent is dropped; the host learns of it through a faulty state.
      input_.clear();
      // One state frame, timed to when the host's bytes arrived.
      const std::vector<uint8_t> report = Frame(0xDF, 0, {static_cast<uint8_t>(TSS_FAULTY)});
      for (uint8_t byte : report) out->push_back({arrived, byte});
      return;
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(total));
  }
}

// Called from OnWrite with mutex_ held.
bool FennaAdapter::TakeFrame(std::span<const uint8_t> frame, uint64_t now_us) {
  const uint8_t cmd = frame[3];
  const uint16_t param = Be16(&frame[4]);
  if (frame.back() != kEnd) return false;
  ++received_[cmd];
  // The bytes between the six-byte header and the end byte.
  const std::span<const uint8_t> payload = frame.subspan(6, frame.size() - 7);
  switch (cmd) {
    case 0xFA:  // enable
      // The flag, then the host's version 1.2.1.
      if (payload.size() != 7 || param != 0 || payload[0] > 1 || Be16(&payload[1]) != 1 || Be16(&payload[3]) != 2 ||
          Be16(&payload[5]) != 1) {
        return false;
      }
      // 0 disables and 1 enables; while disabled ThreadProc sends hello frames again.
      enabled_ = payload[0] == 1;
      wake_.Set();
      return true;
    case 0xF9:  // abort
      if (payload.size() != 1 || param != 0) return false;
      aborts_.push_back(payload[0]);
      // An abort that comes before the run has begun is kept for it.
      if (running_ != nullptr) {
        running_->SetAbort(payload[0]);
      } else {
        early_abort_ = payload[0];
      }
      return true;
    case 0xFB: {  // push: mode, then N entries, then '\n'
      // Six header bytes, a 2-byte mode, 13 bytes per entry (7 framing plus 6 payload) and the end
      // byte: 2 entries make 35 bytes.
      if (frame.size() != size_t{13} * param + 9) return false;
      std::span<const uint8_t> rest = frame.subspan(8, size_t{13} * param);
      auto change = std::make_unique<CLINTransportSequenceVarChange>(static_cast<int32_t>(Be16(&frame[6])), kTag, false);
      for (uint16_t i = 0; i < param; ++i) {
        Nested entry;
        if (!TakeNested(&rest, &entry) || entry.cmd != 0x40 || entry.param != 0 || entry.payload.size() != 6) return false;
        const uint16_t slot = Be16(entry.payload.data());
        const auto value = static_cast<int32_t>(Be32(entry.payload.data() + 2));
        push_entries_.emplace_back(slot, value);
        change->AddValue(uint32_t{slot} + kVariableIdBase, value);
      }
      // Only a running sequence gets the change; otherwise it is dropped, though push_entries_
      // still records its values.
      if (running_ != nullptr) changes_.push_back(change.release());
      return true;
    }
    case 0xFF: {  // download
      auto download = std::make_unique<Download>();
      // PARAM is the number of nested frames.
      if (!download->Parse(payload, param)) return false;
      // A new download discards an abort kept for an earlier one.
      early_abort_.reset();
      // The download is checked and accepted but never run.
      if (silent_after_download_) return true;
      // Replaces any earlier download the worker has not taken yet.
      pending_ = std::move(download);
      pending_start_us_ = now_us;
      wake_.Set();
      return true;
    }
    default:
      return false;
  }
}

void FennaAdapter::Send(std::vector<uint8_t> frame, uint8_t cmd) {
  // At most one injected fault is used per report and it is consumed.
  if (const std::optional<FennaReportFault> fault = TakeFault(cmd)) {
    switch (*fault) {
      case FennaReportFault::kStrayByte: frame.insert(frame.begin(), 0x00); break;
      // Byte 3 is the command byte.
      case FennaReportFault::kUnknownCommand: frame[3] = 0xD0; break;
      case FennaReportFault::kTruncated: frame.pop_back(); break;
      case FennaReportFault::kBadEnd: frame.back() = 'x'; break;
      default: break;  // built into the report itself
    }
  }
  uint64_t at = 0;
  {
    std::lock_guard lock(mutex_);
    // Frames queue behind one another on the link; `at` is when this frame's last byte reaches the
    // host.
    const uint64_t start = std::max(platform::NowMicroseconds(), link_free_us_);
    link_free_us_ = start + BitTimeUs(kLinkRate, 10 * uint64_t{frame.size()});
    at = link_free_us_;
  }
  line_->Deliver(frame, at);
}

void FennaAdapter::BusActionReport(CLINTransportLogEntry* entry) {
  auto* bus = dynamic_cast<CLINTransportLogEntry_BusAction*>(entry);
  uint32_t repeat = 1;
  {
    std::lock_guard lock(mutex_);
    // Only bus-action entries are reported, and only while the download's log mask allows them.
    if (bus == nullptr || (log_mask_ & LMF_BUS_ACTION) == 0) return;
    repeat = bus_action_repeat_;
  }
  std::optional<FennaReportFault> fault;
  {
    std::lock_guard lock(mutex_);
    // Only the count fault changes the body; any other fault for 0xDC is left for Send.
    auto it = faults_.find(0xDC);
    if (it != faults_.end() && it->second == FennaReportFault::kCountBeyondLength) {
      fault = it->second;
      faults_.erase(it);
    }
  }
  std::vector<uint8_t> payload;
  // Layout: step index (2), aux value (1), time in 100 us (4), entry number (2), break length (1),
  // tx count and bytes, rx count and bytes.
  Put16(&payload, static_cast<uint32_t>(bus->GetStepIndex()));
  payload.push_back(static_cast<uint8_t>(bus->GetAuxValue()));
  Put32(&payload, static_cast<uint32_t>(bus->GetTime() / 100));
  Put16(&payload, bus->GetEntryNumber());
  payload.push_back(static_cast<uint8_t>(bus->GetBreakLength()));
  const uint32_t tx = bus->GetTxLength();
  const uint32_t rx = bus->GetRxLength();
  // The count fault claims one tx byte more than follows.
  payload.push_back(static_cast<uint8_t>(tx + (fault ? 1 : 0)));
  if (tx != 0) payload.insert(payload.end(), bus->GetTxData(), bus->GetTxData() + tx);
  payload.push_back(static_cast<uint8_t>(rx));
  if (rx != 0) payload.insert(payload.end(), bus->GetRxData(), bus->GetRxData() + rx);
  const std::vector<uint8_t> frame = Frame(0xDC, 0, payload);
  // A repeat of 0 or 1 sends one report.
  if (repeat <= 1) {
    Send(frame, 0xDC);
    return;
  }
  std::vector<uint8_t> burst;
  burst.reserve(frame.size() * repeat);
  // The copies go out as one Send, so one fault and one link timing cover the whole burst.
  for (uint32_t i = 0; i < repeat; ++i) burst.insert(burst.end(), frame.begin(), frame.end());
  Send(std::move(burst), 0xDC);
}

std::vector<uint8_t> FennaAdapter::SyncReport(CLINSequenceRunner* runner, CLINTransportSequence* sequence, int32_t step,
                                              uint64_t time_us, bool every_data_step) {
  (void)runner;
  std::optional<FennaReportFault> fault;
  {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(0xDB);
    // Only faults that change the body are taken here; others stay for Send.
    if (it != faults_.end() && (it->second == FennaReportFault::kCountBeyondLength ||
                                it->second == FennaReportFault::kMissingDataStep ||
                                it->second == FennaReportFault::kNonDataStep)) {
      fault = it->second;
      faults_.erase(it);
    }
  }
  std::vector<uint8_t> values;
  uint16_t value_count = 0;
  std::vector<uint8_t> data;
  uint16_t data_count = 0;
  {
    // The sequence lock is held over both loops, each variable and step also being locked while
    // read.
    COSALock sequence_lock(sequence->GetLock());
    for (const auto& [id, variable] : sequence->GetVariables()) {
      COSALock lock(variable->GetLock());
      std::vector<uint8_t> record;
      Put16(&record, id - kVariableIdBase);
      Put32(&record, static_cast<uint32_t>(variable->GetValue()));
      const std::vector<uint8_t> frame = Frame(0x61, 0, record);
      values.insert(values.end(), frame.begin(), frame.end());
      ++value_count;
    }
    const int32_t count = sequence->GetStepCount();
    for (int32_t index = 0; index < count; ++index) {
      auto* s = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(index));
      if (s == nullptr) continue;
      COSALock lock(s->GetLock());
      // Unless every data step is wanted, only steps synced at this index are reported; reported
      // steps get sync_index -1 so they are not sent again.
      if (!every_data_step && s->sync_index != step) continue;
      s->sync_index = -1;  // reported
      std::vector<uint8_t> record;
      uint16_t named = static_cast<uint16_t>(index);
      // The injected faults alter only the first data record.
      if (data_count == 0 && fault == FennaReportFault::kMissingDataStep) named = 0x7FFF;
      if (data_count == 0 && fault == FennaReportFault::kNonDataStep) named = static_cast<uint16_t>(step);
      Put16(&record, named);
      const uint32_t tx = s->GetTxLength();
      Put16(&record, tx + (data_count == 0 && fault == FennaReportFault::kCountBeyondLength ? 1 : 0));
      if (tx != 0) record.insert(record.end(), s->GetTxBuffer(), s->GetTxBuffer() + tx);
      // rx is limited to the bytes actually filled.
      const uint32_t rx = std::min(s->rx_fill, s->GetRxLength());
      Put16(&record, rx);
      if (rx != 0) record.insert(record.end(), s->GetRxBuffer(), s->GetRxBuffer() + rx);
      const std::vector<uint8_t> frame = Frame(0x71, 0, record);
      data.insert(data.end(), frame.begin(), frame.end());
      ++data_count;
    }
  }
  std::vector<uint8_t> payload;
  // Header: step (2), a zero byte, time in 100 us (4), a zero word (2); PARAM counts the groups
  // that follow, 0 to 2.
  Put16(&payload, static_cast<uint32_t>(step));
  payload.push_back(0);
  Put32(&payload, static_cast<uint32_t>(time_us / 100));
  Put16(&payload, 0);
  uint16_t groups = 0;
  if (value_count != 0) {
    const std::vector<uint8_t> group = Frame(0x60, value_count, values);
    payload.insert(payload.end(), group.begin(), group.end());
    ++groups;
  }
  if (data_count != 0) {
    const std::vector<uint8_t> group = Frame(0x70, data_count, data);
    payload.insert(payload.end(), group.begin(), group.end());
    ++groups;
  }
  return Frame(0xDB, groups, payload);
}

void FennaAdapter::ThreadProc() {
  for (;;) {
    if (stop_.IsSet()) return;
    std::unique_ptr<Download> download;
    uint64_t start_us = 0;
    bool hello = false;
    std::optional<uint8_t> state_report;
    FennaVersion version;
    {
      std::lock_guard lock(mutex_);
      // While disabled a hello goes out every kHelloPeriodUs unless silent, in which case the
      // thread waits for wake_.
      if (!enabled_) {
        hello = !silent_;
        version = version_;
      } else if (pending_ != nullptr) {
        download = std::move(pending_);
        start_us = pending_start_us_;
        // An injected state report applies to one download only.
        state_report = state_report_;
        state_report_.reset();
      }
    }
    if (hello) {
      std::vector<uint8_t> words;
      Put16(&words, version.major);
      Put16(&words, version.minor);
      Put16(&words, version.patch);
      Send(Frame(0xDE, 0, words), 0xDE);
      platform::WaitAnyMicroseconds({&stop_, &wake_}, kHelloPeriodUs);
      continue;
    }
    if (download != nullptr) {
      if (state_report) {
        Send(Frame(0xDF, 0, {*state_report}), 0xDF);
        // A state other than success replaces the run.
        if (*state_report != TSS_SUCCESS) continue;
      }
      Run(std::move(download), start_us);
      continue;
    }
    // Nothing to do until stop_ or wake_ is set.
    platform::WaitAny({&stop_, &wake_}, platform::kInfinite);
  }
}

void FennaAdapter::Run(std::unique_ptr<Download> download, uint64_t start_us) {
  std::unique_ptr<CLINTransportSequence> sequence = download->Build();
  {
    std::lock_guard lock(mutex_);
    running_ = sequence.get();
    // An abort received before the run began is applied now.
    if (early_abort_) sequence->SetAbort(*early_abort_);
    early_abort_.reset();
  }
  const uint64_t now = platform::NowMicroseconds();
  // Runs start no earlier than the download frame's arrival time; stopping during the wait
  // discards it.
  if (start_us > now && !platform::SleepUnlessSignalled(stop_, start_us - now)) {
    std::lock_guard lock(mutex_);
    running_ = nullptr;
    return;
  }
  CLINSequenceRunner runner(&reporter_, bus_adapter_.get(), log_sink_.get(), &stop_);
  runner.SetVarChangeSource(change_source_.get());
  CLINSequenceRunSettings settings;
  settings.baud = download->baud;
  settings.data_step_delay = uint64_t{download->data_delay} * 100;
  // The runner logs every bus action; the adapter decides which it reports.
  settings.log_mask = LMF_BUS_ACTION;
  {
    std::lock_guard lock(mutex_);
    // The download's mask governs which bus actions BusActionReport sends.
    log_mask_ = download->log_mask;
    power_pulse_us_ = uint64_t{download->power_pulse} * 100;
    ++runs_started_;
  }
  runner.SetCurrentSequence(sequence.get());
  runner.Run(sequence.get(), settings, platform::NowMicroseconds());
  runner.SetCurrentSequence(nullptr);
  {
    std::lock_guard lock(mutex_);
    running_ = nullptr;
    // Pushes the runner never took are discarded with the run.
    for (CLINTransportSequenceVarChange* change : changes_) delete change;
    changes_.clear();
  }
  std::vector<uint8_t> result;
  // The result frame holds the state's step (2), the state (1) and its time in 100 us (4); the
  // sync report that follows covers every data step.
  Put16(&result, static_cast<uint32_t>(sequence->GetStateStep()));
  result.push_back(static_cast<uint8_t>(sequence->GetState()));
  Put32(&result, static_cast<uint32_t>(sequence->GetStateTime() / 100));
  Send(Frame(0xDD, 0, result), 0xDD);
  Send(SyncReport(nullptr, sequence.get(), sequence->GetStateStep(), sequence->GetStateTime(), true), 0xDB);
  std::lock_guard lock(mutex_);
  // Counted only after both final reports are sent.
  ++runs_finished_;
}

}  // namespace sim
