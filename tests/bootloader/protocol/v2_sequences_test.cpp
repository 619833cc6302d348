// The sequences the PDU transport and the V2 backend hand to a transport, step by step, and how
// they read the answers. A recording transport stands in for a real one: it takes each sequence at
// once, lets the test fill in what the bus answered, and hands it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bootloader/protocol/backend_v2.h"
#include "bootloader/core/device_constants.h"
#include "bootloader/core/device_info.h"
#include "bootloader/protocol/pdu_transport.h"
#include "bootloader/core/progress_indicator.h"
#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Steps = std::vector<std::string>;

// Formats bytes as lower-case two-digit hex separated by single spaces, with no trailing space. An
// empty range gives an empty string. The 4-byte buffer fits " xx" plus its terminator.
std::string Hex(const uint8_t* data, size_t size) {
  std::string text;
  char buffer[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, i == 0 ? "%02x" : " %02x", data[i]);
    text += buffer;
  }
  return text;
}

// Renders one step as the one-line text the expectations compare against. A label appears as its
// index, or as "-" when none is set.
std::string Describe(CLINTransportSequence* sequence, CLINTransportSequenceStep* step) {
  const auto label_index = [](CLINTransportSequenceLabel* label) {
    return label == nullptr ? std::string("-") : std::to_string(label->GetIndex());
  };
  switch (step->GetType()) {
    case TSST_DATA: {
      auto* msg = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(step);
      // The low six bits of the protected id are the frame id, so a master request prints as 3c
      // and a slave response as 3d.
      const uint8_t id = msg->GetTxBuffer()[1] & 0x3F;
      char head[32];
      if (msg->GetKind() == LMK_HEADER) {
        std::snprintf(head, sizeof head, "HEADER %02x %u", id, msg->GetRxDataLen());
        return head;
      }
      std::snprintf(head, sizeof head, "FRAME %02x: ", id);
      // Leaves out the first two bytes of the buffer and its last one, so an 11-byte buffer prints
      // its eight data bytes.
      return head + Hex(msg->GetTxBuffer() + 2, msg->GetTxLength() - 3);
    }
    case TSST_DELAY:
      return "DELAY " + std::to_string(dynamic_cast<CLINTransportSequenceStep_Delay*>(step)->delay);
    case TSST_POWER_PULSE: {
      auto* pulse = dynamic_cast<CLINTransportSequenceStep_PowerPulse*>(step);
      return "PULSE " + std::to_string(pulse->duration) + " " + std::to_string(pulse->wait_mode);
    }
    case TSST_SET_DATA_DELAY: {
      auto* set = dynamic_cast<CLINTransportSequenceStep_SetDataStepDelay*>(step);
      return "SPACING " + std::to_string(set->delay) + (set->too_late_fail ? " late-fails" : "");
    }
    case TSST_SET_DATA_FAIL_TARGET: {
      auto* set = dynamic_cast<CLINTransportSequenceStep_SetDataStepFailTarget*>(step);
      char text[48];
      // Reason in hex and change mode in decimal, as in "FAIL 18 1 -".
      std::snprintf(text, sizeof text, "FAIL %02x %d ", set->reason, set->change_mode);
      return text + label_index(set->target);
    }
    case TSST_BAUD:
      return "BAUD " + std::to_string(dynamic_cast<CLINTransportSequenceStep_Baud*>(step)->baud);
    case TSST_DATA_WRITE: {
      auto* write = dynamic_cast<CLINTransportSequenceStep_DataWrite*>(step);
      return "WRITE step " + label_index(write->step) + " byte " + std::to_string(write->tx_ofs) + " = " +
             sequence->GetVariableName(write->var) + " bits " + std::to_string(write->bit_cnt) + "@" +
             std::to_string(write->bit_ofs) + (write->clear ? " clear" : "");
    }
    case TSST_OP_VAR_CONST: {
      auto* op = dynamic_cast<CLINTransportSequenceStep_Op_Var_Const*>(step);
      return "OP " + sequence->GetVariableName(op->result) + " = " + sequence->GetVariableName(op->operand) + " op" +
             std::to_string(op->oper) + " " + std::to_string(op->constant);
    }
    case TSST_SYNC_POINT:
      return "SYNC";
    case TSST_IFELSE_VAR_CONST: {
      auto* branch = dynamic_cast<CLINTransportSequenceStep_IfElse_Var_Const*>(step);
      return "IF " + sequence->GetVariableName(branch->var) + " cmp" + std::to_string(branch->compare) + " " +
             std::to_string(branch->constant) + " goto " + label_index(branch->target) + " else " +
             label_index(branch->else_target);
    }
    // An unexpected step type prints as its number, so it shows up in a failing comparison.
    default:
      return "STEP " + std::to_string(step->GetType());
  }
}

