/*
 * Checks the exact text that CLINTransportSequence::Dump and the code-to-text helpers produce,
 * comparing whole strings. DumpOf runs Dump into a string stream, and every dump is framed by
 * kHeader and kFooter. Mode 0 prints the status line, the variables and every step with its
 * labels. Mode 1 prints only the DATA steps, and any other mode prints every step without labels.
 * FullSequenceDumpTest builds one sequence holding every step type, fakes the results of a run on
 * it, and the tests compare its dump against kStepLines.
 */
#include "lin/transport/sequence_dump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lin/transport/sequence.h"

namespace {

// These frame every dump in every mode. The trailing spaces and blank lines are part of the
// expected text, so they must match byte for byte.
const char kHeader[] = "---- Sequence Dump ----- \n\n\n";
const char kFooter[] = "\n------------------------ \n";

// Returns the dump as a string. The mode is passed through unchanged, so tests can also try modes
// without a meaning of their own, such as 2 and -1.
std::string DumpOf(CLINTransportSequence& seq, int32_t mode) {
  std::ostringstream out;
  seq.Dump(out, mode);
  return out.str();
}

// Each helper maps known codes to names and falls back to a prefix plus the code in signed
// decimal, so codes out of range on either side still print.
TEST(SequenceTextTest, EnumerationTextsAndFallbacks) {
  EXPECT_EQ(CRCTypeToString(0), "NONE");
  EXPECT_EQ(CRCTypeToString(2), "EXT");
  EXPECT_EQ(CRCTypeToString(3), "CRC_#3");
  EXPECT_EQ(CompareTypeToString(6), "CH?");
  // 0xFFFFFFFF cast to int32_t is -1, so the fallback reads VC_#-1 and not the unsigned value.
  EXPECT_EQ(CompareTypeToString(static_cast<int32_t>(0xFFFFFFFFu)), "VC_#-1");
  EXPECT_EQ(OperatorToString(11), "<<a");
  EXPECT_EQ(OperatorToString(14), "SIGNEX");
  EXPECT_EQ(OperatorToString(15), "VOP_#15");
  EXPECT_EQ(SequenceStateToString(5), "TSS_TRANSFAILED");
  EXPECT_EQ(SequenceStateToString(17), "TSS_DELAYREFFAILED");
  EXPECT_EQ(SequenceStateToString(18), "TSS_OUTOFMEMORY");
  EXPECT_EQ(SequenceStateToString(19), "TSS_#19");
  EXPECT_EQ(StepTypeToString(0), "INVALID");
  EXPECT_EQ(StepTypeToString(18), "SET_DATA_DELAY");
  EXPECT_EQ(StepTypeToString(21), "SET_LOGGING_MODE");
  EXPECT_EQ(StepTypeToString(22), "TSST_#22");
  EXPECT_EQ(StepTypeToString(-5), "TSST_#-5");
}

// Id 0 always names NoVar. An id with no variable behind it, or with an empty name, prints as Var_
// plus the id.
TEST(SequenceTextTest, VariableNames) {
  CLINTransportSequence seq(1, false);
  seq.CreateVariable(1, 0, 0, "speed");
  seq.CreateVariable(7, 0, 0, "");
  EXPECT_EQ(seq.GetVariableName(0), "NoVar");
  EXPECT_EQ(seq.GetVariableName(1), "Var_1");
  EXPECT_EQ(seq.GetVariableName(2), "speed");
  EXPECT_EQ(seq.GetVariableName(7), "Var_7");
  EXPECT_EQ(seq.GetVariableName(8), "Var_8");
  // The id is printed as a signed 32-bit number, so 0x80000000 comes out as -2147483648.
  EXPECT_EQ(seq.GetVariableName(0x80000000u), "Var_-2147483648");
}

// A new sequence reports TSS_NEW in step -1 at time 0, and the empty variable and step sections
// still print their headings.
TEST(SequenceDumpTest, EmptyNewSequence) {
  CLINTransportSequence seq(1, false);
  EXPECT_EQ(DumpOf(seq, 0),
            "---- Sequence Dump ----- \n\n\n"
            "  * Status: TSS_NEW (0) in step #-1 after 0\n\n"
            "  * Variables: \n\n"
            "\n"
            "  * Sequence: \n\n"
            "\n------------------------ \n");
  // Mode 1 drops the status and variable sections entirely and keeps only the sequence heading.
  EXPECT_EQ(DumpOf(seq, 1), std::string(kHeader) + "  * Sequence: \n\n" + kFooter);
}

// Dump changes the stream's number base while it writes bytes. It must leave the stream in decimal
// even when the caller handed it over in hex, so a later 255 prints as 255 and not as ff.
TEST(SequenceDumpTest, LeavesTheStreamInDecimal) {
  CLINTransportSequence seq(1, false);
  std::ostringstream out;
  out << std::hex;
  seq.Dump(out, 2);
  // Clearing the buffer throws away the dump text, so only the number written afterwards is
  // compared.
  out.str("");
  out << 255;
  EXPECT_EQ(out.str(), "255");
}

// One sequence with every step type and the value texts in their corner cases.
class FullSequenceDumpTest : public ::testing::Test {
 protected:
  // Variables and labels are created first. The chained Add and PlaceLabel calls then append steps
  // in order, each call returning the sequence.
  void SetUp() override {
    CLINTransportSequenceVar* speed = seq_.CreateVariable(1, 10, 0, "speed");
    // Asked with 1, the first variable ends up with id 2. The steps below refer to it as 2u, and
    // the dump shows it as speed with label=2.
    ASSERT_EQ(speed->GetId(), 2u);
    ASSERT_NE(seq_.CreateVariable(7, -3, 1, ""), nullptr);
    CLINTransportSequenceLabel* start = seq_.CreateLabel("start");
    // An unnamed label prints as Step# plus the index of the step it sits on, or as Step#-1 while
    // it is never placed, as with unplaced.
    CLINTransportSequenceLabel* loop = seq_.CreateLabel("");
    CLINTransportSequenceLabel* end = seq_.CreateLabel("end");
    CLINTransportSequenceLabel* unplaced = seq_.CreateLabel("");
    CLINTransportSequenceLabel* again = seq_.CreateLabel("again");
    const uint8_t data[] = {0x7F, 0x06};
    // start and again both land on step 0, loop lands on step 3 (the frame) and end on step 29
    // (the stop). The odd arguments exercise the fallback texts: operator 20, wait mode 3, change
    // mode 2, a null target and the missing variable 99.
    seq_.PlaceLabel(start)
        ->PlaceLabel(again)
        ->AddAbortPoint()
        ->AddSyncPoint()
        ->AddWatchdog(250000)
        ->PlaceLabel(loop)
        ->AddLINFrame(0x3C, data, 2, LIN_CRC_EXT)
        ->AddLINHeader(0x3D, 2, LIN_CRC_CLASSIC)
        ->AddEmptyData()
        ->AddGoto(loop)
        ->AddIfElseVarConst(speed, VC_GREATER_EQUAL, -5, end, nullptr)
        ->AddIfElseVarVar(7u, VC_CHANGED, 2u, unplaced, loop)
        ->AddOpVarConst(7u, 2u, VOP_ADD, 3)
        ->AddOpVarConst(7u, 2u, VOP_NOT, 3)
        ->AddOpVarConst(7u, 2u, static_cast<VarOperatorType>(20), 3)
        ->AddOpConstVar(7u, -8, VOP_SHR_ARITH, 2u)
        ->AddOpConstVar(7u, 42, VOP_ASSIGN, 0u)
        ->AddOpVarVar(7u, 2u, VOP_SIGNEX, 99u)
        ->AddOpVarVar(7u, 0u, VOP_NOT, 2u)
        ->AddDataRead(7u, loop, 2, 8, 4)
        ->AddDataWrite(nullptr, 1, 2u, 12, 3, false)
        ->AddDelay(10000)
        ->AddRefDelay(5000, loop, true)
        ->AddPower(false)
        ->AddBaud(19200)
        ->AddSetDataStepDelay(20000, false)
        ->AddPowerPulse(kPowerPulseTransportDefault, PPWM_OFF)
        ->AddPowerPulse(328000, static_cast<PowerPulseWaitMode>(3))
        ->AddSetDataStepFailTarget(0x05 | 0x80, FTCM_SET, end)
        ->AddSetDataStepFailTarget(0, static_cast<FailTargetChangeMode>(2), nullptr)
        ->AddSetLoggingMode(LMF_BUS_ACTION, true)
        ->AddSetLoggingMode(2, false)
        ->PlaceLabel(end)
        ->AddStop();
    // 29 steps come before end, plus the stop. The index loops of the tests below depend on this
    // count.
    ASSERT_EQ(seq_.GetStepCount(), 30);
    // Results of a run: the header got an answer of two data bytes without its checksum.
    auto* header = dynamic_cast<CLINTransportSequenceStep_Data*>(seq_.GetStep(4));
    // rx_fill is set by hand to 4 of the header step's 5 receive bytes, so the dump prints exactly
    // these four.
    const uint8_t rx[] = {0x55, 0x7D, 0x12, 0xAB};
    std::copy_n(rx, 4, header->GetRxBuffer());
    header->rx_fill = 4;
    header->sync_time = 1500;
    header->sync_index = 4;
    speed->SetValue(12);
    // The arguments are state, time, then step, as the status line "TSS_CRCFAILED (10) in step #4
    // after 123456" shows.
    seq_.SetState(TSS_CRCFAILED, 123456, 4);
  }

