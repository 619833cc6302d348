// The schedule-table compiler: steps, labels and variables of every command kind, the checksum
// estimate, and every refusal (null result, no sequence left, map and list emptied).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/lin/ldf/schedule_compiler_support.h"

namespace {

using ldf_test::CountingTransport;
using ldf_test::Labels;
using ldf_test::RecordingRoot;
using ldf_test::Variables;

// This LDF header is shared by most tests: protocol and language 2.1, and a speed of 19.2 kbps
// that appears as 'baud=19200 bps' in step 0 of every dump.
constexpr const char* kHeader21 =
    "LIN_description_file; LIN_protocol_version = \"2.1\"; LIN_language_version = \"2.1\"; LIN_speed = 19.2 kbps;\n";

// Reads the LDF text and compiles one of its tables with a transport that counts its sequences.
class CompilerTest : public ::testing::Test {
 protected:
  // Replaces the model made in SetUp with the parsed text. If parsing yields null, the assertion
  // prints the reports gathered so far and ends this helper, not the test.
  void Load(const std::string& text) {
    model_ = ldf_test::ParseText(root_.get(), text);
    ASSERT_NE(model_, nullptr) << ::testing::PrintToString(root_.Take());
  }
  // Gives model_ an empty description file, so it is never null before the first Load.
  void SetUp() override { model_ = std::make_unique<CLINDescriptionFile>(); }
  // A table name that is not in the model passes a null table, which the compiler refuses. mask
  // goes to the compiler unchanged. With indicators false, the indicator list is passed as null
  // and list_ is not touched.
  CLINTransportSequence* Compile(const std::string& table, int32_t mask = 0, bool indicators = false) {
    CLINTransportSequence* sequence = master_.CreateTransportSequence(
        &transport_, model_->FindScheduleTable(table), &map_, indicators ? &list_ : nullptr, mask);
    // Every result is kept here, null included. The deleter returns the sequence to transport_ so
    // that live() drops again; unique_ptr never calls it for a null pointer.
    sequences_.emplace_back(sequence, [this](CLINTransportSequence* s) { transport_.DeleteSequence(s); });
    return sequence;
  }
  // Gives the variable that the compile stored in map_ for the named signal, or null if that
  // signal has no entry.
  CLINTransportSequenceVar* VarOf(const std::string& signal) {
    auto found = map_.find(model_->FindSignal(signal));
    return found != map_.end() ? found->second : nullptr;
  }
  // The transmitted bytes of every DATA step, in step order.
  static std::vector<std::vector<uint8_t>> TxBuffers(CLINTransportSequence* sequence) {
    std::vector<std::vector<uint8_t>> buffers;
    for (int32_t i = 0; i < sequence->GetStepCount(); ++i) {
      // Only DATA steps survive the cast. A DATA step with a transmit length of 0 adds an empty
      // vector, so each DATA step keeps its position in the result.
      auto* data = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(i));
      if (data != nullptr) buffers.emplace_back(data->GetTxBuffer(), data->GetTxBuffer() + data->GetTxLength());
    }
    return buffers;
  }

  // Collects the reports of parser and compiler. Tests call Take to get or discard what was
  // gathered, and compare entries as ('LM', 1, text).
  RecordingRoot root_;
  // Declared after root_ because its initializer uses root_.get(), and members are built in
  // declaration order.
  CLINMaster master_{root_.get()};
  CountingTransport transport_;
  std::unique_ptr<CLINDescriptionFile> model_;
  // The compiler fills this with signals mapped to their variables inside the sequence. Tests that
  // put a null entry in first show that a compile empties it.
  LDFSignalVarMap map_;
  // Holds the indicator variables, one per command in command order, when indicators are
  // requested.
  LDFIndicatorList list_;
  // Declared last so that it is destroyed first, while transport_ still exists for the deleters to
  // call.
  std::vector<std::unique_ptr<CLINTransportSequence, std::function<void(CLINTransportSequence*)>>> sequences_;
};

// A table with no commands compiles to the baud step alone. No command makes a variable or an
// indicator, so map_ and list_ stay empty even with indicators on.
TEST_F(CompilerTest, EmptyTableHoldsOnlyTheBaudStep) {
  Load(std::string(kHeader21) +
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; } Signals { Sa: 8, 0, Mx, S1; }"
       "Frames { Fa: 0x10, Mx, 1 { Sa, 0; } }");
  ASSERT_TRUE(model_->AddScheduleTable(new CLDFScheduleTable("Empty")));
  CLINTransportSequence* sequence = Compile("Empty", 0x7F, true);
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(ldf_test::DumpSteps(sequence), "    0: BAUD (baud=19200 bps)\n\n");
  EXPECT_EQ(sequence->GetTag(), 1u);
  EXPECT_FALSE(sequence->IsAutoDelete());
  EXPECT_EQ(sequence->GetState(), TSS_NEW);
  EXPECT_TRUE(map_.empty());
  EXPECT_TRUE(list_.empty());
}

TEST_F(CompilerTest, MasterFrameWritesEachSignalIntoItsFrame) {
  // Frame Ax has ID 0x10 and 2 bytes and is published by the master. It carries S1a at bit 0 and
  // the 4-bit S2a at bit 8.
  Load(std::string(kHeader21) +
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; } Signals { S1a: 8, 0x12, Mx, S1; S2a: 4, 3, Mx, S1; }"
       "Frames { Ax: 0x10, Mx, 2 { S1a, 0; S2a, 8; } } Schedule_tables { T1 { Ax delay 10 ms; } }");
  CLINTransportSequence* sequence = Compile("T1");
  ASSERT_NE(sequence, nullptr);
  // A master frame compiles to one DATA_WRITE per signal, then its DATA step, then its delay.
  // tx_ofs=2 skips the sync byte 0x55 and the protected ID, where ID 0x10 with its parity bits
  // gives 0x50. tx_len=5 counts sync, PID, two data bytes and a checksum byte; the checksum byte
  // is left at 0x00 and the data bytes start as 0xff. The 10 ms delay is stored as 10000.
  EXPECT_EQ(ldf_test::DumpSteps(sequence),
            "    0: BAUD (baud=19200 bps)\n\n"
            "    1: DATA_WRITE ( step=Cmd_1_Ax, tx_ofs=2, bit_ofs=0, bit_cnt=8, clear=no <- S1a )\n\n"
            "    2: DATA_WRITE ( step=Cmd_1_Ax, tx_ofs=2, bit_ofs=8, bit_cnt=4, clear=no <- S2a )\n\n"
            "    3: DATA ( tx_len=5, rx_len=5, rx_fill=0, break=16, check_echo=yes, check_crc=EXT, gen_crc=EXT )\n"
            "       sync_time=0, sync_index=-1\n"
            "       tx_buffer=0x55 0x50 0xff 0xff 0x00 \n\n"
            "    4: SET_DATA_DELAY (delay=10000, too_late_fail=no)\n\n");
  // The command label points at the DATA step (3), not at the first write.
  EXPECT_EQ(Labels(sequence), (std::vector<std::string>{"Cmd_1_Ax@3"}));
  // Variable ids start at 2 here, and S1a's initial value 0x12 appears as 18.
  EXPECT_EQ(Variables(sequence), (std::vector<std::string>{"S1a 2 18 0", "S2a 3 3 0"}));
  EXPECT_EQ(map_.size(), 2u);
  // map_ points at the same variable objects that the sequence returns by name.
  EXPECT_EQ(VarOf("S1a"), sequence->FindVariable("S1a"));
  EXPECT_EQ(VarOf("S2a"), sequence->FindVariable("S2a"));
}