// Runs nothing: every queued sequence is described, given to the answer hook, and handed back in the
// state the hook returns.
class RecordingTransport final : public CLINTransport {
 public:
  // No parent and no reporter; the destructor cancels whatever is still queued.
  RecordingTransport() : CLINTransport(nullptr, nullptr) {}
  ~RecordingTransport() override { CancelSequences(); }

  bool Open() override { return true; }
  bool Close() override { return true; }
  bool IsOpen() override { return true; }
  bool IsFeatureSupported(uint32_t) override { return true; }
  uint64_t GetTimeResolution() override { return 1000; }
  uint32_t GetBreakLength() override { return 16; }
  int32_t GetMaxValue() override { return 0x7FFFFFFF; }
  uint64_t GetPowerPulseDuration() override { return 328000; }
  int32_t GetMinValue() override { return 1; }
  bool AbortSequence(uint32_t, uint32_t) override { return false; }
  bool OnVarChangeQueued() override { return true; }
  // When refused, the base class is never reached, so GetBaudrate keeps its previous rate.
  bool SetBaudrate(uint32_t baud) override { return !refuse_baudrate && CLINTransport::SetBaudrate(baud); }
  void OnVarChangesCancelled() override {}
  void OnSequencesCancelled() override {}

  // Runs each sequence synchronously while it is being queued. It records the steps and the
  // current default spacing, applies the hook's state (success without a hook) and reports the
  // sequence done before returning.
  bool OnSequenceQueued() override {
    CLINTransportSequence* sequence = PopNextSequence();
    Steps steps;
    for (int32_t i = 0; i < sequence->GetStepCount(); ++i) steps.push_back(Describe(sequence, sequence->GetStep(i)));
    runs.push_back(steps);
    spacing.push_back(GetDefaultDataStepDelay());
    // Without a hook, headers keep untouched receive buffers, which stands for a bus where nobody
    // answered.
    const TransportSequenceState state = answer ? answer(sequence) : TSS_SUCCESS;
    sequence->SetState(state, 0, 0);
    NotifySequenceDone(sequence);
    return true;
  }

  std::vector<Steps> runs;
  std::vector<uint64_t> spacing;  // the default data-step delay when each sequence was queued
  std::function<TransportSequenceState(CLINTransportSequence*)> answer;
  bool refuse_baudrate = false;
};

// Puts an answer frame (8 data bytes and their classic checksum) into the sequence's last header.
void Answer(CLINTransportSequence* sequence, const Bytes& data, bool good_checksum = true) {
  // Searches backwards so that only the last header is filled, then returns.
  for (int32_t i = sequence->GetStepCount() - 1; i >= 0; --i) {
    auto* msg = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(sequence->GetStep(i));
    if (msg == nullptr || msg->GetKind() != LMK_HEADER) continue;
    uint8_t* rx = msg->GetRxBuffer();
    // The sync byte and the protected id go in front of the data, as a real reception would place
    // them.
    rx[0] = 0x55;
    rx[1] = msg->GetTxBuffer()[1];
    std::copy(data.begin(), data.end(), rx + 2);
    msg->rx_fill = static_cast<uint32_t>(2 + data.size());
    // Only exactly eight bytes form a full frame: rx[10] is cleared, the classic checksum goes
    // into it, and rx_fill becomes 11. Shorter data leaves a partial fill with no checksum.
    if (data.size() == 8) {
      rx[10] = 0;
      GenerateLINChecksum(rx, 11, LIN_CRC_CLASSIC);
      if (!good_checksum) rx[10] = static_cast<uint8_t>(~rx[10]);
      msg->rx_fill = 11;
    }
    return;
  }
}

