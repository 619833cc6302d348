/*
 * Models an adapter that takes hex-encoded commands framed by STX and ETX, runs them on the bus as
 * LIN master and sends hex answers back. OnWrite splits the incoming bytes into messages, Handle
 * decodes the hex digits and calls Execute, which drives the bus's Break and Transmit at the
 * adapter's own bit rate. Answer encodes the reply and applies the injected faults. busy_until_
 * makes each command start after the previous one's bus work and answer time. All state is under
 * the adapter's mutex, which stays held while the bus is called.
 */
#include "sim/qx_adapter.h"

#include <algorithm>

#include "sim/lin_frame.h"

namespace sim {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// Either letter case is accepted; any other byte gives -1, which gets the message refused.
int Digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

QxAdapter::QxAdapter(LinBus* bus) : bus_(bus) {}

void QxAdapter::InjectSilence(int times, Answers which) {
  std::lock_guard lock(mutex_);
  silence_.Set(times, which);
}
void QxAdapter::InjectLateAnswer(uint64_t delay_us, int times, Answers which) {
  std::lock_guard lock(mutex_);
  late_.Set(times, which);
  // One delay serves every late answer; a later call replaces it.
  late_us_ = delay_us;
}
void QxAdapter::InjectPayloadSizeChange(int delta, int times, Answers which) {
  std::lock_guard lock(mutex_);
  size_change_.Set(times, which);
  size_delta_ = delta;
}
void QxAdapter::InjectNoiseBeforeStx(std::vector<uint8_t> noise, int times, Answers which) {
  std::lock_guard lock(mutex_);
  noise_.Set(times, which);
  noise_bytes_ = std::move(noise);
}
void QxAdapter::InjectStxInside(int times, Answers which) {
  std::lock_guard lock(mutex_);
  stx_inside_.Set(times, which);
}
void QxAdapter::InjectOddDigits(int times, Answers which) {
  std::lock_guard lock(mutex_);
  odd_digits_.Set(times, which);
}
void QxAdapter::InjectNonHexDigit(int times, Answers which) {
  std::lock_guard lock(mutex_);
  non_hex_.Set(times, which);
}
void QxAdapter::InjectMissingCount(uint8_t missing, int times) {
  std::lock_guard lock(mutex_);
  missing_count_.Set(times, Answers::kLinFrames);
  // The stored value replaces the earlier one for every answer this fault still applies to.
  missing_ = missing;
}
void QxAdapter::InjectDataCountBeyond(int times) {
  std::lock_guard lock(mutex_);
  count_beyond_.Set(times, Answers::kLinFrames);
}
void QxAdapter::InjectTransmitStatus(uint8_t status, int times) {
  std::lock_guard lock(mutex_);
  transmit_status_.Set(times, Answers::kLinFrames);
  status_ = status;
}
void QxAdapter::ClearFaults() {
  std::lock_guard lock(mutex_);
  for (Counted* fault : {&silence_, &late_, &size_change_, &noise_, &stx_inside_, &odd_digits_, &non_hex_,
                         &missing_count_, &count_beyond_, &transmit_status_}) {
    // Only the remaining counts are cleared; the stored values stay until the next inject call.
    fault->remaining = 0;
  }
}

uint32_t QxAdapter::bit_rate() const {
  std::lock_guard lock(mutex_);
  return bit_rate_;
}

bool QxAdapter::IsPowerOn() const {
  std::lock_guard lock(mutex_);
  return power_on_;
}

int QxAdapter::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::vector<std::vector<uint8_t>> QxAdapter::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

void QxAdapter::OnLineSettings(uint64_t, uint32_t bit_rate) {
  std::lock_guard lock(mutex_);
  host_rate_ = bit_rate;
}

platform::ModemStatus QxAdapter::GetModemStatus(uint64_t) { return {}; }

void QxAdapter::OnWrite(uint64_t now_us, std::span<const uint8_t> bytes, std::vector<TimedByte>* out) {
  std::lock_guard lock(mutex_);
  // A host at a rate other than the link rate is read with every byte complemented.
  const bool garbled = host_rate_ != kLinkRate;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t byte = garbled ? GarbledByte(bytes[i]) : bytes[i];
    // Each byte arrives one link byte time after the previous one; the ETX's arrival time is when
    // the command starts.
    const uint64_t arrival = now_us + kLinkByteUs * (i + 1);
    if (byte == kStx) {
      // A new STX inside a message drops the unfinished one and counts it as refused.
      if (in_message_) ++refused_;  // the unfinished message is lost
      in_message_ = true;
      message_.clear();
    } else if (!in_message_) {
      // Every byte outside STX..ETX is counted as refused.
      ++refused_;
    } else if (byte == kEtx) {
      in_message_ = false;
      Handle(message_, arrival, out);
    } else {
      message_.push_back(byte);
    }
  }
}

