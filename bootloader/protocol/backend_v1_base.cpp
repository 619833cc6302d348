/*
 * Shared client logic for the V1 protocol family: it builds command and data frames, keeps a frame
 * counter per NAD when frames are numbered, and assembles transport sequences of frames, reply
 * headers, delays and byte reads. Nearly every operation follows one order: check the transport
 * and the NAD, create a sequence, read the counter, append steps, store the advanced counter, run,
 * copy variables or reply data out, then delete the sequence. The variables and reply buffers
 * belong to the sequence, so they must be read before DeleteSequence. Counters are stored before
 * the run, whatever its outcome. A stop event, when set, cuts any run or sleep short.
 */
#include "bootloader/protocol/backend_v1_base.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bootloader/core/device_constants.h"
#include "bootloader/core/progress_indicator.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/protocol/pdu_transport.h"
#include "bootloader/protocol/v2_protocol.h"
#include "foundation/integrity_check.h"
#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"
#include "platform/clock.h"
#include "platform/event.h"

namespace {

// Error categories passed to ReportError: kBus for transport and bus failures, kArgument for
// rejected arguments.
constexpr int kBus = 1;
constexpr int kArgument = 3;

// EnterZOR clamps its frame count to 1..kEnterMaxCount.
constexpr uint32_t kEnterMaxCount = 100000;
// One millisecond in microseconds, the unit of Sleep and of NowMicroseconds.
constexpr uint64_t kMs = 1000;
// BlockWait never returns less than 10 ms.
constexpr uint64_t kMinBlockWait = 10 * kMs;
// Progress displays are refreshed at most once per 100 ms.
constexpr uint64_t kProgressStep = 100 * kMs;
// Reasons a broadcast passes over: nobody answers a broadcast and devices may still be starting.
constexpr int32_t kTolerant = DSFR_BREAK_FAIL | DSFR_RX_FAIL | DSFR_RX_MISSING | DSFR_TXRX_DIFF | DSFR_CRC_FAIL;
// Narrower tolerance for directed reads: only a failed or missing reply passes over.
constexpr int32_t kNoAnswer = DSFR_RX_FAIL | DSFR_RX_MISSING;

// Configuration item ids; kConfigDivider is written by ChangeBaudrate.
constexpr uint8_t kConfigTimeWindow = 0x00;
constexpr uint8_t kConfigCommandId = 0x01;
constexpr uint8_t kConfigInitialNad = 0x02;
constexpr uint8_t kConfigDivider = 0x04;

// Shared by ReadConfigByte and ReadConfig.
constexpr const char kReadConfFailed[] = "LIN interaction has failed while reading device configuration.";

}  // namespace

// CRC-16 over the bytes; the two result bytes are combined little-endian (value[0] low). With
// length 0 only Reset and Finish run, so the result is the check's finished start value.
uint16_t ZORV1Crc16(const uint8_t* data, size_t length) {
  CIntegrityCheck_KorvaSysROM16 crc;
  crc.Reset();
  if (length != 0) crc.Update(data, static_cast<uint32_t>(length));
  crc.Finish();
  return static_cast<uint16_t>(crc.value[0] | (crc.value[1] << 8));
}

// numbered selects both the frame number byte after the NAD and the keeping of counters.
CZORV1BackendBase::CZORV1BackendBase(const char* tag, CLINTransport* transport, COSAReporter* parent,
                                     bool numbered)
    : COSAReporter(tag, parent), transport_(transport), numbered_(numbered) {}

// Only drops the pointer; the transport is not deleted here.
CZORV1BackendBase::~CZORV1BackendBase() { transport_ = nullptr; }

// ---- Numbers and frames -------------------------------------------------------------------------

uint8_t CZORV1BackendBase::Counter(uint16_t nad) const {
  // Unnumbered frames carry no number, so the counter is always 0.
  if (!numbered_) return 0;
  auto it = counters_.find(nad);
  if (it != counters_.end()) return it->second;
  // A NAD never used on its own falls back to the broadcast counter set by EnterZOR or CloseZOR,
  // or to 1 if none. Example: after EnterZOR with count 3, the first command to NAD 0x10 is
  // numbered 3 + 1 = 4.
  it = counters_.find(kZORBroadcastNAD);
  return it != counters_.end() ? it->second : 1;
}

void CZORV1BackendBase::StoreCounter(uint16_t nad, uint8_t value) {
  if (!numbered_) return;
  // Storing under the broadcast NAD discards every per-NAD value, so every NAD then falls back to
  // this one.
  if (nad == kZORBroadcastNAD) counters_.clear();
  counters_[nad] = value;
}

CZORV1BackendBase::Frame CZORV1BackendBase::Command(uint16_t nad, uint8_t number, uint8_t command,
                                                    std::initializer_list<uint8_t> parameters) const {
  Frame frame;
  // Bytes left after the parameters stay 0xFF.
  frame.fill(0xFF);
  size_t at = 0;
  frame[at++] = static_cast<uint8_t>(nad);
  // The number byte exists only in numbered frames; it shifts the command and parameters one byte
  // on.
  if (numbered_) frame[at++] = number;
  frame[at++] = command;
  for (uint8_t parameter : parameters) {
    // Parameters that do not fit the frame are dropped without error.
    if (at == frame.size()) break;
    frame[at++] = parameter;
  }
  return frame;
}