struct Report {
  int code;
  std::string text;
  bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Report& r) { return out << r.code << " \"" << r.text << "\""; }
// Record has no context argument, so the fixture routes reports through this pointer. It is set in
// the constructor and cleared in the destructor.
std::vector<Report>* g_reports = nullptr;
bool Record(COSAReporter*, int, int, int code, const std::string* message, uint32_t) {
  if (g_reports != nullptr) g_reports->push_back({code, *message});
  return false;
}

class V2SequencesTest : public testing::Test {
 protected:
  // Reports made after the destructor body, for example while backend_ is being destroyed, are
  // dropped.
  V2SequencesTest() { g_reports = &reports_; }
  ~V2SequencesTest() override { g_reports = nullptr; }

  std::vector<Report> reports_;
  COSAReporter root_{"ROOT", &Record, 0};
  RecordingTransport transport_;
  // Members initialise in declaration order: transport_ must exist before backend_, and pdu_
  // refers into backend_.
  CZORBackendV2 backend_{&transport_, &root_};
  CZORPDUMessageTransport& pdu_ = *backend_.GetPDUTransport();
};

TEST_F(V2SequencesTest, SendBuildsOneSequencePerPdu) {
  // Arguments as traced: spacing 12000, wait after 20000, pulse 328000 and settle 5000. The 7-byte
  // PDU becomes a first frame (10 07 plus 5 bytes) and a consecutive frame (21 plus 2 bytes and
  // 0xFF padding).
  ASSERT_TRUE(pdu_.SendPDU(0x21, {1, 2, 3, 4, 5, 6, 7}, 12000, 20000, 328000, 5000));
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"PULSE 328000 2", "DELAY 5000", "SPACING 12000",
                                                  "FRAME 3c: 21 10 07 01 02 03 04 05",
                                                  "FRAME 3c: 21 21 06 07 ff ff ff ff", "DELAY 20000"}}));
  EXPECT_EQ(transport_.spacing, std::vector<uint64_t>{12000}) << "the spacing also becomes the transport's default";
  transport_.runs.clear();
  // An empty PDU is a single frame with PCI 00. A wait-after of 0 adds no trailing DELAY.
  ASSERT_TRUE(pdu_.Send(0x7F, {}, 10000, 0));
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"SPACING 10000", "FRAME 3c: 7f 00 ff ff ff ff ff ff"}}));
  // A failed run is a failed send.
  transport_.answer = [](CLINTransportSequence*) { return TSS_ECHOFAILED; };
  EXPECT_FALSE(pdu_.Send(0x21, {1}, 10000, 0));
}

TEST_F(V2SequencesTest, EveryAnswerFrameIsOneHeaderInASequenceOfItsOwn) {
  // The eight-byte response spans a first frame (10 08 plus 5 bytes) and a consecutive frame (21
  // plus 3 bytes).
  std::vector<Bytes> frames = {{0x21, 0x10, 0x08, 1, 2, 3, 4, 5}, {0x21, 0x21, 6, 7, 8, 0xFF, 0xFF, 0xFF}};
  size_t next = 0;
  transport_.answer = [&](CLINTransportSequence* sequence) {
    if (next < frames.size()) Answer(sequence, frames[next++]);
    return TSS_SUCCESS;
  };
  uint16_t nad = 0x21;
  Bytes response;
  ASSERT_TRUE(pdu_.ReceivePDU(nad, response, 15000, 30000, true));
  EXPECT_EQ(response, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // Silent: only the first header may go missing without failing its run.
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"DELAY 30000", "FAIL 18 1 -", "HEADER 3d 8"}, {"HEADER 3d 8"}}));
  EXPECT_EQ(transport_.spacing, (std::vector<uint64_t>{15000, 15000}));

  // An answer of fewer than 8 bytes is no frame: no message of the PDU transport.
  transport_.runs.clear();
  transport_.answer = [](CLINTransportSequence* sequence) {
    Answer(sequence, {0x21, 0x02, 0xFB});
    return TSS_SUCCESS;
  };
  // The 3-byte answer leaves rx_fill at 5, so the reception fails without a report.
  EXPECT_FALSE(pdu_.ReceivePDU(nad, response, 10000, 0, false));
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"HEADER 3d 8"}}));
  EXPECT_EQ(reports_, std::vector<Report>{});
}

