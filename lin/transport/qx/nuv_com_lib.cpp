/*
 * Implements the link's runtime: a wrap-around byte ring, opening and closing the port with its
 * two threads, the read loop, the processing loop, dispatch to callback slots, and the senders.
 * Bytes flow from the port into a 4096-byte buffer, into the ring under lock_, then out to the
 * processing thread, the splitter and NUVDecodeMessage, and finally to a slot's callback. Open
 * resets the ring, splitter and events before starting the threads. Close clears the open flag,
 * sets the stop event and wakes the read, then joins both threads before it closes the port. Every
 * sender encodes through the codec and goes through Write.
 */
#include "lin/transport/qx/nuv_com_lib.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/error.h"

// ---- Ring --------------------------------------------------------------------------------------

size_t NUVReceiveRing::Push(const uint8_t* data, size_t n) {
  // The push is cut to the free space, and the caller compares the result. For example, capacity
  // 10 holding 8 bytes with n 5 copies 2.
  n = std::min(n, buffer_.size() - count_);
  for (size_t done = 0; done < n;) {
    // A run stops at the buffer's end so a wrapped copy takes two passes: capacity 10, write_ 8, n
    // 3 copies 2 bytes, then 1 byte from index 0.
    const size_t run = std::min(n - done, buffer_.size() - write_);
    std::memcpy(buffer_.data() + write_, data + done, run);
    write_ = (write_ + run) % buffer_.size();
    done += run;
  }
  count_ += n;
  return n;
}

size_t NUVReceiveRing::Pop(uint8_t* data, size_t n) {
  // An empty ring gives 0, which the processing thread treats as the signal to wait.
  n = std::min(n, count_);
  for (size_t done = 0; done < n;) {
    const size_t run = std::min(n - done, buffer_.size() - read_);
    std::memcpy(data + done, buffer_.data() + read_, run);
    read_ = (read_ + run) % buffer_.size();
    done += run;
  }
  count_ -= n;
  return n;
}

// ---- Life and port -----------------------------------------------------------------------------

CNUVComLib::CNUVComLib(COSAReporter* parent) : COSAReporter("LM", parent) {}

CNUVComLib::~CNUVComLib() { Close(); }

std::string CNUVComLib::GetVersionText(bool long_form) {
  return long_form ? "NUVComLib v1.0.1 - serial link to the QX LIN adapter" : "v1.0.1";
}

bool CNUVComLib::Open(const std::string& port_name, uint32_t baud) {
  // Returns before storing the rate, so an Open with a new rate on an open link keeps the old one.
  if (IsOpen()) return true;
  baudrate_ = baud;
  return Open(port_name);
}

bool CNUVComLib::Open(const std::string& port_name) {
  if (IsOpen()) return true;
  // A link that failed keeps its port until Close; start from a clean state.
  if (port_ != nullptr) Close();
  port_name_ = port_name;
  port_ = platform::OpenSerialPort(port_name_);
  if (port_ == nullptr) {
    ReportWinError(4);
    return false;
  }
  // Reads take what has arrived: they wait for the first byte, then end at a 1 ms gap or when they
  // hold what they asked for.
  platform::SerialTimeouts timeouts;
  timeouts.read_interval_ms = 1;
  timeouts.write_total_constant_ms = kWriteTimeoutMs;
  // Both queues are purged so stale bytes don't arrive ahead of the new session.
  if (!port_->SetLineSettings(baudrate_) || !port_->SetTimeouts(timeouts) ||
      !port_->Purge(platform::kPurgeTx) || !port_->Purge(platform::kPurgeRx)) {
    ReportWinError(4);
    port_->Close();
    port_.reset();
    return false;
  }
  {
    COSALock lock(lock_);
    // Bytes left from an earlier session would otherwise be split together with new ones.
    ring_.Clear();
  }
  // Drops a half message a failed session left open.
  splitter_.Reset();
  stop_.Reset();
  data_.Reset();
  // Set before the threads start so senders work as soon as Open returns.
  open_.store(true);
  if (!receive_thread_.Start([this] { ReceiveThreadProc(); }) ||
      !processing_thread_.Start([this] { ProcessingThreadProc(); })) {
    ReportWinError(4);
    // Close joins only the thread that started; JoinThread passes over one that never did.
    Close();
    return false;
  }
  return true;
}

