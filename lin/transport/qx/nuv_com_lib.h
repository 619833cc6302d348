// The NUV serial library: the link to the QX adapter. It owns the serial port (500000 bit/s, 8N1),
// frames outgoing messages (nuv_codec.h), and runs two threads: the receive thread moves whatever
// bytes have arrived into a receive ring, the processing thread cuts the ring's bytes into
// messages, decodes them and hands each to the callback of its type's slot.
//
// Threads: the caller's (Open, Close, senders, setters), the receive thread (the only reader of the
// port) and the processing thread (calls the callbacks without holding the library's lock; no
// further message is processed until a callback returns). Writes are serialised by a lock of their
// own, so a read and a write may run at the same time on the port.
//
// A failed read or a full ring puts the library into a failed state: the receive thread sets the
// stop event (so both threads end) and never closes the port; IsOpen is then false and every
// sender returns false without writing. Close always stops and joins both threads, resets the
// events and closes the port; the library can be opened again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "foundation/reporter.h"
#include "lin/transport/qx/nuv_codec.h"
#include "platform/event.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

// Callback of slots 1 to 23: the record lives only for the call.
using NUVMessageCallback = void (*)(const NUVRecord* record, uintptr_t user);
// Callback of slot 0 (the message's text) and slot 24 (trace texts).
using NUVTextCallback = void (*)(const std::string* text, uintptr_t user);

// Fixed-size byte ring. Not locked: its owner locks.
class NUVReceiveRing {
 public:
  explicit NUVReceiveRing(size_t capacity) : buffer_(capacity) {}
  // Copies min(n, free space) bytes; the number copied.
  size_t Push(const uint8_t* data, size_t n);
  // Copies min(n, byte count) bytes; the number copied.
  size_t Pop(uint8_t* data, size_t n);
  size_t Count() const { return count_; }
  void Clear() { read_ = write_ = count_ = 0; }

 private:
  std::vector<uint8_t> buffer_;
  size_t read_ = 0;
  size_t write_ = 0;
  size_t count_ = 0;
};

class CNUVComLib : public COSAReporter {
 public:
  static constexpr uint32_t kDefaultBaudrate = 500000;
  static constexpr size_t kRingSize = 3000000;
  static constexpr uint32_t kJoinTimeoutMs = 3000;
  static constexpr uint32_t kWriteTimeoutMs = 3000;

  explicit CNUVComLib(COSAReporter* parent);
  ~CNUVComLib() override;
  CNUVComLib(const CNUVComLib&) = delete;
  CNUVComLib& operator=(const CNUVComLib&) = delete;

  // Opens the port at the stored (or given, then stored) rate and starts both threads. True at once
  // when already open. A failure is reported and leaves the library closed.
  bool Open(const std::string& port_name);
  bool Open(const std::string& port_name, uint32_t baud);
  // Stops and joins both threads, resets the events, closes the port. False when a thread missed
  // its join time-out (reported; it is joined anyway) or the port reported a failure.
  bool Close();
  // The port is open and the link has not failed.
  bool IsOpen() const { return open_.load(); }
  // Set while the library is stopped or has failed; reset by Close. Waits for an answer include it
  // so that a failed link ends them.
  platform::Event& GetStopEvent() { return stop_; }

  static uint32_t GetVersionNumber() { return 0x01000001; }
  // "v1.0.1", or a banner line with the long form.
  static std::string GetVersionText(bool long_form);