TEST_F(V2SequencesTest, EnterBroadcastsBackToBackAfterPulseAndSettle) {
  // Traced here: a count of 2 sends the enter frame twice, and a count of 0 sends it once. The
  // third argument true drops the PULSE step and keeps the settle DELAY. SPACING 0 puts the
  // broadcasts back to back.
  ASSERT_TRUE(backend_.EnterZOR(2, true, false));
  const std::string enter = "FRAME 3c: 7f 02 bb 80 ff ff ff ff";
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"PULSE 328000 2", "DELAY 5000", "SPACING 0", "SPACING 0",
                                                  "FAIL 7a 1 -", enter, enter}}));
  transport_.runs.clear();
  ASSERT_TRUE(backend_.EnterZOR(0, true, true));
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"DELAY 5000", "SPACING 0", "SPACING 0", "FAIL 7a 1 -", enter}}));
}

TEST_F(V2SequencesTest, ReadByIdentifierPassesTheRawFrame) {
  transport_.answer = [](CLINTransportSequence* sequence) {
    Answer(sequence, {0x21, 0x06, 0xF2, 0x64, 0x1B, 0x67, 0x04, 0x19});
    return TSS_SUCCESS;
  };
  uint16_t supplier = 0;
  uint16_t function = 0;
  uint8_t variant = 0;
  ASSERT_TRUE(backend_.ReadProductId(0x21, &supplier, &function, &variant));
  // Identifier 0 with both wildcards, with a 10 ms wait on each side of the answer header.
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"FAIL 18 1 -", "FRAME 3c: 21 06 b2 00 ff 7f ff ff", "DELAY 10000",
                                                  "HEADER 3d 8", "DELAY 10000"}}));
  EXPECT_EQ(supplier, 0x1B64);
  EXPECT_EQ(function, 0x0467);
  EXPECT_EQ(variant, 0x19);
  uint8_t raw[10];
  // The raw frame is copied as received. Beyond its eight bytes, the 10-byte buffer reads 0xFF.
  ASSERT_TRUE(backend_.ReadByIdentifier(0x21, 1, false, sizeof raw, raw, 0x7FFF, 0xFFFF));
  EXPECT_EQ(Bytes(raw, raw + 10), (Bytes{0x21, 0x06, 0xF2, 0x64, 0x1B, 0x67, 0x04, 0x19, 0xFF, 0xFF}));

  // No answer: the run succeeds through its fail target, but there is no data.
  transport_.answer = nullptr;
  // With no answer only ReadSerialNumber reports; ProbeProductId fails silently. A failed run then
  // adds the interaction report.
  EXPECT_FALSE(backend_.ReadSerialNumber(0x21, nullptr));
  EXPECT_FALSE(backend_.ProbeProductId(0x21, nullptr, nullptr, nullptr));
  transport_.answer = [](CLINTransportSequence*) { return TSS_ECHOFAILED; };
  EXPECT_FALSE(backend_.ReadSerialNumber(0x21, nullptr));
  EXPECT_EQ(reports_, (std::vector<Report>{{1, "Missing data in diagnostic response."},
                                           {1, "LIN interaction has failed while reading diagnostic coniguration."}}));
}

