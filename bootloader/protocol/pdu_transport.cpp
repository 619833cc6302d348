/*
 * Builds each PDU exchange as a LIN transport sequence, runs it and waits for it. LINTpSplitPdu
 * splits an outgoing PDU into 8-byte frames, and SplitForSending checks the result.
 * CreatePDUSequence opens a sequence with the optional pulse and settle wait, AddFrame appends
 * each frame, and RunSequence runs it through RunAndWait and then deletes it. Answers arrive one
 * frame per sequence from ReceiveFrame, and ReceivePDU feeds them into a LINTpAssembler until it
 * completes or fails. The stop event in stop_ and the kPollMs bound decide when RunAndWait gives
 * up and hands the sequence to TakeBack.
 */
#include "bootloader/protocol/pdu_transport.h"

#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"

namespace {

// Report code passed with every error text that Fail reports.
constexpr int kReportCode = 1;
// The transport's hand-back event ends a wait for a sequence at once; the bound only catches one
// left queued on a closed transport. A 1 ms bound would wake the action thread a thousand times a
// second for as long as the bus runs.
constexpr uint32_t kPollMs = 20;

}  // namespace

CZORPDUMessageTransport::CZORPDUMessageTransport(CLINTransport* transport, COSAReporter* parent)
    : COSAReporter("ZORBE", parent), transport_(transport) {}

// Only drops the pointer; the transport is not owned, so it is not deleted.
CZORPDUMessageTransport::~CZORPDUMessageTransport() { transport_ = nullptr; }

// Silent callers suppress the report only; the failure still reaches them as a false result.
void CZORPDUMessageTransport::Fail(bool silent, const char* text) {
  if (!silent) ReportError(kReportCode, "%s", text);
}

uint64_t CZORPDUMessageTransport::GetPowerPulseDuration() {
  // Yields 0 without a transport, and CreatePDUSequence adds no pulse step for a power_pulse of 0.
  return transport_ == nullptr ? 0 : transport_->GetPowerPulseDuration();
}

bool CZORPDUMessageTransport::Send(uint16_t nad, const std::vector<uint8_t>& payload, uint64_t data_step_delay,
                                   uint64_t wait_after) {
  // Pulse and settle wait are both 0, so CreatePDUSequence adds neither step.
  return SendPDU(nad, payload, data_step_delay, wait_after, 0, 0);
}

bool CZORPDUMessageTransport::SplitForSending(uint16_t nad, const std::vector<uint8_t>& payload,
                                              std::vector<LINTpFrame>* frames) {
  if (transport_ == nullptr) {
    Fail(false, kLINTpTextMissingTransport);
    return false;
  }
  // LINTpSplitPdu checks NAD and size; any status other than kComplete is reported with its own
  // text, and no sequence exists yet to clean up.
  const LINTpStatus status = LINTpSplitPdu(nad, payload, frames);
  if (status != LINTpStatus::kComplete) {
    Fail(false, LINTpStatusText(status));
    return false;
  }
  return true;
}

bool CZORPDUMessageTransport::SendPDU(uint16_t nad, const std::vector<uint8_t>& payload, uint64_t data_step_delay,
                                      uint64_t wait_after, uint64_t power_pulse, uint64_t settle_wait) {
  std::vector<LINTpFrame> frames;
  if (!SplitForSending(nad, payload, &frames)) return false;
  CLINTransportSequence* sequence = CreatePDUSequence(data_step_delay, power_pulse, settle_wait);
  if (sequence == nullptr) return false;
  for (const LINTpFrame& frame : frames) {
    if (!AddFrame(sequence, frame)) {
      // The sequence was created but never run, so it is deleted here instead of by RunSequence.
      transport_->DeleteSequence(sequence);
      return false;
    }
  }
  // The wait after the frames is a step of the same sequence, so it is part of what RunSequence
  // waits for.
  if (wait_after != 0) sequence->AddDelay(wait_after);
  return RunSequence(sequence);
}

bool CZORPDUMessageTransport::Request(uint16_t nad, const std::vector<uint8_t>& request,
                                      std::vector<uint8_t>& response, uint64_t data_step_delay, uint64_t response_wait,
                                      uint64_t power_pulse, uint64_t settle_wait) {
  // Cleared first, so a failed send leaves an empty response.
  response.clear();
  // No wait after the request; the response wait is applied before the first slave-response header
  // instead.
  if (!SendPDU(nad, request, data_step_delay, 0, power_pulse, settle_wait)) return false;
  // A copy, because ReceivePDU overwrites its NAD argument with the answer's NAD; the caller's nad
  // stays as given.
  uint16_t answer_nad = nad;
  return ReceivePDU(answer_nad, response, data_step_delay, response_wait, false);
}