// The cancel check is asked before each command; a stop leaves nothing behind, like any refusal.
TEST_F(CompilerTest, CancelCheckStopsTheCompileBetweenCommands) {
  Load(std::string(kHeader21) +
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; } Signals { Sa: 8, 0, Mx, S1; }"
       "Frames { Fa: 0x10, Mx, 1 { Sa, 0; } }"
       "Schedule_tables { Tc { Fa delay 10 ms; Fa delay 10 ms; Fa delay 10 ms; } }");
  // With stop_at 1 or 3, the check returns true on its first or third call. The value 4 is never
  // reached, because the table's three commands ask only three times, so that run completes.
  for (const int stop_at : {1, 3, 4}) {
    SCOPED_TRACE(stop_at);
    int asked = 0;
    const auto cancelled = [&] { return ++asked == stop_at; };
    CLINTransportSequence* sequence = master_.CreateTransportSequence(
        &transport_, model_->FindScheduleTable("Tc"), &map_, &list_, 0x7F, cancelled);
    // The completed run produced no reports. It did not go through Compile's owner list, so it is
    // deleted by hand.
    if (stop_at > 3) {
      ASSERT_NE(sequence, nullptr);
      EXPECT_EQ(asked, 3);
      EXPECT_TRUE(root_.Take().empty());
      transport_.DeleteSequence(sequence);
      continue;
    }
    // A cancelled compile returns null, asks no more after the stop, deletes what it built,
    // empties map_ and list_, and reports once.
    EXPECT_EQ(sequence, nullptr);
    EXPECT_EQ(asked, stop_at);
    EXPECT_EQ(transport_.live(), 0);
    EXPECT_TRUE(map_.empty());
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(root_.Take(), (std::vector<ldf_test::Report>{{"LM", 1, "Compile cancelled."}}));
  }
}

// Frame, special command, frame with an override: labels, fail targets past each command,
// indicators created before the command's signals, the caller's map keeps the signal's variable.
TEST_F(CompilerTest, FailTargetsIndicatorsAndOverrides) {
  // Fb is published by slave S1, so its signal Sc is read back. The third command overrides Sc's
  // initial value with 9.
  Load(std::string(kHeader21) +
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; }"
       "Signals { Sa: 8, 1, Mx, S1; Sc: 8, 3, S1, Mx; }"
       "Frames { Fa: 0x10, Mx, 1 { Sa, 0; } Fb: 0x11, S1, 1 { Sc, 0; } }"
       "Schedule_tables { T1 { Fb delay 10 ms; AssignNAD { 0x7f, 2, 0x1e, 1 } delay 5 ms;"
       "  Fb { Sc = 9 } delay 0.0005 ms; } }");
  map_[nullptr] = nullptr;  // emptied by the compile
  // The dump shows this mask in the SET_DATA_FAIL_TARGET reasons as 'RX_MISSING | CRC_FAIL'.
  CLINTransportSequence* sequence = Compile("T1", DSFR_RX_MISSING | DSFR_CRC_FAIL, true);
  ASSERT_NE(sequence, nullptr) << ::testing::PrintToString(root_.Take());
  // Each command gets its fail-target label before its command label, and the fail target of
  // command n points at the first step of the next command. The first Fb runs fail target 1, DATA
  // 2, delay 3, read 4 and indicator set 5, so the AssignNAD starts at 6.
  EXPECT_EQ(Labels(sequence),
            (std::vector<std::string>{"FailedTarget_1_Fb@6", "Cmd_1_Fb@2", "FailedTarget_2_AssignNAD@10",
                                      "Cmd_2_AssignNAD@7", "FailedTarget_3_Fb@15", "Cmd_3_Fb@11"}));
  EXPECT_EQ(sequence->GetStepCount(), 15);  // the last fail target lies past the last step
  // Each command's indicator is created before the variables of its signals, with initial value 0
  // and flags 1. The overridden read gets its own variable Sc_Cmd_3_Fb with initial value 9, so
  // map_ keeps only the plain Sc.
  EXPECT_EQ(Variables(sequence),
            (std::vector<std::string>{"CmdProcIndicator_1_Fb 2 0 1", "Sc 3 3 1", "CmdProcIndicator_2_AssignNAD 4 0 1",
                                      "CmdProcIndicator_3_Fb 5 0 1", "Sc_Cmd_3_Fb 6 9 1"}));
  EXPECT_EQ(std::vector<CLINTransportSequenceVar*>(list_.begin(), list_.end()),
            (std::vector<CLINTransportSequenceVar*>{sequence->FindVariable("CmdProcIndicator_1_Fb"),
                                                    sequence->FindVariable("CmdProcIndicator_2_AssignNAD"),
                                                    sequence->FindVariable("CmdProcIndicator_3_Fb")}));
  EXPECT_EQ(map_.size(), 1u);
  EXPECT_EQ(VarOf("Sc"), sequence->FindVariable("Sc"));
  std::ostringstream out;
  sequence->Dump(out, 2);
  const std::string dump = out.str();
  EXPECT_NE(dump.find("    1: SET_DATA_FAIL_TARGET (reason=RX_MISSING | CRC_FAIL, change_mode=SET, "
                      "target=FailedTarget_1_Fb)\n"),
            std::string::npos)
      << dump;
  // For a slave-published frame the read follows the delay step, and the indicator is set to 1
  // after the read.
  EXPECT_NE(dump.find("    4: DATA_READ ( Sc <- step=Cmd_1_Fb, rx_ofs=2, bit_ofs=0, bit_cnt=8 )\n"), std::string::npos);
  EXPECT_NE(dump.find("    5: OP_CONST_VAR ( CmdProcIndicator_1_Fb <- = 1 )\n"), std::string::npos);
  // 0.0005 ms is half a unit on the scale where 10 ms gives 10000, and it comes out as 1, not 0.
  EXPECT_NE(dump.find("   12: SET_DATA_DELAY (delay=1, too_late_fail=no)\n"), std::string::npos);
  EXPECT_NE(dump.find("   13: DATA_READ ( Sc_Cmd_3_Fb <- step=Cmd_3_Fb, rx_ofs=2, bit_ofs=0, bit_cnt=8 )\n"),
            std::string::npos);
  EXPECT_NE(dump.find("    3: SET_DATA_DELAY (delay=10000, too_late_fail=no)\n"), std::string::npos);
}