bool CNUVComLib::JoinThread(platform::Thread& thread, const char* not_terminated_text) {
  if (!thread.IsStarted()) return true;
  if (thread.Join(kJoinTimeoutMs)) return true;
  ReportError(5, "%s", not_terminated_text);
  // Every wait of both threads wakes on the stop event, so they end; they are never killed.
  thread.Join(platform::kInfinite);
  return false;
}

bool CNUVComLib::Close() {
  bool ok = true;
  // The order matters: senders are refused first, then the stop event and WakeRead release a
  // blocked Read, and both threads are joined before the port is closed, so no read touches a
  // closed port.
  open_.store(false);
  stop_.Set();
  if (port_ != nullptr) port_->WakeRead();
  ok = JoinThread(receive_thread_, "Receiveing data thread didn't terminate on time.") && ok;
  ok = JoinThread(processing_thread_, "Processing data thread didn't terminate on time.") && ok;
  // Reset only after both joins, so a later Open starts with clear events and no stale data
  // signal.
  stop_.Reset();
  data_.Reset();
  std::lock_guard<std::mutex> lock(write_mutex_);  // a sender on another thread holds it while it writes
  if (port_ != nullptr) {
    if (!port_->Close()) {
      ReportWinError(4);
      ok = false;
    }
    port_.reset();
  }
  return ok;
}

void CNUVComLib::Fail() {
  // The port stays open here; only Close releases it, and it also joins this thread.
  open_.store(false);
  stop_.Set();
}

// ---- Threads -----------------------------------------------------------------------------------

void CNUVComLib::ReceiveThreadProc() {
  platform::Thread::RaiseCurrentThreadPriority();
  std::vector<uint8_t> buffer(4096);
  NUVReadSizer sizer(buffer.size());
  while (!stop_.IsSet()) {
    size_t received = 0;
    // Next asks only for what completes a message as long as the last one. With a last message of
    // 20 bytes and 12 of the new one seen, it asks for 8.
    if (!port_->Read(buffer.data(), sizer.Next(), &received)) {
      if (stop_.IsSet()) return;
      if (platform::GetLastError() == ECANCELED) continue;  // a wake-up without a stop
      ReportWinError(4);
      Fail();
      return;
    }
    // No bytes arrived; the loop goes back and checks the stop event.
    if (received == 0) continue;
    // The sizer sees every received byte, whatever the ring does with it, so its message
    // boundaries follow the stream.
    sizer.Feed(std::span<const uint8_t>(buffer.data(), received));
    size_t stored = 0;
    {
      COSALock lock(lock_);
      stored = ring_.Push(buffer.data(), received);
    }
    // A short push means the ring is full. The link fails rather than dropping bytes from the
    // middle of a message.
    if (stored != received) {
      platform::SetLastError(ENOBUFS);
      ReportWinError(4);
      Fail();
      return;
    }
    // data_ resets itself after one wake. The processing thread drains the ring before waiting, so
    // several signals merge without losing bytes.
    data_.Set();
  }
}

void CNUVComLib::ProcessingThreadProc() {
  platform::Thread::RaiseCurrentThreadPriority();
  std::vector<uint8_t> chunk(4096);
  for (;;) {
    // Once stopped, bytes still in the ring are discarded, not dispatched.
    if (stop_.IsSet()) return;
    size_t n = 0;
    {
      COSALock lock(lock_);
      n = ring_.Pop(chunk.data(), chunk.size());
    }
    if (n == 0) {
      // Index 0 is the stop event, first in the list.
      if (platform::WaitAny({&stop_, &data_}, platform::kInfinite) == 0) return;
      continue;
    }
    // The splitter keeps a partial message across chunks.
    splitter_.Feed(std::span<const uint8_t>(chunk.data(), n), [this](std::span<const uint8_t> message) {
      // Checked per message, so a stop in the middle of a chunk suppresses the rest of it.
      if (!stop_.IsSet()) Dispatch(message);
    });
  }
}