  // ---- Callback slots ----
  void SetTextCallback(NUVTextCallback callback, uintptr_t user) { SetTextSlot(kNUVSlotText, callback, user); }
  void SetMessageF0Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotF0, c, u); }
  void SetLinConfigCallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotLinConfig, c, u); }
  void SetMessage9ECallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlot9E, c, u); }
  void SetLinTransmitCallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotLinTransmit, c, u); }
  void SetLinReceiveCallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotLinReceive, c, u); }
  void SetMessage9ACallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlot9A, c, u); }
  void SetMessage9BCallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlot9B, c, u); }
  void SetMessage97Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlot97, c, u); }
  void SetMessage99Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlot99, c, u); }
  void SetMessageD1Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotD1, c, u); }
  void SetMessageA0Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA0, c, u); }
  void SetMessageA1Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA1, c, u); }
  void SetMessageA2Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA2, c, u); }
  void SetMessageA3A4Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA3A4, c, u); }
  void SetMessageA6Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA6, c, u); }
  void SetMessageAFCallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotAF, c, u); }
  void SetMessageA5Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA5, c, u); }
  void SetMessageA7Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA7, c, u); }
  void SetMessageA9Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotA9, c, u); }
  void SetMessageB1Callback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotB1, c, u); }
  void SetMessageBACallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotBA, c, u); }
  void SetMessageBBCallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotBB, c, u); }
  void SetPowerCallback(NUVMessageCallback c, uintptr_t u) { SetMessageSlot(kNUVSlotPower, c, u); }
  // Trace texts; no switch of this library turns tracing on.
  void SetTraceCallback(NUVTextCallback callback, uintptr_t user) { SetTextSlot(kNUVSlotTrace, callback, user); }

  // ---- Senders: true when the whole message was written ----
  bool SendLinConfig(uint8_t mode, uint32_t baud, uint8_t option1 = 0, uint8_t option2 = 0);
  bool SetPower(uint8_t state);
  bool SendLinFrame(uint8_t frame_id, const std::vector<uint8_t>& data, bool classic);
  bool SendLinFrame(uint8_t frame_id, const std::vector<uint8_t>& data) { return SendLinFrame(frame_id, data, false); }
  bool RequestLinFrame(uint8_t frame_id, uint32_t length, bool classic);
  bool RequestLinFrame(uint8_t frame_id, uint32_t length) { return RequestLinFrame(frame_id, length, false); }

  bool SendRaw(const std::vector<uint8_t>& bytes);
  bool SendMessage1A();
  bool SendMessage3F();
  bool SendMessageF0();
  bool SendMessageF0(uint32_t c, uint8_t d, uint8_t e, uint8_t f = 0);
  bool SendMessage9E();
  bool SendMessage9E(const std::vector<NUV9EEntry>& entries);
  bool SendMessage9A(uint8_t count, const std::array<uint8_t, 8>& bytes);
  bool SendMessage9B(uint8_t value);
  bool SendMessageD1(uint32_t mode, uint8_t d, uint8_t e, const std::vector<uint8_t>& bytes);
  bool SendMessageA0(uint8_t value, const std::array<uint8_t, 4>& bytes);
  bool SendMessageA0(uint8_t value, uint32_t word);
  bool SendMessageA0(uint8_t value);
  bool SendMessageA1(uint32_t id, uint32_t n, uint32_t a, const std::vector<uint8_t>& data);
  bool SendMessageA1(uint32_t id, uint32_t n, uint32_t a, uint32_t b, const std::vector<uint8_t>& data, uint32_t value);
  bool SendMessageA2(uint32_t id, uint32_t n, uint32_t a, uint32_t b);
  bool SendMessageA3(uint32_t id, uint32_t n, uint32_t a);
  bool SendMessageA4(uint32_t id, uint32_t n, uint32_t a);
  bool SendMessageA5(uint32_t id, uint32_t n, uint32_t a);
  bool SendMessageA6(uint32_t id, uint32_t n, uint32_t a);
  bool SendCtpMessage(uint32_t id1, uint32_t id2, uint32_t flag, const std::vector<uint8_t>& data);
  bool SendCtpMessage(uint32_t id1, uint32_t id2, uint32_t flag, const std::vector<uint8_t>& data, size_t count);
  bool SendLtpMessage(uint8_t c, uint8_t d, uint8_t e, const std::vector<uint8_t>& data);
  bool SendLtpMessage(uint8_t c, uint8_t d, uint8_t e, uint8_t f, const std::vector<uint8_t>& data);
  bool SendMessageB1(double value);
  // Stores the parameter for later one-argument calls.
  bool SendMessageB1(double value, uint32_t parameter);

  const std::string& GetPortName() const { return port_name_; }
  uint32_t GetBaudrate() const { return baudrate_; }

 private:
  struct Slot {
    NUVMessageCallback message = nullptr;
    NUVTextCallback text = nullptr;
    uintptr_t user = 0;
  };
  enum Trace { kTraceTransmit, kTraceReceive, kTraceCan, kTraceLin, kTraceCount };

  void SetMessageSlot(int slot, NUVMessageCallback callback, uintptr_t user);
  void SetTextSlot(int slot, NUVTextCallback callback, uintptr_t user);
  // Writes a whole message; a refused encoding (nullopt) writes nothing and gives false.
  bool Write(const std::optional<NUVBytes>& message);
  // The failed state, from the receive thread.
  void Fail();
  void ReceiveThreadProc();
  void ProcessingThreadProc();
  void Dispatch(std::span<const uint8_t> message);
  void TraceText(int trace, const char* direction, std::span<const uint8_t> message);
  bool JoinThread(platform::Thread& thread, const char* not_terminated_text);

  std::string port_name_ = "COM1";
  uint32_t baudrate_ = kDefaultBaudrate;
  uint32_t b1_parameter_ = 100;
  platform::Event stop_{platform::Event::Mode::kManualReset};
  platform::Event data_{platform::Event::Mode::kAutoReset};
  std::unique_ptr<platform::SerialPort> port_;
  std::atomic<bool> open_{false};
  std::mutex write_mutex_;
  platform::Thread receive_thread_;
  platform::Thread processing_thread_;

  // Guards the slots and the ring.
  COSACriticalSection lock_;
  std::array<Slot, kNUVSlotCount> slots_{};
  NUVReceiveRing ring_{kRingSize};
  std::array<bool, kTraceCount> trace_{};

  NUVMessageSplitter splitter_;  // processing thread only (and Open before it starts)
};