TEST_F(CompilerTest, DiagnosticFramesUseEightBytesAndTheClassicChecksum) {
  // Diagnostic frames give no length in the text, yet the request 0x3C compiles with eight data
  // bytes.
  Load(std::string(kHeader21) +
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; }"
       "Diagnostic_signals { MasterReqB0: 8, 0x7f; MasterReqB1: 8, 0; SlaveRespB0: 8, 5; }"
       "Diagnostic_frames { MasterReq: 0x3c { MasterReqB0, 0; MasterReqB1, 8; } SlaveResp: 0x3d { SlaveRespB0, 0; } }"
       "Schedule_tables { Diag { MasterReq delay 10 ms; SlaveResp delay 20 ms; } }");
  CLINTransportSequence* sequence = Compile("Diag");
  ASSERT_NE(sequence, nullptr) << ::testing::PrintToString(root_.Take());
  // The request is sent whole: sync, PID 0x3C, eight data bytes of which two are written, and the
  // checksum byte; the classic checksum is both checked and generated. The response 0x3D sends
  // only sync and PID 0x7D (tx_len 2) and expects 11 bytes back. It checks a classic checksum it
  // does not generate and is read after its delay.
  EXPECT_EQ(ldf_test::DumpSteps(sequence),
            "    0: BAUD (baud=19200 bps)\n\n"
            "    1: DATA_WRITE ( step=Cmd_1_MasterReq, tx_ofs=2, bit_ofs=0, bit_cnt=8, clear=no <- MasterReqB0 )\n\n"
            "    2: DATA_WRITE ( step=Cmd_1_MasterReq, tx_ofs=2, bit_ofs=8, bit_cnt=8, clear=no <- MasterReqB1 )\n\n"
            "    3: DATA ( tx_len=11, rx_len=11, rx_fill=0, break=16, check_echo=yes, check_crc=CLASSIC, "
            "gen_crc=CLASSIC )\n"
            "       sync_time=0, sync_index=-1\n"
            "       tx_buffer=0x55 0x3c 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0xff 0x00 \n\n"
            "    4: SET_DATA_DELAY (delay=10000, too_late_fail=no)\n\n"
            "    5: DATA ( tx_len=2, rx_len=11, rx_fill=0, break=16, check_echo=yes, check_crc=CLASSIC, "
            "gen_crc=NONE )\n"
            "       sync_time=0, sync_index=-1\n"
            "       tx_buffer=0x55 0x7d \n\n"
            "    6: SET_DATA_DELAY (delay=20000, too_late_fail=no)\n\n"
            "    7: DATA_READ ( SlaveRespB0 <- step=Cmd_2_SlaveResp, rx_ofs=2, bit_ofs=0, bit_cnt=8 )\n\n");
  // The response signal has flags 1 and the request signals have 0, the same split between read
  // and written signals seen in the other tests.
  EXPECT_EQ(Variables(sequence),
            (std::vector<std::string>{"MasterReqB0 2 127 0", "MasterReqB1 3 0 0", "SlaveRespB0 4 5 1"}));
  EXPECT_EQ(Labels(sequence), (std::vector<std::string>{"Cmd_1_MasterReq@3", "Cmd_2_SlaveResp@5"}));
}

TEST_F(CompilerTest, SporadicFrameSelectsTheFirstChangedFrame) {
  // Sp lists Xf before Yf. The three plain commands fill steps 1 to 10, so the sporadic slot
  // starts at step 11.
  Load(std::string(kHeader21) +
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1; }"
       "Signals { Sx: 8, 0, Mx, S1; Sy: 4, 0, Mx, S1; Sz: 2, 1, Mx, S1; }"
       "Frames { Xf: 0x20, Mx, 1 { Sx, 0; } Yf: 0x21, Mx, 1 { Sy, 0; Sz, 4; } }"
       "Sporadic_frames { Sp: Xf, Yf; }"
       "Schedule_tables { T1 { Xf delay 5 ms; Xf delay 5 ms; Yf delay 5 ms; Sp delay 15 ms; } }");
  CLINTransportSequence* sequence = Compile("T1");
  ASSERT_NE(sequence, nullptr) << ::testing::PrintToString(root_.Take());
  const std::string dump = ldf_test::DumpSteps(sequence);
  const size_t start = dump.find("   11: ");
  ASSERT_NE(start, std::string::npos) << dump;
  // Each signal of each listed frame, in list order, gets a change test that jumps to its frame's
  // block, so Xf wins when both frames changed. If nothing changed, an empty DATA step (tx_len 0)
  // and the slot's delay still run, then a jump to the end. Each frame block writes its signals,
  // sends the frame, waits, runs a CH? 1 test per signal with both targets null, and jumps to the
  // end.
  EXPECT_EQ(dump.substr(start),
            "   11: IFELSE_VAR_CONST ( Sx CH? 0 ) goto (target=SporUFrame_4_Sp_2_Xf) else (target=NULL)\n\n"
            "   12: IFELSE_VAR_CONST ( Sy CH? 0 ) goto (target=SporUFrame_4_Sp_3_Yf) else (target=NULL)\n\n"
            "   13: IFELSE_VAR_CONST ( Sz CH? 0 ) goto (target=SporUFrame_4_Sp_3_Yf) else (target=NULL)\n\n"
            "   14: DATA ( tx_len=0, rx_len=0, rx_fill=0, break=0, check_echo=no, check_crc=NONE, gen_crc=NONE )\n"
            "       sync_time=0, sync_index=-1\n\n"
            "   15: SET_DATA_DELAY (delay=15000, too_late_fail=no)\n\n"
            "   16: GOTO (target=SporEnd_4_Sp)\n\n"
            "   17: DATA_WRITE ( step=Cmd_4_Sp_2_Xf, tx_ofs=2, bit_ofs=0, bit_cnt=8, clear=no <- Sx )\n\n"
            "   18: DATA ( tx_len=4, rx_len=4, rx_fill=0, break=16, check_echo=yes, check_crc=EXT, gen_crc=EXT )\n"
            "       sync_time=0, sync_index=-1\n"
            "       tx_buffer=0x55 0x20 0xff 0x00 \n\n"
            "   19: SET_DATA_DELAY (delay=15000, too_late_fail=no)\n\n"
            "   20: IFELSE_VAR_CONST ( Sx CH? 1 ) goto (target=NULL) else (target=NULL)\n\n"
            "   21: GOTO (target=SporEnd_4_Sp)\n\n"
            "   22: DATA_WRITE ( step=Cmd_4_Sp_3_Yf, tx_ofs=2, bit_ofs=0, bit_cnt=4, clear=no <- Sy )\n\n"
            "   23: DATA_WRITE ( step=Cmd_4_Sp_3_Yf, tx_ofs=2, bit_ofs=4, bit_cnt=2, clear=no <- Sz )\n\n"
            "   24: DATA ( tx_len=4, rx_len=4, rx_fill=0, break=16, check_echo=yes, check_crc=EXT, gen_crc=EXT )\n"
            "       sync_time=0, sync_index=-1\n"
            "       tx_buffer=0x55 0x61 0xff 0x00 \n\n"
            "   25: SET_DATA_DELAY (delay=15000, too_late_fail=no)\n\n"
            "   26: IFELSE_VAR_CONST ( Sy CH? 1 ) goto (target=NULL) else (target=NULL)\n\n"
            "   27: IFELSE_VAR_CONST ( Sz CH? 1 ) goto (target=NULL) else (target=NULL)\n\n"
            "   28: GOTO (target=SporEnd_4_Sp)\n\n");
  const std::vector<std::string> labels = Labels(sequence);
  // The first three labels belong to the plain commands and are skipped. SporEnd_4_Sp points at
  // 29, one past the last step, 28.
  EXPECT_EQ(std::vector<std::string>(labels.begin() + 3, labels.end()),
            (std::vector<std::string>{"SporUFrame_4_Sp_2_Xf@17", "Cmd_4_Sp_2_Xf@18", "SporUFrame_4_Sp_3_Yf@22",
                                      "Cmd_4_Sp_3_Yf@24", "SporEnd_4_Sp@29"}));
}