  CLINTransportSequence seq_{1, false};
};

// The step lines without index and labels, in index order.
const std::vector<std::string> kStepLines = {
    "ABORT_POINT ()\n",
    "SYNC_POINT ()\n",
    "WATCHDOG_POINT (tout=250000)\n",
    "DATA ( tx_len=5, rx_len=5, rx_fill=0, break=16, check_echo=yes, check_crc=EXT, gen_crc=EXT )\n"
    "       sync_time=0, sync_index=-1\n"
    "       tx_buffer=0x55 0x3c 0x7f 0x06 0x00 \n",
    "DATA ( tx_len=2, rx_len=5, rx_fill=4, break=16, check_echo=yes, check_crc=CLASSIC, gen_crc=NONE )\n"
    "       sync_time=1500, sync_index=4\n"
    "       tx_buffer=0x55 0x7d \n"
    "       rx_buffer=0x55 0x7d 0x12 0xab \n",
    "DATA ( tx_len=0, rx_len=0, rx_fill=0, break=0, check_echo=no, check_crc=NONE, gen_crc=NONE )\n"
    "       sync_time=0, sync_index=-1\n",
    "GOTO (target=Step#3)\n",
    "IFELSE_VAR_CONST ( speed >= -5 ) goto (target=end) else (target=NULL)\n",
    "IFELSE_VAR_VAR ( Var_7 CH? speed ) goto (target=Step#-1) else (target=Step#3)\n",
    "OP_VAR_CONST ( Var_7 <- speed + 3 )\n",
    "OP_VAR_CONST ( Var_7 <- ~ speed )\n",
    "OP_VAR_CONST ( Var_7 <- VOP_#20 )\n",
    "OP_CONST_VAR ( Var_7 <- -8 >>a speed )\n",
    "OP_CONST_VAR ( Var_7 <- = 42 )\n",
    "OP_VAR_VAR ( Var_7 <- speed SIGNEX Var_99 )\n",
    "OP_VAR_VAR ( Var_7 <- ~ NoVar )\n",
    "DATA_READ ( Var_7 <- step=Step#3, rx_ofs=2, bit_ofs=4, bit_cnt=8 )\n",
    "DATA_WRITE ( step=NULL, tx_ofs=1, bit_ofs=3, bit_cnt=12, clear=no <- speed )\n",
    "DELAY ( delay=10000 )\n",
    "REF_DELAY ( delay=5000, ref=Step#3, too_late_fail=yes )\n",
    "POWER ( state=off )\n",
    "BAUD (baud=19200 bps)\n",
    "SET_DATA_DELAY (delay=20000, too_late_fail=no)\n",
    "POWER_PULSE (duration=TRANS_DEFAULT, wait_mode=OFF)\n",
    "POWER_PULSE (duration=328000, wait_mode=???" ")\n",
    "SET_DATA_FAIL_TARGET (reason=TOO_LATE | TX_FAIL, change_mode=SET, target=end)\n",
    "SET_DATA_FAIL_TARGET (reason=, change_mode=UNKNOWN, target=NULL)\n",
    "SET_LOGGING_MODE (flags=BUS_ACTION, enable)\n",
    "SET_LOGGING_MODE (flags=, disable)\n",
    "STOP ()\n",
};

// Right-aligns the index in five characters and appends ": ", seven characters in all, so 3
// becomes "    3: ". The subtraction is unsigned, so this helper serves only indexes of up to five
// digits; a longer index is spelled out in the expected text instead.
std::string Index(int i) {
  std::string text = std::to_string(i);
  return std::string(5 - text.size(), ' ') + text + ": ";
}

TEST_F(FullSequenceDumpTest, FullForm) {
  std::string expected = kHeader;
  expected +=
      "  * Status: TSS_CRCFAILED (10) in step #4 after 123456\n\n"
      "  * Variables: \n\n"
      "    - speed: label=2, init=10, currval=12\n"
      "    - Var_7: label=7, init=-3, currval=-3\n"
      "\n"
      "  * Sequence: \n\n";
  for (int i = 0; i < 30; ++i) {
    expected += Index(i);
    if (i == 0) expected += "start:\n       again:\n       ";
    // loop has no name, so its label line reads Step#3. unplaced never appears as a label line.
    if (i == 3) expected += "Step#3:\n       ";
    if (i == 29) expected += "end:\n       ";
    expected += kStepLines[static_cast<size_t>(i)] + "\n";
  }
  expected += kFooter;
  EXPECT_EQ(DumpOf(seq_, 0), expected);
}

TEST_F(FullSequenceDumpTest, DataStepsOnly) {
  std::string expected = std::string(kHeader) + "  * Sequence: \n\n";
  // Only steps 3, 4 and 5 are DATA steps: the frame, the header and the empty data step. Mode 1
  // prints them with their real indexes and no labels.
  for (int i : {3, 4, 5}) expected += Index(i) + kStepLines[static_cast<size_t>(i)] + "\n";
  expected += kFooter;
  EXPECT_EQ(DumpOf(seq_, 1), expected);
}

// Mode 2 and mode -1 give the same text: every step, with no status, no variables and no labels.
TEST_F(FullSequenceDumpTest, OtherModesListEveryStepWithoutLabels) {
  std::string expected = std::string(kHeader) + "  * Sequence: \n\n";
  for (int i = 0; i < 30; ++i) expected += Index(i) + kStepLines[static_cast<size_t>(i)] + "\n";
  expected += kFooter;
  EXPECT_EQ(DumpOf(seq_, 2), expected);
  EXPECT_EQ(DumpOf(seq_, -1), expected);
}

TEST(SequenceDumpTest, LongIndexesAreWrittenInFull) {
  CLINTransportSequence seq(1, false);
  // 123456 stops put the DATA step at index 123456. That is six digits, wider than the
  // five-character column, so the line starts with no padding.
  for (int i = 0; i < 123456; ++i) seq.AddStop();
  const uint8_t tx[] = {0xA5};
  seq.AddData(tx, 1, 0, 0, false, LIN_CRC_NONE, LIN_CRC_NONE);
  EXPECT_EQ(DumpOf(seq, 1), std::string(kHeader) +
                                "  * Sequence: \n\n"
                                "123456: DATA ( tx_len=1, rx_len=0, rx_fill=0, break=0, check_echo=no, "
                                "check_crc=NONE, gen_crc=NONE )\n"
                                "       sync_time=0, sync_index=-1\n"
                                "       tx_buffer=0xa5 \n"
                                "\n" +
                                kFooter);
}

// With no DATA step, mode 1 prints only the heading; the placed label and the other steps do not
// appear.
TEST(SequenceDumpTest, ModeOneWithoutDataStepsListsNothing) {
  CLINTransportSequence seq(1, false);
  CLINTransportSequenceLabel* label = seq.CreateLabel("here");
  seq.PlaceLabel(label)->AddDelay(5)->AddStop();
  EXPECT_EQ(DumpOf(seq, 1), std::string(kHeader) + "  * Sequence: \n\n" + kFooter);
}

}  // namespace