TEST_F(V2SequencesTest, BitRateSwitchReadsItsAnswerAtFrameLevel) {
  Bytes answer{0x21, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  bool good_checksum = true;
  transport_.answer = [&](CLINTransportSequence* sequence) {
    Answer(sequence, answer, good_checksum);
    return TSS_SUCCESS;
  };
  // 38400 = 0x009600 goes as 00 00 96 00. The answer header runs in a second sequence that first
  // switches to the new rate.
  ASSERT_TRUE(backend_.SetCurrentSpeed(0x21, 38400, false, 0));
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"SPACING 10000", "FRAME 3c: 21 06 bb 03 00 00 96 00"},
                                                  {"BAUD 38400", "DELAY 10000", "FAIL 7a 1 -", "HEADER 3d 8"}}));
  EXPECT_EQ(transport_.GetBaudrate(), 38400u);
  transport_.runs.clear();
  // With the third argument true, the answer run has no BAUD step, yet the transport still ends at
  // 19200.
  ASSERT_TRUE(backend_.SetCurrentSpeed(0x21, 19200, true, 0));
  EXPECT_EQ(transport_.runs[1], (Steps{"DELAY 10000", "FAIL 7a 1 -", "HEADER 3d 8"}));
  EXPECT_EQ(transport_.GetBaudrate(), 19200u);
  transport_.runs.clear();
  // The config-and-rate request waits before the BAUD step, the reverse of the order used by
  // SetCurrentSpeed.
  ASSERT_TRUE(backend_.SetConfigAndBaudrate(0x21, {0xAA}, 57600, 0, 0));
  EXPECT_EQ(transport_.runs, (std::vector<Steps>{{"SPACING 10000", "FRAME 3c: 21 04 bb 12 01 aa ff ff"},
                                                  {"DELAY 10000", "BAUD 57600", "FAIL 7a 1 -", "HEADER 3d 8"}}));
  EXPECT_EQ(transport_.GetBaudrate(), 57600u);
  // The no-response form waits 10 ms after its frames and switches at once.
  transport_.runs.clear();
  ASSERT_TRUE(backend_.SetCurrentSpeed(0x21, 19200, false, 1));
  EXPECT_EQ(transport_.runs,
            (std::vector<Steps>{{"SPACING 10000", "FRAME 3c: 21 06 bb 83 00 00 4b 00", "DELAY 10000"}}));
  EXPECT_EQ(transport_.GetBaudrate(), 19200u);
  EXPECT_EQ(reports_, std::vector<Report>{});

  // A refusal, a corrupted answer: the transport keeps its rate.
  answer[3] = 0x00;
  EXPECT_FALSE(backend_.SetCurrentSpeed(0x21, 38400, false, 0));
  answer[3] = 0x01;
  good_checksum = false;
  EXPECT_FALSE(backend_.SetCurrentSpeed(0x21, 38400, false, 0));
  EXPECT_EQ(transport_.GetBaudrate(), 19200u);
  EXPECT_EQ(reports_, (std::vector<Report>{{1, "Changeing baudrate failed."},
                                           {1, "LIN interaction has failed while changing baudrate."}}));
}