// Special commands: D0..D7 of each request on 0x3C with the classic checksum, and PowerPulse.
TEST_F(CompilerTest, SpecialCommandRequests) {
  // Sa is a LIN 2.1 node with initial NAD 0x01 and configured NAD 0x21. Sb is a LIN 2.0 node whose
  // configurable frames carry message IDs.
  Load(std::string(kHeader21) +
       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: Sa, Sb; }"
       "Signals { Xa: 8, 0, Sa, Mx; Xb: 8, 0, Sb, Mx; Xc: 8, 0, Sa, Mx; }"
       "Frames { F1: 0x01, Sa, 1 { Xa, 0; } F2: 0x02, Sb, 1 { Xb, 0; } F3: 0x03, Sa, 1 { Xc, 0; }"
       "  F4: 0x04, Sa, 1 { Xc, 0; } F5: 0x05, Sa, 1 { Xc, 0; } F6: 0x06, Sa, 1 { Xc, 0; } }"
       "Node_attributes {"
       "  Sa { LIN_protocol = \"2.1\"; configured_NAD = 0x21; initial_NAD = 0x01; product_id = 0x1234, 0x5678, 1;"
       "       configurable_frames { F1; F2; F3; F4; F5; F6; } }"
       "  Sb { LIN_protocol = \"2.0\"; configured_NAD = 0x22; product_id = 0xabcd, 0x0102;"
       "       configurable_frames { F2 = 0x0010; F1 = 0x4321; } }"
       "}"
       "Schedule_tables { Cfg {"
       "  AssignNAD { Sa } delay 10 ms;"
       "  AssignNAD { 0x7f, 0x22, 0x1234, 0x9abc } delay 10 ms;"
       "  ConditionalChangeNAD { 0x7f, 1, 3, 0xfe, 0x01, 0x23 } delay 10 ms;"
       "  DataDump { Sb, 1, 2, 3, 4, 5 } delay 10 ms;"
       "  SaveConfiguration { Sa } delay 10 ms;"
       "  AssignFrameIdRange { Sa, 2 } delay 10 ms;"
       "  AssignFrameIdRange { Sa, 9, 0x80, 0xc1, 0x42, 0x03 } delay 10 ms;"
       "  FreeFormat { 0x3c, 0xb2, 0, 0, 0xff, 0x7f, 0xff, 0xfe } delay 10 ms;"
       "  AssignFrameId { Sb, F1 } delay 10 ms;"
       "  UnassignFrameId { Sb, F2 } delay 10 ms;"
       "  PowerPulse { TRANS_DEFAULT, WAIT_ON } delay 10 ms;"
       "  PowerPulse { 2.5 ms, NO_WAIT } delay 7 ms;"
       "} }");
  CLINTransportSequence* sequence = Compile("Cfg");
  ASSERT_NE(sequence, nullptr) << ::testing::PrintToString(root_.Take());
  // Builds a master request as it is sent: sync 0x55, PID 0x3C, the eight given bytes and a
  // checksum byte left at 0.
  auto request = [](std::initializer_list<uint8_t> d) {
    std::vector<uint8_t> bytes;
    bytes.reserve(d.size() + 3);
    bytes.push_back(0x55);
    bytes.push_back(0x3C);
    bytes.insert(bytes.end(), d);
    bytes.push_back(0x00);
    return bytes;
  };
  // AssignNAD {Sa} addresses the initial NAD 0x01, sends supplier 0x1234 and function 0x5678 low
  // byte first, then the new NAD 0x21. The explicit form takes NAD, new NAD, supplier and
  // function. SaveConfiguration sends length 1 and fills with 0xFF. AssignFrameId {Sb, F1} sends
  // Sb's supplier 0xabcd and F1's message ID 0x4321, low byte first, then F1's PID.
  const std::vector<std::vector<uint8_t>> expected = {
      request({0x01, 0x06, 0xB0, 0x34, 0x12, 0x78, 0x56, 0x21}),
      request({0x7F, 0x06, 0xB0, 0x34, 0x12, 0xBC, 0x9A, 0x22}),
      request({0x7F, 0x06, 0xB3, 0x01, 0x03, 0xFE, 0x01, 0x23}),
      request({0x22, 0x06, 0xB4, 0x01, 0x02, 0x03, 0x04, 0x05}),
      request({0x21, 0x01, 0xB6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
      // start index 2: configurable frames 2 to 5, counted from 0
      request({0x21, 0x06, 0xB7, 0x02, LINFrameIdToPID(3), LINFrameIdToPID(4), LINFrameIdToPID(5),
               LINFrameIdToPID(6)}),
      // four listed PIDs: the configurable frames are not consulted
      request({0x21, 0x06, 0xB7, 0x09, 0x80, 0xC1, 0x42, 0x03}),
      request({0x3C, 0xB2, 0x00, 0x00, 0xFF, 0x7F, 0xFF, 0xFE}),
      request({0x22, 0x06, 0xB1, 0xCD, 0xAB, 0x21, 0x43, LINFrameIdToPID(1)}),
      request({0x22, 0x06, 0xB1, 0xCD, 0xAB, 0x10, 0x00, 0x40}),
      {},
      {},
  };
  // Each of the two PowerPulse commands adds a DATA step with nothing to transmit, which gives the
  // two empty vectors at the end.
  EXPECT_EQ(TxBuffers(sequence), expected);
  const std::string dump = ldf_test::DumpSteps(sequence);
  // TRANS_DEFAULT stays a name in the dump, while 2.5 ms becomes 2500.
  EXPECT_NE(dump.find("POWER_PULSE (duration=TRANS_DEFAULT, wait_mode="), std::string::npos) << dump;
  EXPECT_NE(dump.find("POWER_PULSE (duration=2500, wait_mode="), std::string::npos) << dump;
  EXPECT_EQ(Labels(sequence).back(), "Cmd_12_PowerPulse@" + std::to_string(sequence->GetStepCount() - 3));

  // Two listed PIDs, then the configurable frames after index 2 + 2.
  CLDFSlaveNode* sa = dynamic_cast<CLDFSlaveNode*>(model_->FindNode("Sa"));
  // This table is built in code: start index 2 and only two PIDs, 0x80 and 0xC1. The last two
  // slots take the PIDs of the configurable frames at indices 4 and 5, which are F5 and F6 with
  // IDs 5 and 6.
  auto* range = new CLDFScheduleTable("Range");
  range->AddCommand(new CLDFScheduleTableSpecialCommand_AssignFrameIdRange(10, sa, 2, {0x80, 0xC1}));
  ASSERT_TRUE(model_->AddScheduleTable(range));
  CLINTransportSequence* two = Compile("Range");
  ASSERT_NE(two, nullptr) << ::testing::PrintToString(root_.Take());
  EXPECT_EQ(TxBuffers(two), (std::vector<std::vector<uint8_t>>{request(
                                {0x21, 0x06, 0xB7, 0x02, 0x80, 0xC1, LINFrameIdToPID(5), LINFrameIdToPID(6)})}));
}

}  // namespace