CZORV1BackendBase::DataFrame CZORV1BackendBase::Data(uint16_t nad, uint8_t number, uint8_t command,
                                                     std::initializer_list<uint8_t> parameters,
                                                     const uint8_t* payload, size_t payload_length,
                                                     uint8_t pad) const {
  DataFrame frame;
  size_t at = 0;
  frame[at++] = static_cast<uint8_t>(nad);
  if (numbered_) frame[at++] = number;
  frame[at++] = command;
  for (uint8_t parameter : parameters) frame[at++] = parameter;
  // The payload fills what is left: a longer payload is cut at the frame end, a shorter one is
  // padded with pad.
  const size_t room = frame.size() - at;
  const size_t copied = std::min(room, payload_length);
  // Skipping the copy when nothing fits or is given lets a null payload with length 0 pass.
  if (copied != 0) std::memcpy(frame.data() + at, payload, copied);
  std::fill(frame.begin() + static_cast<std::ptrdiff_t>(at + copied), frame.end(), pad);
  return frame;
}

// Drops broadcast entries when the list holds any real NAD; a list of only broadcast entries, or
// an empty one, is returned as is. Example: {0x7F, 0x10} gives {0x10}, {0x7F} gives {0x7F}.
std::vector<uint16_t> CZORV1BackendBase::NodesToAsk(const std::vector<uint16_t>& nodes) {
  const bool other = std::any_of(nodes.begin(), nodes.end(), [](uint16_t nad) { return nad != kZORBroadcastNAD; });
  if (!other) return nodes;
  std::vector<uint16_t> asked;
  for (uint16_t nad : nodes)
    if (nad != kZORBroadcastNAD) asked.push_back(nad);
  return asked;
}

// A directly addressed NAD must fit the frame's NAD byte and not be the broadcast NAD.
bool CZORV1BackendBase::NadNotAddressable(uint16_t nad) { return nad > 0xFF || nad == kZORBroadcastNAD; }

bool CZORV1BackendBase::HaveTransport() {
  if (transport_ != nullptr) return true;
  ReportError(kBus, "Missing transport.");
  return false;
}

// With report false a failed creation stays quiet, for silent probes.
CLINTransportSequence* CZORV1BackendBase::NewSequence(bool report) {
  CLINTransportSequence* sequence = transport_->CreateSequence(kZORSequenceTag, false);
  if (sequence == nullptr && report) ReportError(kBus, "Can't create transport sequence.");
  return sequence;
}

// Command and data frames go out with the LIN_CRC_EXT checksum on their own frame ids.
void CZORV1BackendBase::AddFrame(CLINTransportSequence* sequence, const Frame& frame) {
  sequence->AddLINFrame(kZORV1CommandFrameId, frame.data(), static_cast<uint32_t>(frame.size()), LIN_CRC_EXT);
}

void CZORV1BackendBase::AddDataFrame(CLINTransportSequence* sequence, const DataFrame& frame) {
  sequence->AddLINFrame(kZORV1DataFrameId, frame.data(), static_cast<uint32_t>(frame.size()), LIN_CRC_EXT);
}

// A reply header asks for a response of command-frame size.
void CZORV1BackendBase::AddReply(CLINTransportSequence* sequence) {
  sequence->AddLINHeader(kZORV1ReplyFrameId, kZORV1CommandFrameSize, LIN_CRC_EXT);
}

void CZORV1BackendBase::AddBlockReply(CLINTransportSequence* sequence, uint32_t length) {
  sequence->AddLINHeader(kZORV1BlockReplyFrameId, length, LIN_CRC_EXT);
}

// AutoAddress passes start_nad as the initial value; other callers use the default.
CLINTransportSequenceVar* CZORV1BackendBase::NewVariable(CLINTransportSequence* sequence, int32_t initial) {
  return sequence->CreateVariable(1, initial, 1, "");
}

void CZORV1BackendBase::AddReadByte(CLINTransportSequence* sequence, CLINTransportSequenceVar* variable,
                                    uint32_t byte, CLINTransportSequenceLabel* from) {
  // The rx buffer of a header starts with the echoed sync byte and identifier.
  sequence->AddDataRead(variable, from, byte + 2, 8, 0);
}

// Only the low 8 bits of the variable are kept.
uint8_t CZORV1BackendBase::ByteOf(CLINTransportSequenceVar* variable) {
  return static_cast<uint8_t>(variable->GetValue());
}

// ---- Running ------------------------------------------------------------------------------------

int32_t CZORV1BackendBase::TakeBack(CLINTransportSequence* sequence) {
  // A stop or a closed transport cut the wait short: take the sequence off the queue, or abort it
  // and wait for its hand-back, so that it can be deleted.
  if (sequence->IsQueued() && !transport_->RemoveQueuedSequence(sequence)) {
    // A sequence already handed to the transport cannot be removed, so it is aborted by its tag
    // and then awaited.
    transport_->AbortSequence(sequence->GetTag(), 0);
    transport_->WaitForSequence(sequence, 1);
  }
  const int32_t state = sequence->GetState();
  // A success seen after a cut becomes aborted, so a stopped run is never reported as a success.
  return state == TSS_SUCCESS ? TSS_ABORTED : state;
}