bool CZORPDUMessageTransport::RequestDefault(uint16_t nad, const std::vector<uint8_t>& request,
                                             std::vector<uint8_t>& response) {
  return Request(nad, request, response, kZORPduDefaultDataStepDelay, kZORPduDefaultResponseWait, 0, 0);
}

bool CZORPDUMessageTransport::ReceivePDU(uint16_t& nad, std::vector<uint8_t>& response, uint64_t data_step_delay,
                                         uint64_t response_wait, bool silent) {
  if (transport_ == nullptr) {
    Fail(silent, kLINTpTextMissingTransport);
    return false;
  }
  // Only one-byte NADs other than the broadcast NAD are accepted. SendPDU allows broadcast, so a
  // broadcast Request fails here after its send has gone out.
  if (nad > 0xFF || nad == kZORBroadcastNAD) {
    Fail(silent, kLINTpTextNadOutOfRange);
    return false;
  }
  response.clear();
  std::vector<uint8_t> frame;
  // Only the first frame gets response_wait and the caller's silent flag.
  if (!ReceiveFrame(frame, data_step_delay, response_wait, silent)) return false;
  if (frame.size() != kLINFrameSize) {
    Fail(silent, kLINTpTextFrameLength);
    return false;
  }
  nad = frame[0];
  LINTpAssembler assembler;
  LINTpStatus status = assembler.Start(frame.data(), frame.size());
  // The loop feeds frames for as long as the assembler answers kNeedMore.
  while (status == LINTpStatus::kNeedMore) {
    frame.clear();
    // Consecutive frames are fetched without the fail target: a missing one fails the run.
    if (!ReceiveFrame(frame, data_step_delay, 0, false)) {
      // Whatever was assembled before the missing frame is still handed back with the false
      // result.
      response = assembler.Payload();
      return false;
    }
    status = assembler.Continue(frame.data(), frame.size());
  }
  response = assembler.Payload();
  if (status == LINTpStatus::kComplete) return true;
  // A bad first PCI or an over-long single frame ends without a message; the consecutive-frame
  // checks have theirs.
  if (const char* text = LINTpStatusText(status)) Fail(silent, text);
  return false;
}

bool CZORPDUMessageTransport::AppendPDU(CLINTransportSequence* sequence, uint16_t nad,
                                        const std::vector<uint8_t>& payload, uint64_t data_step_delay) {
  (void)data_step_delay;  // the sequence's own data-step delay step spaces the frames
  if (transport_ == nullptr) {
    Fail(false, kLINTpTextMissingTransport);
    return false;
  }
  if (sequence == nullptr) {
    Fail(false, kLINTpTextMissingSequence);
    return false;
  }
  std::vector<LINTpFrame> frames;
  // On a failing AddFrame, frames already appended stay in the caller's sequence, which remains
  // the caller's to delete.
  if (!SplitForSending(nad, payload, &frames)) return false;
  for (const LINTpFrame& frame : frames) {
    if (!AddFrame(sequence, frame)) return false;
  }
  return true;
}

CLINTransportSequence* CZORPDUMessageTransport::CreatePDUSequence(uint64_t data_step_delay, uint64_t power_pulse,
                                                                  uint64_t settle_wait) {
  if (transport_ == nullptr) {
    Fail(false, kLINTpTextMissingTransport);
    return nullptr;
  }
  CLINTransportSequence* sequence = transport_->CreateSequence(kZORSequenceTag, false);
  transport_->SetDefaultDataStepDelay(data_step_delay);
  if (sequence == nullptr) {
    Fail(false, kLINTpTextCantCreateSequence);
    return nullptr;
  }
  // Callers ask for no pulse or for exactly the transport's own duration; the transport makes the
  // pulse it can (the converter box repeats its own for longer ones).
  if (power_pulse != 0) sequence->AddPowerPulse(power_pulse, PPWM_ON);
  if (settle_wait != 0) sequence->AddDelay(settle_wait);
  // The data-step delay is itself a sequence step, placed after the pulse and settle wait and
  // before any frame that AddFrame appends.
  sequence->AddSetDataStepDelay(data_step_delay, false);
  return sequence;
}