namespace {

// One LDF holds a table for each fault. Each table opens with a valid Fa command, so the faulty
// command never comes first, and whatever was made for Fa must be gone after the refusal. S3 runs
// LIN 1.3 without a product ID, S4 has no attributes, and Sd is subscribed by S1 at 2.1 and S3 at
// 1.3. Tok has no fault and serves the cases that change the model itself.
constexpr const char* kFaultBase =
    "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1, S2, S3, S4; }"
    "Signals { Sa: 8, 0, Mx, S1; Sb: 8, 0, S1, Mx; Ar: 16, {1, 2}, Mx, S1; Sd: 8, 0, Mx, S1, S3; }"
    "Frames { Fa: 0x10, Mx, 1 { Sa, 0; } Fb: 0x11, S1, 1 { Sb, 0; } Far: 0x12, Mx, 2 { Ar, 0; }"
    "  Fmix: 0x13, S1, 1 { Sa, 0; } Fd: 0x14, Mx, 1 { Sd, 0; } }"
    "Sporadic_frames { SpS: Fb; SpMix: Fa, Fb; Sp: Fa; }"
    "Event_triggered_frames { Ev: Tev, 0x3a, Fb; }"
    "Node_attributes {"
    "  S1 { LIN_protocol = \"2.1\"; configured_NAD = 1; product_id = 0x1e, 1; configurable_frames { Fa; } }"
    "  S2 { LIN_protocol = \"2.0\"; configured_NAD = 2; product_id = 0x1e, 1; configurable_frames { Fa = 0x10; } }"
    "  S3 { LIN_protocol = \"1.3\"; configured_NAD = 3; }"
    "}"
    "Schedule_tables {"
    "  Tev { Fa delay 1 ms; Ev delay 10 ms; }"
    "  Tar { Fa delay 1 ms; Far delay 10 ms; }"
    "  Tmix { Fa delay 1 ms; Fmix delay 10 ms; }"
    "  TspS { Fa delay 1 ms; SpS delay 10 ms; }"
    "  TspMix { Fa delay 1 ms; SpMix delay 10 ms; }"
    "  Tnad { Fa delay 1 ms; AssignNAD { S3 } delay 10 ms; }"
    "  Trange20 { Fa delay 1 ms; AssignFrameIdRange { S2, 0 } delay 10 ms; }"
    "  Trange { Fa delay 1 ms; AssignFrameIdRange { S1, 0 } delay 10 ms; }"
    "  Tid21 { Fa delay 1 ms; AssignFrameId { S1, Fa } delay 10 ms; }"
    "  Tidmiss { Fa delay 1 ms; AssignFrameId { S2, Fb } delay 10 ms; }"
    "  Tidspor { Fa delay 1 ms; AssignFrameId { S2, SpS } delay 10 ms; }"
    "  Tunmiss { Fa delay 1 ms; UnassignFrameId { S2, Fb } delay 10 ms; }"
    "  Tdump { Fa delay 1 ms; DataDump { S4, 1, 2, 3, 4, 5 } delay 10 ms; }"
    "  Tdiverge { Fa delay 1 ms; Fd delay 10 ms; }"
    "  Tdelay { Fa delay 1 ms; Fb delay -1 ms; }"
    "  Tpulse { Fa delay 1 ms; PowerPulse { -2 ms, NO_WAIT } delay 10 ms; }"
    "  Tok { Fa delay 1 ms; Fb delay 1 ms; }"
    "}";

// One refusal: a name for the trace, the table to compile, an optional change to the loaded model
// for faults the LDF text cannot express, and the expected report texts in order.
struct FaultCase {
  const char* name;
  const char* table;
  std::function<void(CLINDescriptionFile&)> tweak;
  std::vector<std::string> reports;
};

// Built like the text tables: a 1 ms Fa command first, then the given commands. The result of
// AddScheduleTable is not checked.
CLDFScheduleTable* AddTable(CLINDescriptionFile& ldf, const std::string& name,
                            std::initializer_list<CLDFScheduleTableCommand*> commands) {
  auto* table = new CLDFScheduleTable(name);
  table->AddCommand(new CLDFScheduleTableFrameCommand(1, ldf.FindFrame("Fa")));
  for (CLDFScheduleTableCommand* command : commands) table->AddCommand(command);
  ldf.AddScheduleTable(table);
  return table;
}

// Adds a master-published unconditional frame with no signals to the model.
CLDFUnconditionalFrame* AddFrame(CLINDescriptionFile& ldf, const std::string& name, uint8_t id, uint16_t length) {
  auto* frame = new CLDFUnconditionalFrame(name, id, ldf.GetMasterNode(), length);
  ldf.AddFrame(frame);
  return frame;
}

TEST_F(CompilerTest, EveryRefusalLeavesNothingBehind) {
  // The last two cases set the speed to 0 kbps and to 5000000 kbps. 5000000 kbps is 5000000000
  // bps, more than the 4294967295 an unsigned 32-bit value holds.
  const FaultCase cases[] = {
      {"event-triggered frame", "Tev", nullptr, {"Event triggered frames in schedule table not supported, yet."}},
      {"array signal", "Tar", nullptr, {"Byte array signals not supported, yet. (Offending signal 'Ar')"}},
      {"signal of another publisher", "Tmix", nullptr,
       {"Signal 'Sa' in frame 'Fmix' has a different publisher than the frame it is part of ('Mx'!='S1')."}},
      {"sporadic frame of a slave", "TspS", nullptr,
       {"Sporadic frames are required to be published by master node 'Mx'. Sporadic frame 'SpS' has a different "
        "common publisher 'S1'."}},
      {"sporadic frames of two publishers", "TspMix", nullptr,
       {"All unconditional frames of sporadic frame 'SpMix' need to have the same publisher node (Offending frame "
        "'Fb')."}},
      {"sporadic frame with override", "Tspo",
       [](CLINDescriptionFile& ldf) {
         // A sporadic frame command that carries a signal override is refused, even though Sp
         // itself is valid.
         auto* command = new CLDFScheduleTableFrameCommand(10, ldf.FindFrame("Sp"));
         command->SetSignalInitializer(ldf.FindSignal("Sa"), new CLDFScalarSignalInitializer(1));
         AddTable(ldf, "Tspo", {command});
       },
       {"Signal initializer overrides for sporadic frame commands ('Sp') not supported."}},
      {"AssignNAD on LIN 1.x", "Tnad", nullptr,
       {"AssignNAD command requires node attributes of node 'S3' to be in LIN 2.x format."}},
      {"AssignFrameIdRange on LIN 2.0", "Trange20", nullptr,
       {"AssignFrameIdRange command requires node attributes of node 'S2' to be in LIN 2.1+ format."}},
      {"too few configurable frames", "Trange", nullptr,
       {"Insufficient configurable frames specified in node attributes for node 'S1' to start frame ID assignment "
        "at index 0."}},
      {"AssignFrameId on LIN 2.1", "Tid21", nullptr,
       {"AssignFrameId command requires node attributes of node 'S1' to be in LIN 2.0 format."}},
      {"AssignFrameId of an unlisted frame", "Tidmiss", nullptr,
       {"Frame 'Fb' not found in the set of configurable frames in node attributes for node 'S2'."}},
      {"AssignFrameId of a sporadic frame", "Tidspor", nullptr,
       {"Frame 'SpS' referenced in AssignFrameId command for node 'S2' needs to have a unique ID."}},
      {"UnassignFrameId of an unlisted frame", "Tunmiss", nullptr,
       {"Frame 'Fb' not found in the set of configurable frames in node attributes for node 'S2'."}},
      {"node without attributes", "Tdump", nullptr, {"Can't determine node attributes for node 'S4'."}},
      {"special command without node", "Tnonode",
       [](CLINDescriptionFile& ldf) {
         // This special command has a null node.
         AddTable(ldf, "Tnonode", {new CLDFScheduleTableSpecialCommand_SaveConfiguration(10, nullptr)});
       },
       {"Can't determine referenced node in special command 'SaveConfiguration'."}},
      {"diverging protocol versions", "Tdiverge", nullptr,
       {"Nodes subscribed to signals of frame 'Fd' have diverging protocol versions, which prevent estimation of a "
        "common CRC type.",
        "Can't determine appropriate CRC for frame 'Fd'."}},
      {"unknown node protocol version", "Tok",
       [](CLINDescriptionFile& ldf) {
         // The unknown version is reported first, then the checksum failure for Fa, the first
         // command of Tok.
         static_cast<CLDFSlaveNode*>(ldf.FindNode("S1"))->GetNodeAttributes()->SetLINProtocol(CLDFVersion("abc"));
       },
       {"Node 'S1' has an unknown protocol version string 'abc'.", "Can't determine appropriate CRC for frame 'Fa'."}},
      {"negative delay", "Tdelay", nullptr, {"Invalid delay of -1 ms in schedule table command 'Fb'."}},
      {"not-a-number delay", "Tnan",
       [](CLINDescriptionFile& ldf) {
         // NaN fails the delay check and is printed as 'nan'.
         AddTable(ldf, "Tnan",
                  {new CLDFScheduleTableFrameCommand(std::numeric_limits<double>::quiet_NaN(), ldf.FindFrame("Fb"))});
       },
       {"Invalid delay of nan ms in schedule table command 'Fb'."}},
      {"negative power pulse", "Tpulse", nullptr,
       {"Invalid power pulse duration of -2 ms in schedule table command 'PowerPulse'."}},
      {"unknown power pulse wait type", "Twait",
       [](CLINDescriptionFile& ldf) {
         // By this case's report, the last argument 3 is a wait type the compiler does not know.
         AddTable(ldf, "Twait", {new CLDFScheduleTableSpecialCommand_PowerPulse(10, 0, 1.0, 3)});
       },
       {"Unknown power pulse type in LDF. Can't translate to transport sequence step."}},
      {"unknown power pulse duration kind", "Tkind",
       [](CLINDescriptionFile& ldf) {
         // By this case's report, the second argument 2 is a duration kind the compiler does not
         // know.
         AddTable(ldf, "Tkind", {new CLDFScheduleTableSpecialCommand_PowerPulse(10, 2, 1.0, 0)});
       },
       {"Unknown power pulse duration type in LDF. Can't translate to transport sequence step."}},
      {"frame ID above 0x3F", "Thigh",
       [](CLINDescriptionFile& ldf) {
         // Frame IDs above 0x3F are refused, and the report prints the ID in lowercase hex.
         AddTable(ldf, "Thigh", {new CLDFScheduleTableFrameCommand(10, AddFrame(ldf, "Hi", 0x7C, 1))});
       },
       {"Frame 'Hi' has an invalid frame ID 0x7c."}},
      {"frame of 9 bytes", "Tlong",
       [](CLINDescriptionFile& ldf) {
         // A LIN frame carries 1 to 8 data bytes, so 9 is refused here, and 0 is refused in the
         // next case.
         AddTable(ldf, "Tlong", {new CLDFScheduleTableFrameCommand(10, AddFrame(ldf, "Long", 0x15, 9))});
       },
       {"Frame 'Long' has an invalid length of 9 bytes."}},
      {"frame of 0 bytes", "Tnull",
       [](CLINDescriptionFile& ldf) {
         AddTable(ldf, "Tnull", {new CLDFScheduleTableFrameCommand(10, AddFrame(ldf, "Zero", 0x16, 0))});
       },
       {"Frame 'Zero' has an invalid length of 0 bytes."}},
      {"AssignFrameId of an ID above 0x3F", "Tidhigh",
       [](CLINDescriptionFile& ldf) {
         // Hi is registered with S2 under message ID 0x20, so the AssignFrameId checks get past
         // the configurable-frame lookup and reach Hi's ID of 0x50.
         auto* node = static_cast<CLDFSlaveNode*>(ldf.FindNode("S2"));
         CLDFUnconditionalFrame* frame = AddFrame(ldf, "Hi", 0x50, 1);
         static_cast<CLDFNodeAttributesLIN20*>(node->GetNodeAttributes())->AddConfigurableFrame(frame, 0x20);
         AddTable(ldf, "Tidhigh", {new CLDFScheduleTableSpecialCommand_AssignFrameId(10, node, frame)});
       },
       {"Frame 'Hi' has an invalid frame ID 0x50."}},
      {"AssignFrameId of ID 0xFF", "Tidff",
       [](CLINDescriptionFile& ldf) {
         // With ID 0xFF the command gets a different report than with 0x50: no valid ID can be
         // found at all.
         auto* node = static_cast<CLDFSlaveNode*>(ldf.FindNode("S2"));
         CLDFUnconditionalFrame* frame = AddFrame(ldf, "Nf", 0xFF, 1);
         static_cast<CLDFNodeAttributesLIN20*>(node->GetNodeAttributes())->AddConfigurableFrame(frame, 0x20);
         AddTable(ldf, "Tidff", {new CLDFScheduleTableSpecialCommand_AssignFrameId(10, node, frame)});
       },
       {"Can't determin a valid ID for frame 'Nf' referenced in AssignFrameId command for node 'S2'."}},
      {"AssignFrameIdRange over ID 0xFF", "Trangeff",
       [](CLINDescriptionFile& ldf) {
         // Nf, with ID 0xFF, is added to S1's configurable frames after Fa. The range starts at
         // index 0 with one PID given.
         auto* node = static_cast<CLDFSlaveNode*>(ldf.FindNode("S1"));
         static_cast<CLDFNodeAttributesLIN21*>(node->GetNodeAttributes())
             ->AddConfigurableFrame(AddFrame(ldf, "Nf", 0xFF, 1));
         AddTable(ldf, "Trangeff", {new CLDFScheduleTableSpecialCommand_AssignFrameIdRange(10, node, 0, {1})});
       },
       {"Can't determin a valid ID for frame 'Nf' referenced in AssignFrameIdRange command for node 'S1'."}},
      {"AssignFrameIdRange over an ID above 0x3F", "Trangehigh",
       [](CLINDescriptionFile& ldf) {
         // 0x40 is the first ID past 0x3F.
         auto* node = static_cast<CLDFSlaveNode*>(ldf.FindNode("S1"));
         static_cast<CLDFNodeAttributesLIN21*>(node->GetNodeAttributes())
             ->AddConfigurableFrame(AddFrame(ldf, "Hi", 0x40, 1));
         AddTable(ldf, "Trangehigh", {new CLDFScheduleTableSpecialCommand_AssignFrameIdRange(10, node, 0, {1})});
       },
       {"Frame 'Hi' has an invalid frame ID 0x40."}},
      {"frame command without frame", "Tnoframe",
       [](CLINDescriptionFile& ldf) { AddTable(ldf, "Tnoframe", {new CLDFScheduleTableFrameCommand(10, nullptr)}); },
       {"No frame associated with frame command."}},
      {"frame without publisher", "Tnopub",
       [](CLINDescriptionFile& ldf) {
         // This frame has a null publisher.
         auto* frame = new CLDFUnconditionalFrame("Np", 0x20, nullptr, 1);
         ldf.AddFrame(frame);
         AddTable(ldf, "Tnopub", {new CLDFScheduleTableFrameCommand(10, frame)});
       },
       {"Frame 'Np' has no publisher."}},
      {"signal without publisher", "Tsignopub",
       [](CLINDescriptionFile& ldf) {
         // A signal with a null publisher, placed in a master frame that is otherwise valid.
         auto* signal = new CLDFStandardScalarSignal("Ns", 8, 0, nullptr, nullptr);
         ldf.AddSignal(signal);
         CLDFUnconditionalFrame* frame = AddFrame(ldf, "Fn", 0x20, 1);
         frame->AddSignal(signal, 0);
         AddTable(ldf, "Tsignopub", {new CLDFScheduleTableFrameCommand(10, frame)});
       },
       {"Signal 'Ns' in frame 'Fn' has no publisher."}},
      {"signal of 0 bits", "Tzero",
       [](CLINDescriptionFile& ldf) {
         // Same layout as the previous case, but the master is the publisher and the signal is 0
         // bits wide.
         auto* signal = new CLDFStandardScalarSignal("Zs", 0, 0, ldf.GetMasterNode(), nullptr);
         ldf.AddSignal(signal);
         CLDFUnconditionalFrame* frame = AddFrame(ldf, "Fz", 0x20, 1);
         frame->AddSignal(signal, 0);
         AddTable(ldf, "Tzero", {new CLDFScheduleTableFrameCommand(10, frame)});
       },
       {"Signal 'Zs' in frame 'Fz' has a size of 0 bits."}},
      {"diagnostic frame of neither kind", "Tdiagx",
       [](CLINDescriptionFile& ldf) {
         // A diagnostic frame with ID 0x3C and no signals.
         auto* frame = new CLDFDiagnosticFrame("DiagX", 0x3C);
         ldf.AddFrame(frame);
         AddTable(ldf, "Tdiagx", {new CLDFScheduleTableFrameCommand(10, frame)});
       },
       {"Diagnostic frame 'DiagX' is neither a request nor a response. Can't determine publisher/subscriber "
        "relations."}},
      {"diagnostic signal of neither kind", "Tdsig",
       [](CLINDescriptionFile& ldf) {
         auto* signal = new CLDFDiagnosticSignal("Other", 8, 0, nullptr);
         ldf.AddSignal(signal);
         auto* frame = new CLDFDiagnosticFrame("MasterReqX", 0x3C);
         frame->AddSignal(signal, 0);
         ldf.AddFrame(frame);
         AddTable(ldf, "Tdsig", {new CLDFScheduleTableFrameCommand(10, frame)});
       },
       {"Diagnostic signal 'Other' in frame 'MasterReqX' is neither request nor response."}},
      {"response signal in a request frame", "Tdmix",
       [](CLINDescriptionFile& ldf) {
         auto* signal = new CLDFDiagnosticSignal("SlaveRespX", 8, 0, nullptr);
         ldf.AddSignal(signal);
         auto* frame = new CLDFDiagnosticFrame("MasterReqY", 0x3C);
         frame->AddSignal(signal, 0);
         ldf.AddFrame(frame);
         AddTable(ldf, "Tdmix", {new CLDFScheduleTableFrameCommand(10, frame)});
       },
       {"Diagnostic signal 'SlaveRespX' in frame 'MasterReqY' has a different request/response type than the "
        "entire frame."}},
      {"sporadic frame without frames", "Tspempty",
       [](CLINDescriptionFile& ldf) {
         // A sporadic frame whose frame list is empty.
         auto* frame = new CLDFSporadicFrame("SpE");
         ldf.AddFrame(frame);
         AddTable(ldf, "Tspempty", {new CLDFScheduleTableFrameCommand(10, frame)});
       },
       {"Sporadic frame 'SpE' needs to be associated with at least one uncoditional frame."}},
      {"LIN speed 0", "Tok", [](CLINDescriptionFile& ldf) { ldf.SetLINSpeed(0); },
       {"Invalid LIN speed of 0 kbps in LDF."}},
      {"LIN speed beyond 32 bits", "Tok", [](CLINDescriptionFile& ldf) { ldf.SetLINSpeed(5000000); },
       {"Invalid LIN speed of 5000000 kbps in LDF."}},
  };
  // Each case starts from a freshly loaded model, so the changes made by earlier cases do not
  // carry over.
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Load(std::string(kHeader21) + kFaultBase);
    if (c.tweak) c.tweak(*model_);
    // Drops the load's reports, so only the compile's reports are compared.
    root_.Take();
    ASSERT_NE(model_->FindScheduleTable(c.table), nullptr);
    map_.clear();
    list_.clear();
    CLINTransportSequence* sequence =
        master_.CreateTransportSequence(&transport_, model_->FindScheduleTable(c.table), &map_, &list_, 0x7F);
    EXPECT_EQ(sequence, nullptr);
    // Whatever the compile built before refusing, no sequence may stay live and both containers
    // must be empty.
    EXPECT_EQ(transport_.live(), 0);
    EXPECT_TRUE(map_.empty());
    EXPECT_TRUE(list_.empty());
    std::vector<ldf_test::Report> expected;
    for (const std::string& text : c.reports) expected.push_back({"LM", 1, text});
    EXPECT_EQ(root_.Take(), expected);
  }
}