// WaitForSequence returns false when the stop event or the transport cut the wait; the sequence is
// then taken back before its state is read.
int32_t CZORV1BackendBase::Run(CLINTransportSequence* sequence, uint32_t poll_ms) {
  transport_->StartSequence(sequence);
  if (!transport_->WaitForSequence(sequence, poll_ms, stop_)) return TakeBack(sequence);
  return sequence->GetState();
}

int32_t CZORV1BackendBase::RunWithProgress(CLINTransportSequence* sequence, CLINTransportSequenceVar* variable,
                                           uint32_t length, CZORProgressIndicator* progress) {
  // Unlike Run, the wait is a polling loop so the progress can follow the variable the sequence
  // advances.
  transport_->StartSequence(sequence);
  progress->SetProgress(0.0);
  // The progress moves every 100 ms; the hand-back is noticed within a millisecond so that a
  // transfer does not end on a display tick.
  uint64_t next_progress = platform::NowMicroseconds();
  bool cut = false;
  while (sequence->IsQueued()) {
    // A closed transport ends the wait only once the sequence is off its queue; otherwise polling
    // goes on.
    if (!transport_->IsOpen() && transport_->RemoveQueuedSequence(sequence)) break;
    const uint64_t now = platform::NowMicroseconds();
    if (now >= next_progress) {
      // The variable holds how far the transfer has come, shown as a fraction of 0..length.
      progress->SetProgressFromRange(static_cast<uint32_t>(variable->GetValue()), length, 0);
      next_progress = now + kProgressStep;
    }
    // Sleep returns false when the stop event fires, which counts as a cut.
    if (!Sleep(kMs)) {
      cut = true;
      break;
    }
  }
  // The display is completed whether the run succeeded or not.
  progress->SetProgress(1.0);
  // A cut, or a sequence still queued, goes through TakeBack so that it can be deleted.
  if (cut || sequence->IsQueued()) return TakeBack(sequence);
  return sequence->GetState();
}

void CZORV1BackendBase::DeleteSequence(CLINTransportSequence* sequence) { transport_->DeleteSequence(sequence); }

std::vector<uint8_t> CZORV1BackendBase::ReplyData(CLINTransportSequence* sequence,
                                                  CLINTransportSequenceLabel* label) {
  // The label must sit on a LIN message step; any other step yields no data.
  auto* header = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence->GetLabelStep(label));
  if (header == nullptr) return {};
  // The lock keeps the transport from changing the rx buffer while it is copied.
  COSALock lock(header->GetLock());
  const uint8_t* data = header->GetRxData();
  // The fill is clamped to the buffer length; no buffer or no fill gives an empty vector.
  const uint32_t fill = std::min(header->GetRxDataFill(), header->GetRxDataLen());
  if (data == nullptr || fill == 0) return {};
  return std::vector<uint8_t>(data, data + fill);
}

bool CZORV1BackendBase::Sleep(uint64_t us) {
  // Without a stop event the sleep cannot be cut and always reports true.
  if (stop_ != nullptr) return platform::SleepUnlessSignalled(*stop_, us);
  platform::SleepMicroseconds(us);
  return true;
}

// Without bit_timing the wait is used as given; with it, the wait is multiplied by the number of
// one bits in the block. Example: block {0x03, 0x80} has 3 one bits, wait 2000 gives 6000, which
// the floor then raises to 10000.
uint64_t CZORV1BackendBase::BlockWait(const uint8_t* block, size_t size, uint64_t wait, bool bit_timing) {
  uint64_t total = wait;
  if (bit_timing) {
    uint64_t ones = 0;
    for (size_t i = 0; i < size; ++i) ones += static_cast<uint64_t>(std::popcount(block[i]));
    // Saturates instead of wrapping: a wait that does not fit is the longest one.
    total = (wait != 0 && ones > UINT64_MAX / wait) ? UINT64_MAX : ones * wait;
  }
  // The 10 ms floor also covers a wait of 0 or a block with no one bits.
  return std::max(total, kMinBlockWait);
}

bool CZORV1BackendBase::SetTransportBaudrate(uint32_t baud_rate) {
  if (transport_->SetBaudrate(baud_rate)) return true;
  ReportError(kBus, "Changeing default baudrate in LIN transport failed.");
  return false;
}

// ---- Enter, close, resync -----------------------------------------------------------------------