void CNUVComLib::Dispatch(std::span<const uint8_t> message) {
  TraceText(kTraceReceive, "<- ", message);
  // Unknown types, wrong sizes or bad hex give nullopt; such messages are traced but reach no
  // callback.
  const std::optional<NUVDecoded> decoded = NUVDecodeMessage(message);
  if (!decoded) return;
  Slot slot;
  {
    COSALock lock(lock_);
    // The whole slot is copied under the lock so that a setter running at the same time can't pair
    // one callback with another's user value.
    slot = slots_[decoded->slot];
  }
  // Without the lock: a callback may call the setters or senders.
  if (decoded->slot == kNUVSlotText) {
    if (slot.text != nullptr) slot.text(&decoded->record.text, slot.user);
  } else if (slot.message != nullptr) {
    slot.message(&decoded->record, slot.user);
  }
}

void CNUVComLib::TraceText(int trace, const char* direction, std::span<const uint8_t> message) {
  // All trace switches start false.
  if (!trace_[trace] || message.empty()) return;
  Slot slot;
  {
    COSALock lock(lock_);
    slot = slots_[kNUVSlotTrace];
  }
  if (slot.text == nullptr) return;
  // The type byte is written as two hex digits, then the payload characters follow as they were
  // received.
  std::string text = direction + FormatHex(uint32_t{message[0]}, false, 0, 2) + " ";
  text.append(message.begin() + 1, message.end());
  slot.text(&text, slot.user);
}

// ---- Slots and senders -------------------------------------------------------------------------

void CNUVComLib::SetMessageSlot(int slot, NUVMessageCallback callback, uintptr_t user) {
  COSALock lock(lock_);
  // Setting a message callback clears the slot's text callback; slot must be below kNUVSlotCount.
  slots_[slot] = Slot{callback, nullptr, user};
}

void CNUVComLib::SetTextSlot(int slot, NUVTextCallback callback, uintptr_t user) {
  COSALock lock(lock_);
  slots_[slot] = Slot{nullptr, callback, user};
}

bool CNUVComLib::Write(const std::optional<NUVBytes>& message) {
  // A refused encoding or a stopped or failed link writes nothing.
  if (!message || !IsOpen()) return false;
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Checked under the mutex because Close resets port_ while holding it.
  if (port_ == nullptr) return false;
  // The trace omits STX and ETX; a size above 2 ensures a type byte remains.
  if (message->size() > 2 && (*message)[0] == kNUVStx) {
    TraceText(kTraceTransmit, "-> ", std::span<const uint8_t>(*message).subspan(1, message->size() - 2));
  }
  size_t written = 0;
  if (!port_->Write(message->data(), message->size(), &written)) {
    ReportWinError(4);
    return false;
  }
  // A partial write gives false without a report.
  return written == message->size();
}

