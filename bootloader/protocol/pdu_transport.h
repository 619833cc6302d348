// The LIN transport-layer carrier of the V2 bootloader requests: a PDU (NAD plus 0..4095 payload
// bytes) goes out as master-request frames on 0x3C and its answer comes back through slave-response
// headers on 0x3D, each exchange built as a transport sequence, run by the LIN transport and waited
// for. The frame layout is lin_tp.h's; this class only puts the frames into sequences.
//
// Ownership: the transport is not owned. Every sequence an operation creates is deleted by that
// operation, except the one CreatePDUSequence returns (RunSequence or DeleteSequence frees it).
// One exchange at a time per instance; the calling thread blocks while the transport runs each
// sequence. Every wait is bounded: a closed transport ends it (CLINTransport::WaitForSequence), and
// so does the optional stop event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootloader/core/zor_types.h"
#include "lin/tp/lin_tp.h"
#include "foundation/reporter.h"

class CLINTransport;
class CLINTransportSequence;

namespace platform {
class Event;
}

// Data-step delay and response wait of RequestDefault, and what most V2 requests use.
inline constexpr uint64_t kZORPduDefaultDataStepDelay = 10000;
inline constexpr uint64_t kZORPduDefaultResponseWait = 10000;
// Tag of every sequence the bootloader backends start.
inline constexpr uint32_t kZORSequenceTag = 1;

class CZORPDUMessageTransport : private COSAReporter {
 public:
  // Reports go to the tag "ZORBE" under the parent.
  CZORPDUMessageTransport(CLINTransport* transport, COSAReporter* parent);
  ~CZORPDUMessageTransport() override;

  // A stop request (manual-reset event, not owned, may be null) ends sequence waits with a failure;
  // the running sequence is aborted and handed back first.
  void SetStopEvent(platform::Event* stop) { stop_ = stop; }
  CLINTransport* GetTransport() const { return transport_; }

  // One PDU in one sequence: optional power pulse and settle wait, the frames spaced by the
  // data-step delay, then the wait after the frames. NAD 0x7F (broadcast) is allowed.
  bool SendPDU(uint16_t nad, const std::vector<uint8_t>& payload, uint64_t data_step_delay, uint64_t wait_after,
               uint64_t power_pulse, uint64_t settle_wait);
  bool Send(uint16_t nad, const std::vector<uint8_t>& payload, uint64_t data_step_delay, uint64_t wait_after);
  // Sends the request and reassembles the answer (payload without NAD and PCI).
  bool Request(uint16_t nad, const std::vector<uint8_t>& request, std::vector<uint8_t>& response,
               uint64_t data_step_delay, uint64_t response_wait, uint64_t power_pulse, uint64_t settle_wait);
  bool RequestDefault(uint16_t nad, const std::vector<uint8_t>& request, std::vector<uint8_t>& response);
  // Reassembles one answer PDU. The NAD variable takes the NAD of the answer's first frame. Silent:
  // no messages, and a missing first frame does not fail the sequence (it just yields no frame).
  bool ReceivePDU(uint16_t& nad, std::vector<uint8_t>& response, uint64_t data_step_delay, uint64_t response_wait,
                  bool silent);
  // Appends the frames of one PDU to a sequence the caller owns; adds no delay and runs nothing.
  bool AppendPDU(CLINTransportSequence* sequence, uint16_t nad, const std::vector<uint8_t>& payload,
                 uint64_t data_step_delay);
  // A new sequence (tag 1, not auto-delete) with the transport's default data-step delay set to the
  // given one, then the optional pulse (wait mode ON) and settle wait, then the data-step delay step.
  CLINTransportSequence* CreatePDUSequence(uint64_t data_step_delay, uint64_t power_pulse, uint64_t settle_wait);
  // Runs and deletes the sequence; true when it ended TSS_SUCCESS.
  bool RunSequence(CLINTransportSequence* sequence);
  // Appends one 0x3C master frame of exactly 8 bytes.
  bool AddFrame(CLINTransportSequence* sequence, const uint8_t* frame, size_t size);
  bool AddFrame(CLINTransportSequence* sequence, const LINTpFrame& frame) {
    return AddFrame(sequence, frame.data(), frame.size());
  }
  // Runs one 0x3D header in a sequence of its own; appends its 8 response bytes to `frame`.
  bool ReceiveFrame(std::vector<uint8_t>& frame, uint64_t data_step_delay, uint64_t wait_before, bool silent);
  uint64_t GetPowerPulseDuration();

  // Starts the sequence and waits for its hand-back (bounded, see above). The final state, or
  // TSS_ABORTED / TSS_IGNORED when the wait was cut short. The sequence is not deleted.
  int32_t RunAndWait(CLINTransportSequence* sequence);
  // For a sequence a stop request left queued: takes it off the queue, or aborts it with value 0 and
  // waits for its hand-back, so that it can be deleted (the sequence engine ends such a run at once,
  // a wait in progress included). Its state, TSS_ABORTED for a success.
  int32_t TakeBack(CLINTransportSequence* sequence);

 private:
  void Fail(bool silent, const char* text);
  // The frames of a PDU, or false after reporting why it cannot be sent (no transport, bad NAD or
  // size); checked before any sequence is made.
  bool SplitForSending(uint16_t nad, const std::vector<uint8_t>& payload, std::vector<LINTpFrame>* frames);

  CLINTransport* transport_;
  platform::Event* stop_ = nullptr;
};