void QxAdapter::Handle(const std::vector<uint8_t>& message, uint64_t at_us, std::vector<TimedByte>* out) {
  // A message is a raw type byte followed by pairs of hex digits; an empty message or an odd digit
  // count is refused.
  if (message.empty() || (message.size() - 1) % 2 != 0) {
    ++refused_;
    return;
  }
  std::vector<uint8_t> payload;
  for (size_t i = 1; i < message.size(); i += 2) {
    const int high = Digit(message[i]);
    const int low = Digit(message[i + 1]);
    if (high < 0 || low < 0) {
      ++refused_;
      return;
    }
    payload.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  // A command starts no earlier than the previous command's done time.
  const uint64_t start = std::max(at_us, busy_until_);
  uint64_t done = start;
  std::vector<uint8_t> answer;
  // A refused command is neither recorded nor answered, and the busy time stays unchanged.
  if (!Execute(message[0], payload, start, &done, &answer)) {
    ++refused_;
    return;
  }
  std::vector<uint8_t> command{message[0]};
  command.insert(command.end(), payload.begin(), payload.end());
  commands_.push_back(std::move(command));
  busy_until_ = done;
  Answer(message[0], std::move(answer), done, out);
}

bool QxAdapter::Execute(uint8_t type, const std::vector<uint8_t>& p, uint64_t start_us, uint64_t* done_us,
                        std::vector<uint8_t>* answer) {
  switch (type) {
    case 0x9F: {
      // 0x9F needs six bytes starting 0x00, with the rate big-endian in bytes 2 and 3: 0x4B 0x00
      // gives 19200. The answer echoes the payload.
      const uint32_t rate = p.size() == 6 ? (uint32_t{p[2]} << 8 | p[3]) : 0;
      if (p.size() != 6 || p[0] != 0x00 || rate == 0) return false;
      bit_rate_ = rate;
      *answer = p;
      return true;
    }
    case 0x90:
    case 0x92: {
      // 0x90/0x92 need 0x00, count n, frame id, then max(8, n) data bytes, with every byte after
      // the data up to index 10 equal to 0xFF: n = 2 needs p[5]..p[10] to be 0xFF.
      if (p.size() < 11 || p[0] != 0x00) return false;
      const size_t n = p[1];
      const uint8_t id = p[2];
      if (n > 66 || id > 0x3F || p.size() != 3 + std::max<size_t>(8, n)) return false;
      for (size_t i = 3 + n; i < 11; ++i) {
        if (p[i] != 0xFF) return false;
      }
      const uint8_t pid = ProtectedId(id);
      const std::vector<uint8_t> data(p.begin() + 3, p.begin() + 3 + static_cast<std::ptrdiff_t>(n));
      std::vector<uint8_t> frame{0x55, pid};
      frame.insert(frame.end(), data.begin(), data.end());
      // 0x90 sends the classic checksum, 0x92 the enhanced one.
      frame.push_back(FrameChecksum(type == 0x90 ? ChecksumModel::kClassic : ChecksumModel::kEnhanced, pid, data));
      // The break starts when both the command and the bus are ready and lasts 13 bit times; the
      // frame follows its delimiter.
      const uint64_t break_end = std::max(start_us, bus_->FreeAt()) + BitTimeUs(bit_rate_, kBreakBits);
      const uint64_t free_at = bus_->Break(break_end - BitTimeUs(bit_rate_, kBreakBits), break_end, bit_rate_);
      const std::vector<BusByte> on_bus = bus_->Transmit(free_at, bit_rate_, frame);
      *done_us = on_bus.empty() ? free_at : on_bus.back().end_us;
      // The status is 0 unless a transmit status fault takes this answer.
      const uint8_t status = transmit_status_.Take(type) ? status_ : uint8_t{0};
      *answer = {status, static_cast<uint8_t>(n), id};
      return true;
    }
    case 0x91:
    case 0x93: {
      // 0x91/0x93 send only a header and collect n data bytes plus the checksum from the bus.
      if (p.size() != 3 || p[0] != 0x00 || p[1] > 66 || p[2] > 0x3F) return false;
      const size_t n = p[1];
      const uint8_t id = p[2];
      const uint8_t pid = ProtectedId(id);
      const uint64_t break_end = std::max(start_us, bus_->FreeAt()) + BitTimeUs(bit_rate_, kBreakBits);
      const uint64_t free_at = bus_->Break(break_end - BitTimeUs(bit_rate_, kBreakBits), break_end, bit_rate_);
      const uint8_t header[] = {0x55, pid};
      const std::vector<BusByte> on_bus = bus_->Transmit(free_at, bit_rate_, header);
      const uint64_t pid_end = on_bus.size() >= 2 ? on_bus[1].end_us : free_at;
      // The response may take 1.4 times its nominal time; what comes later is not taken.
      const uint64_t deadline = pid_end + BitTimeUs(bit_rate_, 14 * (n + 1));
      std::vector<uint8_t> response;
      uint64_t last = pid_end;
      // Only bytes after sync and identifier count, at most n+1 of them, and each must end by the
      // deadline.
      for (size_t i = 2; i < on_bus.size() && response.size() < n + 1 && on_bus[i].end_us <= deadline; ++i) {
        response.push_back(on_bus[i].value);
        last = on_bus[i].end_us;
      }
      uint8_t missing = 0;
      if (response.size() == n + 1) {
        const std::span<const uint8_t> data(response.data(), n);
        const uint8_t want =
            FrameChecksum(type == 0x91 ? ChecksumModel::kClassic : ChecksumModel::kEnhanced, pid, data);
        // A full response with a wrong checksum reports 1 missing.
        if (response.back() != want) missing = 1;
        *done_us = last;
      } else {
        // A short response reports the missing count, capped at 15, and finishes at the deadline:
        // n = 8 with 5 bytes heard gives 4.
        missing = static_cast<uint8_t>(std::min<size_t>(15, n + 1 - response.size()));
        *done_us = deadline;
      }
      // At most n bytes go back, so a full response's checksum byte is left out.
      const size_t count = std::min(response.size(), n);
      if (missing_count_.Take(type)) missing = missing_;
      std::vector<uint8_t> payload{missing, static_cast<uint8_t>(count), id};
      payload.insert(payload.end(), response.begin(), response.begin() + static_cast<std::ptrdiff_t>(count));
      while (payload.size() < 11) payload.push_back(0xFF);
      // This fault sets the count one above the data bytes that follow; with 11 bytes that gives
      // 9.
      if (count_beyond_.Take(type)) payload[1] = static_cast<uint8_t>(payload.size() - 3 + 1);
      *answer = std::move(payload);
      return true;
    }
    case 0xC1: {
      if (p.size() != 1 || p[0] > 1) return false;
      // 0xC1 turns the power off with no end or back on through an empty off window; asking for
      // the current state leaves the bus untouched.
      if (p[0] == 0 && power_on_) bus_->PowerOff(start_us, UINT64_MAX);
      if (p[0] == 1 && !power_on_) bus_->PowerOff(start_us, start_us);
      power_on_ = p[0] == 1;
      *answer = {p[0], 0x00};
      return true;
    }
    default:
      return false;
  }
}

void QxAdapter::Answer(uint8_t type, std::vector<uint8_t> payload, uint64_t at_us, std::vector<TimedByte>* out) {
  // A silenced answer is dropped, but the command's bus time still holds.
  if (silence_.Take(type)) return;
  if (late_.Take(type)) {
    at_us += late_us_;
    // A late answer also delays the next command until the answer has been sent.
    busy_until_ = std::max(busy_until_, at_us);
  }
  if (size_change_.Take(type)) {
    // Only the sign of the delta counts: one 0x00 is added, or the last byte is removed.
    if (size_delta_ > 0) payload.push_back(0x00);
    if (size_delta_ < 0 && !payload.empty()) payload.pop_back();
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<uint8_t> bytes;
  if (noise_.Take(type)) bytes = noise_bytes_;
  // A started message with this type and the digits '1' and '2' comes before the real STX.
  if (stx_inside_.Take(type)) bytes.insert(bytes.end(), {kStx, type, '1', '2'});
  bytes.push_back(kStx);
  bytes.push_back(type);
  const size_t first_digit = bytes.size();
  for (const uint8_t byte : payload) {
    bytes.push_back(static_cast<uint8_t>(kDigits[byte >> 4]));
    bytes.push_back(static_cast<uint8_t>(kDigits[byte & 0x0F]));
  }
  // Both digit faults need at least one digit: the first drops the last digit, the second puts 'g'
  // in place of the first.
  if (odd_digits_.Take(type) && bytes.size() > first_digit) bytes.pop_back();
  if (non_hex_.Take(type) && bytes.size() > first_digit) bytes[first_digit] = 'g';
  bytes.push_back(kEtx);
  // A host at the wrong rate gets the answer complemented, as its own bytes were.
  const bool garbled = host_rate_ != kLinkRate;
  for (size_t i = 0; i < bytes.size(); ++i) {
    out->push_back({at_us + kLinkByteUs * (i + 1), garbled ? GarbledByte(bytes[i]) : bytes[i]});
  }
}

}  // namespace sim