bool CNUVComLib::SendLinConfig(uint8_t mode, uint32_t baud, uint8_t option1, uint8_t option2) {
  return Write(NUVEncodeLinConfig(mode, baud, option1, option2));
}
bool CNUVComLib::SetPower(uint8_t state) { return Write(NUVEncodePower(state)); }
bool CNUVComLib::SendLinFrame(uint8_t frame_id, const std::vector<uint8_t>& data, bool classic) {
  return Write(NUVEncodeLinFrame(frame_id, data, classic));
}
bool CNUVComLib::RequestLinFrame(uint8_t frame_id, uint32_t length, bool classic) {
  return Write(NUVEncodeLinRequest(frame_id, length, classic));
}
bool CNUVComLib::SendRaw(const std::vector<uint8_t>& bytes) { return Write(bytes); }
bool CNUVComLib::SendMessage1A() { return Write(NUVEncodeMessage1A()); }
bool CNUVComLib::SendMessage3F() { return Write(NUVEncodeMessage3F()); }
bool CNUVComLib::SendMessageF0() { return Write(NUVEncodeMessageF0()); }
bool CNUVComLib::SendMessageF0(uint32_t c, uint8_t d, uint8_t e, uint8_t f) { return Write(NUVEncodeMessageF0(c, d, e, f)); }
bool CNUVComLib::SendMessage9E() { return Write(NUVEncodeMessage9E()); }
bool CNUVComLib::SendMessage9E(const std::vector<NUV9EEntry>& entries) { return Write(NUVEncodeMessage9E(entries)); }
bool CNUVComLib::SendMessage9A(uint8_t count, const std::array<uint8_t, 8>& bytes) {
  return Write(NUVEncodeMessage9A(count, bytes));
}
bool CNUVComLib::SendMessage9B(uint8_t value) { return Write(NUVEncodeMessage9B(value)); }
bool CNUVComLib::SendMessageD1(uint32_t mode, uint8_t d, uint8_t e, const std::vector<uint8_t>& bytes) {
  return Write(NUVEncodeMessageD1(mode, d, e, bytes));
}
bool CNUVComLib::SendMessageA0(uint8_t value, const std::array<uint8_t, 4>& bytes) {
  return Write(NUVEncodeMessageA0(value, bytes));
}
bool CNUVComLib::SendMessageA0(uint8_t value, uint32_t word) { return Write(NUVEncodeMessageA0(value, word)); }
bool CNUVComLib::SendMessageA0(uint8_t value) { return Write(NUVEncodeMessageA0(value)); }
bool CNUVComLib::SendMessageA1(uint32_t id, uint32_t n, uint32_t a, const std::vector<uint8_t>& data) {
  // b and value are sent as 0.
  return Write(NUVEncodeMessageA1(id, n, a, 0, data, 0));
}
bool CNUVComLib::SendMessageA1(uint32_t id, uint32_t n, uint32_t a, uint32_t b, const std::vector<uint8_t>& data,
                               uint32_t value) {
  return Write(NUVEncodeMessageA1(id, n, a, b, data, value));
}
bool CNUVComLib::SendMessageA2(uint32_t id, uint32_t n, uint32_t a, uint32_t b) {
  return Write(NUVEncodeIdFlagsMessage(0xA2, id, n, a, b));
}
// The A3 to A6 senders pass b as 0.
bool CNUVComLib::SendMessageA3(uint32_t id, uint32_t n, uint32_t a) { return Write(NUVEncodeIdFlagsMessage(0xA3, id, n, a, 0)); }
bool CNUVComLib::SendMessageA4(uint32_t id, uint32_t n, uint32_t a) { return Write(NUVEncodeIdFlagsMessage(0xA4, id, n, a, 0)); }
bool CNUVComLib::SendMessageA5(uint32_t id, uint32_t n, uint32_t a) { return Write(NUVEncodeIdFlagsMessage(0xA5, id, n, a, 0)); }
bool CNUVComLib::SendMessageA6(uint32_t id, uint32_t n, uint32_t a) { return Write(NUVEncodeIdFlagsMessage(0xA6, id, n, a, 0)); }
bool CNUVComLib::SendCtpMessage(uint32_t id1, uint32_t id2, uint32_t flag, const std::vector<uint8_t>& data) {
  // count is the data's size, so the codec's 4095 limit is the only cap.
  return Write(NUVEncodeCtpMessage(id1, id2, flag, data, data.size()));
}
bool CNUVComLib::SendCtpMessage(uint32_t id1, uint32_t id2, uint32_t flag, const std::vector<uint8_t>& data, size_t count) {
  return Write(NUVEncodeCtpMessage(id1, id2, flag, data, count));
}
bool CNUVComLib::SendLtpMessage(uint8_t c, uint8_t d, uint8_t e, const std::vector<uint8_t>& data) {
  // f is sent as 0.
  return Write(NUVEncodeLtpMessage(c, d, e, 0, data));
}
bool CNUVComLib::SendLtpMessage(uint8_t c, uint8_t d, uint8_t e, uint8_t f, const std::vector<uint8_t>& data) {
  return Write(NUVEncodeLtpMessage(c, d, e, f, data));
}
// Uses the stored parameter, 100 until a two-argument call changes it.
bool CNUVComLib::SendMessageB1(double value) { return Write(NUVEncodeMessageB1(value, b1_parameter_)); }
bool CNUVComLib::SendMessageB1(double value, uint32_t parameter) {
  // Stored before writing, so it stays even when the write fails.
  b1_parameter_ = parameter;
  return Write(NUVEncodeMessageB1(value, parameter));
}