bool CZORV1BackendBase::EnterZOR(uint32_t count, bool leading_frame, bool no_power_pulse) {
  // Sends a burst of enter frames around an optional power pulse, all failures tolerated, and sets
  // the broadcast counter to the burst length.
  if (!HaveTransport()) return false;
  // A count of 0 still sends one frame.
  count = std::clamp<uint32_t>(count, 1, kEnterMaxCount);
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const auto enter = [&](uint32_t ordinal) {
    Frame frame;
    // Numbered enter frames carry their ordinal as frame number, so the n-th frame is numbered n;
    // V1.1 frames carry a single pattern byte instead.
    if (numbered_) {
      frame = {static_cast<uint8_t>(kZORBroadcastNAD), static_cast<uint8_t>(ordinal), ZORV1_ENTER,
               kZORV1EnterPattern[0], kZORV1EnterPattern[1], kZORV1EnterPattern[2], kZORV1EnterPattern[3], 0xFF};
    } else {
      frame = {static_cast<uint8_t>(kZORBroadcastNAD), ZORV1_ENTER, kZORV1_1EnterPattern, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF};
    }
    AddFrame(sequence, frame);
  };
  // No gap between frames during the burst, and the usual broadcast failures are tolerated.
  sequence->AddSetDataStepDelay(0, false);
  sequence->AddSetDataStepFailTarget(kTolerant, FTCM_SET, nullptr);
  // The leading frame goes out before the power pulse, numbered 1.
  if (leading_frame) enter(1);
  if (!no_power_pulse) sequence->AddPowerPulse(transport_->GetPowerPulseDuration(), PPWM_ON);
  sequence->AddDelay(5 * kMs);
  // Frames are numbered 1..count after the pulse.
  for (uint32_t n = 1; n <= count; ++n) enter(n);
  // Later frames get the usual 10 ms gap, and failures count again after the tolerance is reset.
  sequence->AddSetDataStepDelay(10 * kMs, false);
  sequence->AddDelay(10 * kMs);
  sequence->AddSetDataStepFailTarget(kTolerant, FTCM_RESET, nullptr);
  // The counter is cut to 8 bits: a count of 300 is stored as 44. Any NAD without its own counter
  // continues from it.
  StoreCounter(kZORBroadcastNAD, static_cast<uint8_t>(count));
  const int32_t state = Run(sequence, 10);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) {
    ReportError(kBus, "LIN interaction has failed while trying to enter ZOR mode.");
    return false;
  }
  return true;
}

// Sends a numbered close to each listed NAD, then five tolerated broadcast closes numbered 0, and
// resets all counters to the broadcast value 0.
bool CZORV1BackendBase::CloseZOR(const std::set<uint16_t>& nads) {
  if (!HaveTransport()) return false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  sequence->AddSetDataStepDelay(10 * kMs, false);
  for (uint16_t nad : nads) {
    // A NAD the byte cannot carry would close whichever device its low byte names.
    if (nad > 0xFF) continue;
    // Each close uses the next number for its NAD, which is then stored.
    const uint8_t number = static_cast<uint8_t>(Counter(nad) + 1);
    AddFrame(sequence, Command(nad, number, ZORV1_CLOSE, {}));
    StoreCounter(nad, number);
  }
  sequence->AddSetDataStepFailTarget(kTolerant, FTCM_SET, nullptr);
  // The broadcast closes get no answer, so failures are tolerated around them only.
  for (int i = 0; i < 5; ++i) AddFrame(sequence, Command(kZORBroadcastNAD, 0x00, ZORV1_CLOSE, {}));
  sequence->AddSetDataStepFailTarget(kTolerant, FTCM_RESET, nullptr);
  sequence->AddDelay(100 * kMs);
  StoreCounter(kZORBroadcastNAD, 0);
  const int32_t state = Run(sequence, 1);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) {
    ReportError(kBus, "LIN interaction has failed while trying to close ZOR mode.");
    return false;
  }
  return true;
}

bool CZORV1BackendBase::DeviceStatus(uint16_t nad, bool silent, uint16_t* answering_nad, uint8_t* rest) {
  // V1 replies with the NAD and 5 bytes, V1.1 with the NAD and 6.
  const size_t count = Numbered() ? 6 : 7;
  if (transport_ == nullptr) {
    if (!silent) ReportError(kBus, "Missing transport.");
    return false;
  }
  if (NadNotAddressable(nad)) {
    if (!silent) ReportError(kBus, "NAD out of range.");
    return false;
  }
  // silent suppresses every report, including the one of NewSequence.
  CLINTransportSequence* sequence = NewSequence(!silent);
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  // Only silent V1 probes tolerate a failed or missing reply, so such a run can succeed without
  // one.
  if (silent && Numbered()) sequence->AddSetDataStepFailTarget(DSFR_RX_FAIL | DSFR_RX_MISSING, FTCM_SET, nullptr);
  sequence->AddSetDataStepDelay(10 * kMs, false);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_STATUS, {}));
  CLINTransportSequenceLabel* reply = sequence->CreateLabel("");
  sequence->PlaceLabel(reply);
  AddReply(sequence);
  // Sized for the larger V1.1 count; V1 leaves the last slot unused.
  CLINTransportSequenceVar* bytes[7] = {};
  for (uint32_t i = 0; i < count; ++i) {
    bytes[i] = NewVariable(sequence);
    AddReadByte(sequence, bytes[i], i, reply);
  }
  sequence->AddDelay(10 * kMs);
  // A status query advances the NAD's counter by one.
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 1);
  uint8_t values[7] = {};
  // The values are copied out before DeleteSequence frees the variables.
  for (size_t i = 0; i < count; ++i) values[i] = ByteOf(bytes[i]);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) {
    if (!silent) ReportError(kBus, "LIN interaction has failed while trying to get device status from NAD 0x%02x.", nad);
    return false;
  }
  // The answering NAD is reply byte 0, widened to 16 bits.
  if (answering_nad != nullptr) *answering_nad = values[0];
  // rest receives count - 1 bytes: 5 for V1, 6 for V1.1.
  if (rest != nullptr) std::memcpy(rest, values + 1, count - 1);
  return true;
}