bool CZORPDUMessageTransport::AddFrame(CLINTransportSequence* sequence, const uint8_t* frame, size_t size) {
  if (sequence == nullptr) {
    Fail(false, kLINTpTextMissingSequence);
    return false;
  }
  if (frame == nullptr || size != kLINFrameSize) {
    Fail(false, kLINTpTextFrameLength);
    return false;
  }
  // Frames go out on the master-request id with the classic checksum.
  sequence->AddLINFrame(kLINMasterRequestId, frame, kLINFrameSize, LIN_CRC_CLASSIC);
  return true;
}

int32_t CZORPDUMessageTransport::RunAndWait(CLINTransportSequence* sequence) {
  // Callers check transport_ for null before calling this.
  transport_->StartSequence(sequence);
  // WaitForSequence returns false when stop_ is set or the transport closes. The sequence may then
  // still be queued or running, so TakeBack recovers it before the caller deletes it.
  if (!transport_->WaitForSequence(sequence, kPollMs, stop_)) return TakeBack(sequence);
  return sequence->GetState();
}

int32_t CZORPDUMessageTransport::TakeBack(CLINTransportSequence* sequence) {
  // Stopped, or taken back from a closed transport. The worker hands back a sequence it has taken
  // up once it sees the abort; one still waiting in the queue is simply removed.
  if (sequence->IsQueued() && !transport_->RemoveQueuedSequence(sequence)) {
    transport_->AbortSequence(sequence->GetTag(), 0);
    transport_->WaitForSequence(sequence, kPollMs);
  }
  const int32_t state = sequence->GetState();
  // A sequence that reached TSS_SUCCESS anyway is reported as TSS_ABORTED, so a cut-short wait
  // never counts as a success.
  return state == TSS_SUCCESS ? TSS_ABORTED : state;
}

bool CZORPDUMessageTransport::RunSequence(CLINTransportSequence* sequence) {
  if (transport_ == nullptr) {
    Fail(false, kLINTpTextMissingTransport);
    return false;
  }
  if (sequence == nullptr) {
    Fail(false, kLINTpTextMissingSequence);
    return false;
  }
  const int32_t state = RunAndWait(sequence);
  // Deleted whatever the outcome, including after TakeBack.
  transport_->DeleteSequence(sequence);
  return state == TSS_SUCCESS;
}

bool CZORPDUMessageTransport::ReceiveFrame(std::vector<uint8_t>& frame, uint64_t data_step_delay,
                                           uint64_t wait_before, bool silent) {
  if (transport_ == nullptr) {
    Fail(false, kLINTpTextMissingTransport);
    return false;
  }
  frame.clear();
  CLINTransportSequence* sequence = transport_->CreateSequence(kZORSequenceTag, false);
  transport_->SetDefaultDataStepDelay(data_step_delay);
  if (sequence == nullptr) {
    Fail(false, kLINTpTextMissingSequence);
    return false;
  }
  // The label marks the header step, so its received bytes can be found after the run; the
  // optional delay and fail-target steps come before it.
  CLINTransportSequenceLabel* label = sequence->CreateLabel("");
  if (wait_before != 0) sequence->AddDelay(wait_before);
  // In silent mode, a failed or missing response is routed to the fail target rather than failing
  // the sequence, so the run can end TSS_SUCCESS with no data.
  if (silent) sequence->AddSetDataStepFailTarget(DSFR_RX_FAIL | DSFR_RX_MISSING, FTCM_SET, nullptr);
  sequence->PlaceLabel(label);
  sequence->AddLINHeader(kLINSlaveResponseId, kLINFrameSize, LIN_CRC_CLASSIC);

  const int32_t state = RunAndWait(sequence);
  bool received = false;
  // Data is read only after a successful run, and only a full 8-byte fill counts, so a silent miss
  // returns false with an empty frame.
  if (state == TSS_SUCCESS) {
    auto* header = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence->GetLabelStep(label));
    if (header != nullptr) {
      // The step's receive buffer is read under the step's own lock.
      COSALock lock(header->GetLock());
      if (header->GetRxDataFill() == kLINFrameSize) {
        const uint8_t* data = header->GetRxData();
        frame.assign(data, data + kLINFrameSize);
        received = true;
      }
    }
  }
  transport_->DeleteSequence(sequence);
  return received;
}