TEST_F(V2SequencesTest, TransportThatRefusesTheNewRate) {
  transport_.refuse_baudrate = true;
  transport_.answer = [](CLINTransportSequence* sequence) {
    Answer(sequence, {0x21, 0x02, 0xFB, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    return TSS_SUCCESS;
  };
  // Both forms fail with the same report, and the rate stays at the default because SetBaudrate
  // never stored it.
  EXPECT_FALSE(backend_.SetCurrentSpeed(0x21, 38400, false, 0));
  EXPECT_FALSE(backend_.SetCurrentSpeed(0x21, 38400, false, 1));
  EXPECT_EQ(reports_, (std::vector<Report>{{1, "Changeing default baudrate in LIN transport failed."},
                                           {1, "Changeing default baudrate in LIN transport failed."}}));
  EXPECT_EQ(transport_.GetBaudrate(), kLINDefaultBaudrate);
}

// Mode 2 asks for the answer every 20 ms of its count until the response wait is used up.
TEST_F(V2SequencesTest, WritePollingAttempts) {
  ZORMemorySectionDesc section(nullptr);
  section.section_id = 0x03;
  section.name = "FLASH";
  section.writable = true;
  section.write_page_size = 4;
  const Bytes data(4, 0x11);
  for (const auto& [wait, attempts] : std::vector<std::pair<uint64_t, size_t>>{
           {0, 1}, {20000, 1}, {20001, 2}, {40000, 2}, {1000000, 50}}) {
    transport_.runs.clear();
    EXPECT_FALSE(backend_.WriteMemory(0x21, &section, data.data(), 4, 0x0000, 10000, wait, 2));
    ASSERT_EQ(transport_.runs.size(), 1 + attempts) << wait;
    EXPECT_EQ(transport_.runs[1], (Steps{"DELAY 10000", "FAIL 18 1 -", "HEADER 3d 8"}));
  }
  // The first answer ends the polling, a negative one too.
  size_t run = 0;
  transport_.runs.clear();
  transport_.answer = [&run](CLINTransportSequence* sequence) {
    // Run 4 is the third poll; its negative answer 0x70 stops the polling and is reported with
    // code 2.
    if (++run == 4) Answer(sequence, {0x21, 0x03, 0x7F, 0xBB, 0x70, 0xFF, 0xFF, 0xFF});
    return TSS_SUCCESS;
  };
  EXPECT_FALSE(backend_.WriteMemory(0x21, &section, data.data(), 4, 0x0000, 10000, 1000000, 2));
  EXPECT_EQ(transport_.runs.size(), 4u);
  EXPECT_EQ(reports_, (std::vector<Report>{{2, "Parameter / allignment error."}}));
}

TEST_F(V2SequencesTest, AutoAddressLoopsOverTheNadsInOneSequence) {
  CZORProgressIndicator progress(0.0);
  // The first run broadcasts the key as a 10-byte PDU after bb 82. The second run sends fixed SNPD
  // frames, then a loop that writes Var_2 into byte 9 of step 7's frame. The loop increments Var_2
  // and branches back to step 5 against 18, which is the last NAD 0x12.
  ASSERT_TRUE(backend_.AutoAddress(0x10, 0x12, kZORDefaultDeviceKey.data(), 0xB5, 0x02, &progress));
  ASSERT_EQ(transport_.runs.size(), 2u);
  EXPECT_EQ(transport_.runs[0], (Steps{"SPACING 10000", "FRAME 3c: 7f 10 0a bb 82 5a 3c 96",
                                       "FRAME 3c: 7f 21 e1 7b 2d c4 8f ff", "DELAY 30000"}));
  EXPECT_EQ(transport_.runs[1], (Steps{"DELAY 10000",
                                       "FRAME 3c: 7f 06 b5 ff 7f 00 02 00",
                                       "DELAY 10000",
                                       "FRAME 3c: 7f 06 b5 ff 7f 01 02 00",
                                       "DELAY 20000",
                                       "DELAY 20000",
                                       "WRITE step 7 byte 9 = Var_2 bits 8@0",
                                       "FRAME 3c: 7f 06 b5 ff 7f 02 02 00",
                                       "DELAY 50000",
                                       "OP Var_2 = Var_2 op1 1",
                                       "SYNC",
                                       "IF Var_2 cmp1 18 goto 5 else -",
                                       "FRAME 3c: 7f 06 b5 ff 7f 03 02 00",
                                       "DELAY 200000",
                                       "FRAME 3c: 7f 06 b5 ff 7f 04 02 00",
                                       "DELAY 50000"}));
  EXPECT_EQ(progress.GetChildCount(), 0u);
  EXPECT_EQ(reports_, std::vector<Report>{});
  // A run that fails: the key went out, the detection did not.
  transport_.runs.clear();
  // A timeout in the detection run fails the call after the key run has succeeded.
  transport_.answer = [this](CLINTransportSequence*) { return transport_.runs.size() == 2 ? TSS_TIMEOUT : TSS_SUCCESS; };
  EXPECT_FALSE(backend_.AutoAddress(0x10, 0x12, kZORDefaultDeviceKey.data(), 0xB5, 0x02, &progress));
  EXPECT_EQ(reports_, (std::vector<Report>{{1, "LIN interaction has failed while performing auto adressing."}}));
  // The broadcast key that does not go out ends it before the detection.
  transport_.runs.clear();
  // A failed key run stops the call before the detection run is queued, so only one run is
  // recorded.
  transport_.answer = [](CLINTransportSequence*) { return TSS_ECHOFAILED; };
  EXPECT_FALSE(backend_.AutoAddress(0x10, 0x12, kZORDefaultDeviceKey.data(), 0xB5, 0x02, &progress));
  EXPECT_EQ(transport_.runs.size(), 1u);
}

}  // namespace