bool CZORV1BackendBase::ConfirmBootloaderMode(uint16_t nad) {
  // The resync brings device and counter back into step before the status is asked.
  if (!ResyncDevice(nad)) return false;
  uint16_t answering = 0;
  // The query is silent, and the device counts as confirmed only when the NAD that answers is the
  // one asked.
  return DeviceStatus(nad, true, &answering, nullptr) && answering == nad;
}

// Sends three status queries numbered c + 1..c + 3, each with a reply header, tolerating missing
// answers, and advances the counter by 3. Example: c = 7 sends 8, 9, 10 and stores 10; c = 254
// wraps to 255, 0, 1.
bool CZORV1BackendBase::ResyncDevice(uint16_t nad) {
  if (!HaveTransport()) return false;
  // The comma expression reports and then returns false.
  if (NadNotAddressable(nad)) return ReportError(kBus, "NAD out of range."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  sequence->AddSetDataStepDelay(10 * kMs, false);
  sequence->AddSetDataStepFailTarget(kNoAnswer, FTCM_SET, nullptr);
  for (uint8_t k = 1; k <= 3; ++k) {
    AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + k), ZORV1_STATUS, {}));
    AddReply(sequence);
  }
  sequence->AddDelay(10 * kMs);
  StoreCounter(nad, static_cast<uint8_t>(c + 3));
  const int32_t state = Run(sequence, 1);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) {
    ReportError(kBus, "LIN interaction has failed while trying to resync device at NAD 0x%02x.", nad);
    return false;
  }
  return true;
}

// ---- Identification -----------------------------------------------------------------------------

bool CZORV1BackendBase::ReadByIdentifier(uint16_t nad, uint8_t identifier, bool silent, size_t byte_count,
                                         uint8_t* destination, uint16_t supplier_id, uint16_t function_id) {
  if (transport_ == nullptr) {
    if (!silent) ReportError(kBus, "Missing transport.");
    return false;
  }
  if (NadNotAddressable(nad)) {
    if (!silent) ReportError(kArgument, "NAD out of range while reading diganostic config.");
    return false;
  }
  CLINTransportSequence* sequence = NewSequence(!silent);
  if (sequence == nullptr) return false;
  CLINTransportSequenceLabel* label = sequence->CreateLabel("");
  // A missing reply does not fail the run; the size check below catches it instead.
  sequence->AddSetDataStepFailTarget(kNoAnswer, FTCM_SET, nullptr);
  const LINTpFrame request = ZORReadByIdentifierFrame(static_cast<uint8_t>(nad), identifier, supplier_id, function_id);
  // Identification uses the standard LIN master request and slave response frames with the classic
  // checksum, not the protocol's own frame ids.
  sequence->AddLINFrame(kLINMasterRequestId, request.data(), kLINFrameSize, LIN_CRC_CLASSIC);
  sequence->AddDelay(10 * kMs);
  sequence->PlaceLabel(label);
  sequence->AddLINHeader(kLINSlaveResponseId, kLINFrameSize, LIN_CRC_CLASSIC);
  sequence->AddDelay(10 * kMs);
  const int32_t state = Run(sequence, 1);
  // The reply is copied before DeleteSequence frees the header buffer.
  const std::vector<uint8_t> answer = ReplyData(sequence, label);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) {
    if (!silent) ReportError(kBus, "LIN interaction has failed while reading diagnostic coniguration.");
    return false;
  }
  // Anything but a full LIN frame counts as missing data.
  if (answer.size() != kLINFrameSize) {
    if (!silent) ReportError(kBus, "Missing data in diagnostic response.");
    return false;
  }
  if (destination != nullptr) {
    // Bytes asked for beyond the frame are filled with 0xFF.
    for (size_t i = 0; i < byte_count; ++i) destination[i] = i < kLINFrameSize ? answer[i] : 0xFF;
  }
  return true;
}

// Silent variant: any failure returns false without a report.
bool CZORV1BackendBase::ProbeProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id,
                                       uint8_t* variant) {
  if (transport_ == nullptr || NadNotAddressable(nad)) return false;
  uint8_t frame[kLINFrameSize];
  // Identifier 0 with supplier and function wildcards asks for the product id.
  if (!ReadByIdentifier(nad, 0, true, kLINFrameSize, frame, kZORSupplierWildcard, kZORFunctionWildcard))
    return false;
  ZORParseProductId(frame, supplier_id, function_id, variant);
  return true;
}