TEST_F(CompilerTest, RefusalsBeforeAnySequence) {
  // These refusals happen before any sequence can exist: a null transport, a null table, a table
  // outside any LDF, and an LDF without a master node.
  Load(std::string(kHeader21) + kFaultBase);
  CLDFScheduleTable* table = model_->FindScheduleTable("Tok");
  // The null entry shows that map_ is emptied even when the transport is null.
  map_[nullptr] = nullptr;
  EXPECT_EQ(master_.CreateTransportSequence(nullptr, table, &map_), nullptr);
  EXPECT_TRUE(map_.empty());
  EXPECT_EQ(master_.CreateTransportSequence(&transport_, nullptr, &map_), nullptr);
  CLDFScheduleTable loose("Loose");
  EXPECT_EQ(master_.CreateTransportSequence(&transport_, &loose, &map_), nullptr);
  CLINDescriptionFile no_master;
  auto* orphan = new CLDFScheduleTable("Orphan");
  ASSERT_TRUE(no_master.AddScheduleTable(orphan));
  // A null map pointer is accepted here; the refusal comes from the missing master node.
  EXPECT_EQ(master_.CreateTransportSequence(&transport_, orphan, nullptr), nullptr);
  EXPECT_EQ(transport_.live(), 0);
  EXPECT_EQ(root_.Take(), (std::vector<ldf_test::Report>{
                              {"LM", 1, "Valid transport and schedule table parameter required."},
                              {"LM", 1, "Valid transport and schedule table parameter required."},
                              {"LM", 1, "Schedule table has to be part of a LDF."},
                              {"LM", 1, "No master node specified in LDF."}}));
  // The same table compiles once the faults are gone; the speed is rounded half away from zero.
  model_->SetLINSpeed(10.4165);
  // 10.4165 kbps is 10416.5 bps, which becomes 10417.
  CLINTransportSequence* sequence = Compile("Tok");
  ASSERT_NE(sequence, nullptr);
  // The 31 characters cover the baud line, its blank line and the first character of the next step
  // line, which is a space.
  EXPECT_EQ(ldf_test::DumpSteps(sequence).substr(0, 31), "    0: BAUD (baud=10417 bps)\n\n ");
}