bool CZORV1BackendBase::ReadProductId(uint16_t nad, uint16_t* supplier_id, uint16_t* function_id,
                                      uint8_t* variant) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range while reading product ID."), false;
  uint8_t frame[kLINFrameSize];
  if (!ReadByIdentifier(nad, 0, false, kLINFrameSize, frame, kZORSupplierWildcard, kZORFunctionWildcard))
    return false;
  ZORParseProductId(frame, supplier_id, function_id, variant);
  return true;
}

bool CZORV1BackendBase::ReadSerialNumber(uint16_t nad, uint32_t* serial) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad))
    return ReportError(kArgument, "NAD out of range while reading product serial number."), false;
  uint8_t frame[kLINFrameSize];
  // Identifier 1 asks for the serial number.
  if (!ReadByIdentifier(nad, 1, false, kLINFrameSize, frame, kZORSupplierWildcard, kZORFunctionWildcard))
    return false;
  if (serial != nullptr) *serial = ZORParseSerialNumber(frame);
  return true;
}

// ---- Bit rate -----------------------------------------------------------------------------------

bool CZORV1BackendBase::ChangeBaudrate(uint16_t nad, uint32_t baud_rate, uint16_t divider) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range for changing baudrate."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  // The divider is sent big-endian: 0x0102 goes out as 0x01, 0x02.
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_CONFIG,
                             {kZORV1ConfigWrite, kConfigDivider, static_cast<uint8_t>(divider >> 8),
                              static_cast<uint8_t>(divider)}));
  sequence->AddDelay(100 * kMs);
  // The bus switches rate inside the sequence, after the device has had 100 ms to act on the
  // frame.
  sequence->AddBaud(baud_rate);
  sequence->AddDelay(100 * kMs);
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 1);
  DeleteSequence(sequence);
  bool result = true;
  if (state != TSS_SUCCESS) {
    ReportError(kBus, "LIN interaction has failed while changing baudrate.");
    result = false;
  }
  // The device may have switched even when its frame was not seen to go out: follow it.
  if (!SetTransportBaudrate(baud_rate)) result = false;
  return result;
}

// ---- Configuration ------------------------------------------------------------------------------

bool CZORV1BackendBase::ReadConfigByte(uint16_t nad, uint8_t id, bool ref_tail, bool delay_tail, uint8_t* value) {
  // ref_tail and delay_tail choose which trailing wait follows the reply; the three callers below
  // differ only in these.
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in read conf."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_CONFIG, {kZORV1ConfigRead, id}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceVar* variable = NewVariable(sequence);
  AddReply(sequence);
  // The value is reply byte 3.
  AddReadByte(sequence, variable, 3);
  if (ref_tail) sequence->AddRefDelay(10 * kMs, nullptr, false);
  if (delay_tail) sequence->AddDelay(10 * kMs);
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 1);
  const uint8_t read = ByteOf(variable);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, kReadConfFailed), false;
  if (value != nullptr) *value = read;
  return true;
}

bool CZORV1BackendBase::ReadTimeWindow(uint16_t nad, uint8_t* value) {
  return ReadConfigByte(nad, kConfigTimeWindow, true, true, value);
}

bool CZORV1BackendBase::ReadInitialNAD(uint16_t nad, uint8_t* value) {
  return ReadConfigByte(nad, kConfigInitialNad, false, true, value);
}

bool CZORV1BackendBase::ReadCmdId(uint16_t nad, uint8_t* value) {
  return ReadConfigByte(nad, kConfigCommandId, true, false, value);
}

// Reads bytes consecutive reply bytes from byte 3 on and joins them big-endian: 0x12, 0x34 gives
// 0x1234. failure is the message reported if the run fails.
bool CZORV1BackendBase::ReadConfigValue(uint16_t nad, uint8_t id, int bytes, const char* failure, uint32_t* value) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in read conf."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_CONFIG, {kZORV1ConfigRead, id}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceLabel* reply = sequence->CreateLabel("");
  sequence->PlaceLabel(reply);
  AddReply(sequence);
  std::vector<CLINTransportSequenceVar*> variables;
  for (int i = 0; i < bytes; ++i) {
    variables.push_back(NewVariable(sequence));
    AddReadByte(sequence, variables.back(), static_cast<uint32_t>(3 + i), reply);
  }
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 1);
  uint32_t read = 0;
  // Values are joined after the run, before the variables are freed.
  for (CLINTransportSequenceVar* variable : variables) read = (read << 8) | ByteOf(variable);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "%s", failure), false;
  if (value != nullptr) *value = read;
  return true;
}

// Copies length bytes of the whole reply from byte 3 on; bytes past the reply are filled with
// 0xFF.
bool CZORV1BackendBase::ReadConfig(uint16_t nad, uint8_t id, uint8_t length, uint8_t* destination) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in read conf."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_CONFIG, {kZORV1ConfigRead, id}));
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  CLINTransportSequenceLabel* reply = sequence->CreateLabel("");
  sequence->PlaceLabel(reply);
  AddReply(sequence);
  sequence->AddRefDelay(10 * kMs, nullptr, false);
  StoreCounter(nad, static_cast<uint8_t>(c + 1));
  const int32_t state = Run(sequence, 1);
  const std::vector<uint8_t> answer = ReplyData(sequence, reply);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, kReadConfFailed), false;
  // A reply shorter or longer than a command frame is rejected.
  if (answer.size() != kZORV1CommandFrameSize)
    return ReportError(kBus, "received less data than expected while reading device configuration."), false;
  if (destination != nullptr) {
    for (size_t i = 0; i < length; ++i) destination[i] = 3 + i < answer.size() ? answer[3 + i] : 0xFF;
  }
  return true;
}

// Writes the item and reads it back in one sequence, numbered c + 1 and c + 2, then compares the
// read-back with what was written.
bool CZORV1BackendBase::WriteConfig(uint16_t nad, uint8_t id, uint8_t count, const uint8_t* data) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad))
    return ReportError(kArgument, "NAD out of range while setting initial NAD configuration."), false;
  // MaxConfigBytes gives the limit of the protocol in use.
  if (count > MaxConfigBytes()) return ReportError(kArgument, "Too many bytes requested to be set in command."), false;
  if (count != 0 && data == nullptr) return ReportError(kArgument, "Missing data in set config method."), false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  const uint8_t c = Counter(nad);
  // Unused value slots are sent as 0xFF.
  uint8_t values[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  for (size_t i = 0; i < count; ++i) values[i] = data[i];
  sequence->AddDelay(50 * kMs);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_CONFIG,
                             {kZORV1ConfigWrite, id, values[0], values[1], values[2], values[3]}));
  sequence->AddDelay(50 * kMs);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 2), ZORV1_CONFIG, {kZORV1ConfigRead, id}));
  sequence->AddDelay(10 * kMs);
  CLINTransportSequenceLabel* reply = sequence->CreateLabel("");
  sequence->PlaceLabel(reply);
  AddReply(sequence);
  sequence->AddDelay(10 * kMs);
  StoreCounter(nad, static_cast<uint8_t>(c + 2));
  // This run polls every 10 ms, the others mostly every 1 ms.
  const int32_t state = Run(sequence, 10);
  const std::vector<uint8_t> answer = ReplyData(sequence, reply);
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) return ReportError(kBus, "LIN interaction has failed while setting configuration data."), false;
  if (answer.size() != kZORV1CommandFrameSize) {
    ReportError(kBus, "Read back of configuration data has failed. Received less data than expected.");
    return false;
  }
  // With nothing written there is nothing to compare, so a read-back of the right size is enough.
  if (count == 0) return true;
  // Written bytes are compared with the reply from byte 3 on.
  if (std::equal(data, data + count, answer.begin() + 3)) return true;
  if (count == 1) {
    ReportError(kBus, "Setting configuration data failed. Device reports value 0x%02x but 0x%02x has been requested.",
                answer[3], data[0]);
  } else {
    ReportError(kBus, "Setting configuration data failed. Device reports different values.");
  }
  return false;
}

// Writes one byte at nad, reads it back at read_nad and returns the run state, or kNoSequence when
// no sequence could be made. Only read_nad gets the counter, at c + 2, with c taken from nad.
int32_t CZORV1BackendBase::WriteConfigByteAndReadBack(uint16_t nad, uint16_t read_nad, uint8_t id, uint8_t value,
                                                      uint8_t* read) {
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return kNoSequence;
  const uint8_t c = Counter(nad);
  sequence->AddDelay(50 * kMs);
  AddFrame(sequence, Command(nad, static_cast<uint8_t>(c + 1), ZORV1_CONFIG, {kZORV1ConfigWrite, id, value}));
  sequence->AddDelay(50 * kMs);
  AddFrame(sequence, Command(read_nad, static_cast<uint8_t>(c + 2), ZORV1_CONFIG, {kZORV1ConfigRead, id}));
  sequence->AddDelay(10 * kMs);
  CLINTransportSequenceVar* variable = NewVariable(sequence);
  AddReply(sequence);
  AddReadByte(sequence, variable, 3);
  sequence->AddDelay(10 * kMs);
  StoreCounter(read_nad, static_cast<uint8_t>(c + 2));
  const int32_t state = Run(sequence, 1);
  *read = ByteOf(variable);
  DeleteSequence(sequence);
  return state;
}

bool CZORV1BackendBase::WriteTimeWindow(uint16_t nad, uint8_t type) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad)) return ReportError(kArgument, "NAD out of range in read conf."), false;
  // Only time-window types 0..3 are accepted.
  if (type > 3) return ReportError(kArgument, "Time window argument of range."), false;
  uint8_t read = 0;
  const int32_t state = WriteConfigByteAndReadBack(nad, nad, kConfigTimeWindow, type, &read);
  if (state == kNoSequence) return false;
  if (state != TSS_SUCCESS)
    return ReportError(kBus, "LIN interaction has failed while setting time-window configuration."), false;
  if (read != type) {
    ReportError(kBus, "Setting time-window has failed. Device reports time window type %i but type %i has been requested.",
                read, type);
    return false;
  }
  return true;
}