TEST_F(CompilerTest, ChecksumTypeFollowsTheSubscribersVersions) {
  // In these cases the subscribers' versions decide the checksum. A subscriber with attributes
  // uses their LIN_protocol; one without attributes, or no subscriber at all, follows the file's
  // protocol version. 1.x gives classic, 2.x gives enhanced, and a mix is refused.
  struct Case {
    const char* ldf_version;
    const char* attributes;  // Node_attributes body
    const char* subscribers; // of the frame's one signal
    bool ok;
    LINCRCType crc;
  };
  // In the fifth row, LDF 1.3 with S2, which has no attributes, gives classic. The sixth row adds
  // S1 at 2.1, and that mix fails with one report.
  const Case cases[] = {
      {"1.3", "S1 { LIN_protocol = \"2.1\"; configured_NAD = 1; product_id = 1, 1; }", "S1", true, LIN_CRC_EXT},
      {"2.1", "S1 { LIN_protocol = \"1.3\"; configured_NAD = 1; }", "S1", true, LIN_CRC_CLASSIC},
      {"1.3", "S1 { LIN_protocol = \"2.1\"; configured_NAD = 1; product_id = 1, 1; }", "", true, LIN_CRC_CLASSIC},
      {"2.0", "S1 { LIN_protocol = \"1.3\"; configured_NAD = 1; }", "", true, LIN_CRC_EXT},
      {"1.3", "S1 { LIN_protocol = \"2.1\"; configured_NAD = 1; product_id = 1, 1; }", "S2", true, LIN_CRC_CLASSIC},
      {"1.3", "S1 { LIN_protocol = \"2.1\"; configured_NAD = 1; product_id = 1, 1; }", "S1, S2", false, LIN_CRC_NONE},
      {"2.2", "S1 { LIN_protocol = \"2.0\"; configured_NAD = 1; product_id = 1, 1; }", "S2, S1", true, LIN_CRC_EXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ldf_version) + " / " + c.subscribers);
    // Builds 'Sa: 8, 0, Mx, <subscribers>;' and leaves out the comma when there are no
    // subscribers.
    std::string text = std::string("LIN_description_file; LIN_protocol_version = \"") + c.ldf_version +
                       "\"; LIN_language_version = \"2.1\"; LIN_speed = 19.2 kbps;"
                       "Nodes { Master: Mx, 5 ms, 0 ms; Slaves: S1, S2; }"
                       "Signals { Sa: 8, 0, Mx" +
                       (std::string(c.subscribers).empty() ? "" : std::string(", ") + c.subscribers) +
                       "; } Frames { Fa: 0x10, Mx, 1 { Sa, 0; } } Node_attributes { " + c.attributes + " }";
    Load(text);
    root_.Take();
    // Failing cases are expected to leave this at LIN_CRC_NONE.
    LINCRCType crc = LIN_CRC_NONE;
    EXPECT_EQ(master_.EstimateCRCType(static_cast<CLDFUnconditionalFrame*>(model_->FindFrame("Fa")), &crc), c.ok);
    EXPECT_EQ(crc, c.crc);
    // A successful estimate reports nothing, and a failed one reports once.
    EXPECT_EQ(root_.Take().size(), c.ok ? 0u : 1u);
  }
  // A frame that belongs to no LDF and a null frame are both refused, each with its own report.
  CLDFUnconditionalFrame loose("Loose", 1, nullptr, 1);
  LINCRCType crc = LIN_CRC_NONE;
  EXPECT_FALSE(master_.EstimateCRCType(&loose, &crc));
  EXPECT_FALSE(master_.EstimateCRCType(nullptr, &crc));
  EXPECT_EQ(root_.Take(), (std::vector<ldf_test::Report>{
                              {"LM", 1, "Frame 'Loose' needs to be member of a LDF to be usable for CRC estimation."},
                              {"LM", 1, "NULL arguments passed to CRC type computation method."}}));
}

}  // namespace