bool CZORV1BackendBase::WriteInitialNAD(uint16_t nad, uint8_t new_nad, bool read_at_new_nad) {
  if (!HaveTransport()) return false;
  if (NadNotAddressable(nad))
    return ReportError(kArgument, "NAD out of range while setting initial NAD configuration."), false;
  // The broadcast NAD cannot become an initial NAD.
  if (new_nad == kZORBroadcastNAD) return ReportError(kArgument, "New initial NAD out of range."), false;
  // Setting the NAD it already has succeeds without any bus traffic.
  if (new_nad == nad) return true;
  // Reading back at the new NAD also moves the counter to the new NAD.
  const uint16_t read_nad = read_at_new_nad ? new_nad : nad;
  uint8_t read = 0;
  const int32_t state = WriteConfigByteAndReadBack(nad, read_nad, kConfigInitialNad, new_nad, &read);
  if (state == kNoSequence) return false;
  if (state != TSS_SUCCESS)
    return ReportError(kBus, "LIN interaction has failed while setting initial NAD configuration."), false;
  if (read != new_nad) {
    ReportError(kBus, "Setting initial NAD has failed. Device reports NAD 0x%02x but NAD 0x%02x has been requested.",
                read, new_nad);
    return false;
  }
  return true;
}

// ---- Auto-addressing ----------------------------------------------------------------------------

bool CZORV1BackendBase::AutoAddress(uint16_t start_nad, uint16_t end_nad, uint8_t service_id, uint8_t method_id,
                                    CZORProgressIndicator* parent) {
  // Arguments are checked before the transport, so range errors are reported even without one.
  if (NadNotAddressable(start_nad)) return ReportError(kArgument, "Start NAD out of range for auto adressing."), false;
  if (NadNotAddressable(end_nad)) return ReportError(kArgument, "End NAD out of range for auto adressing."), false;
  if (end_nad < start_nad) return ReportError(kArgument, "End NAD lower than start NAD."), false;
  if (!HaveTransport()) return false;
  CLINTransportSequence* sequence = NewSequence();
  if (sequence == nullptr) return false;
  CZORProgressIndicator progress(parent, 0.0);
  LINTpFrame frames[5];
  // Five auto-addressing frames are built once, steps 0..4; the sequence patches the NAD into
  // steps 2 and 3 while it runs.
  for (uint8_t step = 0; step < 5; ++step) frames[step] = ZORSnpdFrame(service_id, step, method_id, 0x00);
  const auto frame = [&](int index) {
    sequence->AddLINFrame(kLINMasterRequestId, frames[index].data(), kLINFrameSize, LIN_CRC_CLASSIC);
  };
  // The sequence variable holds the NAD offered in the current round, starting at start_nad.
  CLINTransportSequenceVar* nad = NewVariable(sequence, start_nad);
  CLINTransportSequenceLabel* loop = sequence->CreateLabel("");
  sequence->AddDelay(10 * kMs);
  // Steps 0 and 1 go out once, before the loop.
  frame(0);
  sequence->AddDelay(10 * kMs);
  frame(1);
  sequence->AddDelay(20 * kMs);
  sequence->PlaceLabel(loop);
  sequence->AddDelay(20 * kMs);
  // Transmit byte 9 of the offer frame is its data byte 7, the NAD offered in this round; byte 2 of
  // the store frame its NAD byte, so that only the device just addressed stores it.
  sequence->AddDataWrite(nullptr, 9, nad, 8, 0, false);
  frame(2);
  sequence->AddDelay(50 * kMs);
  sequence->AddDataWrite(nullptr, 2, nad, 8, 0, false);
  frame(3);
  sequence->AddDelay(100 * kMs);
  // After each round the NAD is raised and the loop repeats while it is at most end_nad. Example:
  // 0x10..0x12 offers 0x10, 0x11, 0x12, then the variable reaches 0x13 and step 4 follows.
  sequence->AddOpVarConst(nad, nad, VOP_ADD, 1);
  sequence->AddSyncPoint();
  sequence->AddIfElseVarConst(nad, VC_LESS_EQUAL, end_nad, loop, nullptr);
  sequence->AddDelay(20 * kMs);
  frame(4);
  sequence->AddDelay(50 * kMs);

  // Polled like RunWithProgress, but the progress runs over start_nad..end_nad.
  transport_->StartSequence(sequence);
  bool cut = false;
  uint64_t next_progress = platform::NowMicroseconds();
  while (sequence->IsQueued()) {
    if (!transport_->IsOpen() && transport_->RemoveQueuedSequence(sequence)) break;
    const uint64_t now = platform::NowMicroseconds();
    if (now >= next_progress) {
      progress.SetProgressFromRange(static_cast<uint32_t>(nad->GetValue()), end_nad, start_nad);
      next_progress = now + kProgressStep;
    }
    if (!Sleep(kMs)) {
      cut = true;
      break;
    }
  }
  progress.SetProgress(1.0);
  // A cut or still-queued sequence is taken back first so that it can be deleted.
  const int32_t state = (cut || sequence->IsQueued()) ? TakeBack(sequence) : sequence->GetState();
  DeleteSequence(sequence);
  if (state != TSS_SUCCESS) {
    ReportError(kBus, "LIN interaction has failed while performing auto adressing.");
    return false;
  }
  return true;
}
