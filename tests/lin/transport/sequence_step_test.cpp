/*
 * Tests for the LIN transport step module: protected-identifier parity, classic and enhanced
 * checksums, operator operand counts, the buffer layout of data and LIN message steps, the chained
 * step builders of CLINTransportSequence, labels and variable changes. Each test builds its
 * objects directly and checks results by value. ReferencePID is a separate bitwise computation
 * used to check all 64 frame ids. Frames here are laid out as sync byte 0x55, protected
 * identifier, data bytes, then a checksum place.
 */
#include "lin/transport/sequence_step.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lin/transport/sequence.h"

namespace {

// ---- Protected identifier -----------------------------------------------------------------------

uint8_t ReferencePID(uint32_t id) {
  // bit(n) reads bit n of the id; only bits 0 to 5 are ever read, so higher bits cannot reach the
  // parity.
  const auto bit = [id](int n) { return (id >> n) & 1u; };
  // p0 is even parity over bits 0, 1, 2 and 4, and p1 is inverted parity over bits 1, 3, 4 and 5.
  // For 0x3D (bits 0, 2, 3, 4 and 5 set), p0 = 1^0^1^1 = 1 and p1 = 1^0^1^1^1 = 0, giving 0x3D |
  // 0x40 = 0x7D, as in the table below.
  const uint32_t p0 = bit(0) ^ bit(1) ^ bit(2) ^ bit(4);
  const uint32_t p1 = 1u ^ bit(1) ^ bit(3) ^ bit(4) ^ bit(5);
  return static_cast<uint8_t>((id & 0x3F) | (p0 << 6) | (p1 << 7));
}

// Both entry points must give the same PID. Id 0x00 maps to 0x80 because p1 inverts the parity of
// all-zero bits.
TEST(ProtectedIdentifierTest, KnownLINValues) {
  const struct {
    uint32_t id;
    uint8_t pid;
  } cases[] = {{0x00, 0x80}, {0x01, 0xC1}, {0x02, 0x42}, {0x10, 0x50}, {0x20, 0x20},
               {0x3C, 0x3C}, {0x3D, 0x7D}, {0x3E, 0xFE}, {0x3F, 0xBF}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetProtectedIdentifier(c.id), c.pid) << "id " << c.id;
    EXPECT_EQ(LINFrameIdToPID(c.id), c.pid) << "id " << c.id;
  }
}

TEST(ProtectedIdentifierTest, EveryIdHasItsParityBitsAndOnlyTheLowSixBitsCount) {
  for (uint32_t id = 0; id < 64; ++id) {
    EXPECT_EQ(GetProtectedIdentifier(id), ReferencePID(id)) << id;
    // Bits above bit 5 must be masked off, whether one extra bit (0x40) or every upper bit is set.
    EXPECT_EQ(GetProtectedIdentifier(id | 0x40), GetProtectedIdentifier(id));
    EXPECT_EQ(GetProtectedIdentifier(id | 0xFFFFFFC0u), GetProtectedIdentifier(id));
  }
  // 0x7C masks to 0x3C, whose two parity bits are both zero, so the PID equals the id.
  EXPECT_EQ(GetProtectedIdentifier(0x7C), 0x3C);
}

// ---- Checksums ---------------------------------------------------------------------------------

TEST(ChecksumTest, ClassicAndEnhancedKnownValues) {
  // Classic sums only the data bytes: 0x01 + 0x02 = 3, and ~3 = 0xFC. Enhanced also adds the PID:
  // 0x3C + 1 + 2 = 0x3F, and ~0x3F = 0xC0. The trailing checksum place is not summed.
  const uint8_t frame[] = {0x55, 0x3C, 0x01, 0x02, 0x00};
  uint8_t checksum = 0;
  ASSERT_TRUE(ComputeLINChecksum(frame, 5, LIN_CRC_CLASSIC, &checksum));
  EXPECT_EQ(checksum, 0xFC);
  ASSERT_TRUE(ComputeLINChecksum(frame, 5, LIN_CRC_EXT, &checksum));
  EXPECT_EQ(checksum, 0xC0);

  // A sum that passes 255 wraps: 0xFF + 0x02 = 0x101 -> 0x02.
  const uint8_t wrap[] = {0x55, 0x80, 0xFF, 0x02, 0x00};
  // The PID 0x80 is outside the classic sum, so only 0xFF and 0x02 count, and ~0x02 = 0xFD.
  ASSERT_TRUE(ComputeLINChecksum(wrap, 5, LIN_CRC_CLASSIC, &checksum));
  EXPECT_EQ(checksum, 0xFD);

  // Diagnostic master request, classic checksum over 8 data bytes.
  const uint8_t diag[] = {0x55, 0x3C, 0x7F, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0x00};
  // 11 bytes = sync + PID + 8 data bytes + checksum place.
  ASSERT_TRUE(ComputeLINChecksum(diag, 11, LIN_CRC_CLASSIC, &checksum));
  // The reference folds each carry back in by subtracting 255 whenever the running sum passes 255.
  uint32_t sum = 0;
  for (int i = 2; i < 10; ++i) {
    sum += diag[i];
    if (sum > 255) sum -= 255;
  }
  EXPECT_EQ(checksum, static_cast<uint8_t>(~sum));
}

TEST(ChecksumTest, GenerationNeedsRoomAndCheckCoversTheFill) {
  // Three bytes hold only sync, PID and checksum place, with no room for a data byte.
  uint8_t short_frame[] = {0x55, 0x7D, 0x00};
  EXPECT_FALSE(GenerateLINChecksum(short_frame, 3, LIN_CRC_CLASSIC)) << "classic needs 4 bytes";
  // Enhanced over three bytes sums only the PID 0x7D and writes its inverse into byte 2.
  EXPECT_TRUE(GenerateLINChecksum(short_frame, 3, LIN_CRC_EXT));
  EXPECT_EQ(short_frame[2], static_cast<uint8_t>(~0x7D));
  // With no checksum type, generation succeeds without writing. An unknown type value such as 3 is
  // rejected.
  EXPECT_TRUE(GenerateLINChecksum(short_frame, 3, LIN_CRC_NONE));
  EXPECT_FALSE(GenerateLINChecksum(short_frame, 3, static_cast<LINCRCType>(3)));
  EXPECT_EQ(GetLINChecksumMinLength(LIN_CRC_CLASSIC), 4u);
  EXPECT_EQ(GetLINChecksumMinLength(LIN_CRC_EXT), 3u);

  // 0xEE sits outside the 5-byte length used for generation. Checking with length 6 makes it the
  // received checksum, so that check fails.
  uint8_t frame[] = {0x55, 0x3C, 0x01, 0x02, 0x00, 0xEE};
  ASSERT_TRUE(GenerateLINChecksum(frame, 5, LIN_CRC_EXT));
  EXPECT_EQ(frame[4], 0xC0);
  EXPECT_TRUE(CheckLINChecksum(frame, 5, LIN_CRC_EXT));
  // The same bytes fail a classic check, because classic would expect 0xFC rather than 0xC0.
  EXPECT_FALSE(CheckLINChecksum(frame, 5, LIN_CRC_CLASSIC));
  EXPECT_FALSE(CheckLINChecksum(frame, 6, LIN_CRC_EXT)) << "the checksum is the last received byte";
  EXPECT_FALSE(CheckLINChecksum(frame, 3, LIN_CRC_CLASSIC)) << "too short for classic";
  EXPECT_FALSE(CheckLINChecksum(frame, 2, LIN_CRC_EXT)) << "too short for enhanced";
  // With no checksum type the check passes even for a zero length.
  EXPECT_TRUE(CheckLINChecksum(frame, 0, LIN_CRC_NONE));
  EXPECT_FALSE(CheckLINChecksum(frame, 5, static_cast<LINCRCType>(7)));
}

TEST(OperatorTest, OperandCounts) {
  EXPECT_EQ(GetOperatorOperandCount(VOP_ASSIGN), 1);
  EXPECT_EQ(GetOperatorOperandCount(VOP_NOT), 1);
  // Codes 1 to 8 and 10 to 14 each take two operands.
  for (int32_t op : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}) EXPECT_EQ(GetOperatorOperandCount(op), 2) << op;
  // Codes outside the known set, above or below it, report 0 operands rather than failing.
  EXPECT_EQ(GetOperatorOperandCount(15), 0);
  EXPECT_EQ(GetOperatorOperandCount(-1), 0);
}

// ---- DATA and LINMsg steps -----------------------------------------------------------------------

TEST(DataStepTest, CopiesTxOrZeroesItAndResetsOnlyRuntimeFields) {
  const uint8_t tx[] = {1, 2, 3};
  // Arguments as the asserts below read them back: tx bytes, tx length 3, rx length 5, break
  // length 13, echo check, checksum to check, checksum to generate.
  CLINTransportSequenceStep_Data data(tx, 3, 5, 13, true, LIN_CRC_CLASSIC, LIN_CRC_EXT);
  EXPECT_EQ(data.GetType(), TSST_DATA);
  // A step not yet added to a sequence has index -1, no sequence and no runtime info.
  EXPECT_EQ(data.GetIndex(), -1);
  EXPECT_EQ(data.GetSequence(), nullptr);
  EXPECT_EQ(data.GetRuntimeInfo(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data.GetTxBuffer(), data.GetTxBuffer() + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(data.GetRxLength(), 5u);
  EXPECT_EQ(data.break_len, 13u);
  EXPECT_TRUE(data.check_echo);
  EXPECT_EQ(data.check_crc, LIN_CRC_CLASSIC);
  EXPECT_EQ(data.gen_crc, LIN_CRC_EXT);
  // The rx buffer is allocated at the rx length and zero-filled.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(data.GetRxBuffer()[i], 0);
  EXPECT_EQ(data.rx_fill, 0u);
  EXPECT_EQ(data.sync_time, 0u);
  EXPECT_EQ(data.sync_index, -1);

  // Every runtime field and one tx byte are changed, to show that ResetRuntime clears the runtime
  // fields and leaves tx alone.
  data.GetRxBuffer()[1] = 0xAA;
  data.rx_fill = 2;
  data.sync_time = 77;
  data.sync_index = 4;
  data.GetTxBuffer()[0] = 9;
  data.ResetRuntime();
  EXPECT_EQ(data.GetRxBuffer()[1], 0);
  EXPECT_EQ(data.rx_fill, 0u);
  EXPECT_EQ(data.sync_time, 0u);
  EXPECT_EQ(data.sync_index, -1);
  EXPECT_EQ(data.GetTxBuffer()[0], 9) << "tx is not run-time data";

  // A null tx with a nonzero length gives a zero-filled buffer of that length. An rx length of 0
  // gives a null rx buffer.
  CLINTransportSequenceStep_Data zeros(nullptr, 3, 0, 0, false, LIN_CRC_NONE, LIN_CRC_NONE);
  ASSERT_NE(zeros.GetTxBuffer(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(zeros.GetTxBuffer(), zeros.GetTxBuffer() + 3), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(zeros.GetRxBuffer(), nullptr);

  // A zero tx length gives a null tx buffer, even though the same null source with length 3 gave a
  // buffer.
  CLINTransportSequenceStep_Data empty(nullptr, 0, 0, 0, false, LIN_CRC_NONE, LIN_CRC_NONE);
  EXPECT_EQ(empty.GetTxBuffer(), nullptr);
  EXPECT_EQ(empty.GetTxLength(), 0u);
}

TEST(LINMsgTest, HeaderForEightResponseBytes) {
  // Id 0x3D, eight response bytes expected, classic checksum checked on reception.
  CLINTransportSequenceStep_LINMsg header(0x3D, 8, LIN_CRC_CLASSIC);
  EXPECT_EQ(header.GetType(), TSST_DATA);
  EXPECT_EQ(header.GetKind(), LMK_HEADER);
  // A header sends only the sync byte and the PID 0x7D.
  ASSERT_EQ(header.GetTxLength(), 2u);
  EXPECT_EQ(header.GetTxBuffer()[0], 0x55);
  EXPECT_EQ(header.GetTxBuffer()[1], 0x7D);
  // 11 = 2 echoed header bytes + 8 response bytes + 1 checksum byte.
  EXPECT_EQ(header.GetRxLength(), 11u);
  EXPECT_EQ(header.break_len, 16u);
  EXPECT_TRUE(header.check_echo);
  EXPECT_EQ(header.check_crc, LIN_CRC_CLASSIC);
  // A header sends no data, so it generates no checksum, although it checks one.
  EXPECT_EQ(header.gen_crc, LIN_CRC_NONE);
  EXPECT_EQ(header.GetRxDataLen(), 8u);
  // Response data starts right after the echoed sync and PID bytes.
  EXPECT_EQ(header.GetRxData(), header.GetRxBuffer() + 2);

  // A silent slave: only sync and PID echoed.
  header.rx_fill = 2;
  EXPECT_EQ(header.GetRxDataFill(), 0u);
  // GetRxData points into the buffer even when no data byte has arrived, so callers must use the
  // fill, not a null test.
  EXPECT_NE(header.GetRxData(), nullptr);
  // The fill values match rx_fill minus three (two header bytes and one checksum byte), floored at
  // zero: 2 and 3 give 0, 4 gives 1, 11 gives 8.
  header.rx_fill = 3;
  EXPECT_EQ(header.GetRxDataFill(), 0u);
  header.rx_fill = 4;
  EXPECT_EQ(header.GetRxDataFill(), 1u);
  header.rx_fill = 11;
  EXPECT_EQ(header.GetRxDataFill(), 8u);
}

TEST(LINMsgTest, MasterFrameLeavesTheChecksumPlaceZero) {
  const uint8_t data[8] = {0x7F, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF};
  // Id 0x3C has both parity bits zero, so its PID is also 0x3C.
  CLINTransportSequenceStep_LINMsg frame(0x3C, data, 8, LIN_CRC_EXT);
  EXPECT_EQ(frame.GetKind(), LMK_MASTER_FRAME);
  // 11 = sync + PID + 8 data bytes + checksum place. The rx length is also 11 because the whole
  // sent frame is echoed back.
  ASSERT_EQ(frame.GetTxLength(), 11u);
  EXPECT_EQ(frame.GetRxLength(), 11u);
  // The constructor leaves the checksum place zero, and gen_crc records the enhanced type for it.
  const std::vector<uint8_t> expected = {0x55, 0x3C, 0x7F, 0x06, 0xB2, 0x00, 0xFF, 0x7F, 0xFF, 0xFF, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(frame.GetTxBuffer(), frame.GetTxBuffer() + 11), expected);
  EXPECT_EQ(frame.check_crc, LIN_CRC_EXT);
  EXPECT_EQ(frame.gen_crc, LIN_CRC_EXT);
  EXPECT_EQ(frame.break_len, 16u);
  EXPECT_TRUE(frame.check_echo);
}

TEST(LINMsgTest, ShortReceiveBuffersGiveNoData) {
  // With no data, rx length 3 covers only sync, PID and checksum, so the data length is zero.
  CLINTransportSequenceStep_LINMsg frame(0x01, nullptr, 0, LIN_CRC_NONE);  // rx_len 3
  EXPECT_EQ(frame.GetRxDataLen(), 0u);
  EXPECT_NE(frame.GetRxData(), nullptr);
  EXPECT_EQ(frame.GetTxBuffer()[2], 0) << "checksum place of an empty master frame";
}

// ---- Every builder makes its step ---------------------------------------------------------------

TEST(StepBuilderTest, EveryBuilderStoresItsArguments) {
  CLINTransportSequence seq(5, false);
  CLINTransportSequenceLabel* a = seq.CreateLabel("a");
  CLINTransportSequenceLabel* b = seq.CreateLabel("b");
  CLINTransportSequenceVar* v = seq.CreateVariable(1, 0, 0, "v");
  CLINTransportSequenceVar* w = seq.CreateVariable(1, 0, 1, "w");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(w, nullptr);
  // Each Add call returns the sequence, so the calls chain and append 24 steps in call order.
  const uint8_t tx[] = {0x10, 0x20};
  seq.AddAbortPoint()
      ->AddSyncPoint()
      ->AddWatchdog(1234)
      ->AddStop()
      ->AddGoto(a)
      ->AddIfElseVarConst(v, VC_GREATER, -5, a, b)
      ->AddIfElseVarVar(v, VC_CHANGED, w, nullptr, b)
      ->AddOpVarConst(w, v, VOP_SUB, 7)
      ->AddOpConstVar(w, 9, VOP_SHL_ARITH, v)
      ->AddOpVarVar(w, v, VOP_SIGNEX, w)
      ->AddDataRead(w, a, 2, 8, 16)
      ->AddDataWrite(b, 3, v, 4, 12, true)
      ->AddData(tx, 2, 4, 13, true, LIN_CRC_CLASSIC, LIN_CRC_EXT)
      ->AddDelay(999)
      ->AddRefDelay(5000, a, true)
      ->AddPower(true)
      ->AddBaud(10417)
      ->AddSetDataStepDelay(2500, true)
      ->AddPowerPulse(kPowerPulseTransportDefault, PPWM_ON)
      ->AddSetDataStepFailTarget(DSFR_TX_FAIL | DSFR_CRC_FAIL, FTCM_SET, b)
      ->AddSetLoggingMode(LMF_BUS_ACTION, false)
      ->AddEmptyData()
      ->AddLINHeader(0x3D, 8, LIN_CRC_CLASSIC)
      ->AddLINFrame(0x3C, tx, 2, LIN_CRC_EXT);
  ASSERT_EQ(seq.GetStepCount(), 24);
  // The last three builders (empty data, LIN header, LIN frame) all produce the data step type; a
  // LINMsg kind tells header and frame apart.
  const TransportSequenceStepType types[] = {
      TSST_ABORT_POINT, TSST_SYNC_POINT, TSST_WATCHDOG_POINT, TSST_STOP, TSST_GOTO, TSST_IFELSE_VAR_CONST,
      TSST_IFELSE_VAR_VAR, TSST_OP_VAR_CONST, TSST_OP_CONST_VAR, TSST_OP_VAR_VAR, TSST_DATA_READ,
      TSST_DATA_WRITE, TSST_DATA, TSST_DELAY, TSST_REF_DELAY, TSST_POWER, TSST_BAUD, TSST_SET_DATA_DELAY,
      TSST_POWER_PULSE, TSST_SET_DATA_FAIL_TARGET, TSST_SET_LOGGING_MODE, TSST_DATA, TSST_DATA, TSST_DATA};
  for (int32_t i = 0; i < 24; ++i) {
    CLINTransportSequenceStep* step = seq.GetStep(i);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->GetType(), types[i]) << i;
    // Each step records its position as its index and points back to its sequence.
    EXPECT_EQ(step->GetIndex(), i);
    EXPECT_EQ(step->GetSequence(), &seq);
  }
  // Steps store variable ids rather than variable pointers, while labels are stored as pointers.
  const uint32_t vid = v->GetId();
  const uint32_t wid = w->GetId();

  EXPECT_EQ(dynamic_cast<CLINTransportSequenceStep_Watchdog*>(seq.GetStep(2))->tout, 1234u);
  EXPECT_EQ(dynamic_cast<CLINTransportSequenceStep_Goto*>(seq.GetStep(4))->target, a);
  auto* ifc = dynamic_cast<CLINTransportSequenceStep_IfElse_Var_Const*>(seq.GetStep(5));
  EXPECT_EQ(ifc->var, vid);
  EXPECT_EQ(ifc->compare, VC_GREATER);
  EXPECT_EQ(ifc->constant, -5);
  EXPECT_EQ(ifc->target, a);
  EXPECT_EQ(ifc->else_target, b);
  auto* ifv = dynamic_cast<CLINTransportSequenceStep_IfElse_Var_Var*>(seq.GetStep(6));
  EXPECT_EQ(ifv->var_a, vid);
  EXPECT_EQ(ifv->var_b, wid);
  EXPECT_EQ(ifv->compare, VC_CHANGED);
  // A null target is stored as given; only the else target is set here.
  EXPECT_EQ(ifv->target, nullptr);
  auto* ovc = dynamic_cast<CLINTransportSequenceStep_Op_Var_Const*>(seq.GetStep(7));
  EXPECT_EQ(ovc->result, wid);
  EXPECT_EQ(ovc->operand, vid);
  EXPECT_EQ(ovc->oper, VOP_SUB);
  EXPECT_EQ(ovc->constant, 7);
  auto* ocv = dynamic_cast<CLINTransportSequenceStep_Op_Const_Var*>(seq.GetStep(8));
  EXPECT_EQ(ocv->result, wid);
  EXPECT_EQ(ocv->constant, 9);
  EXPECT_EQ(ocv->oper, VOP_SHL_ARITH);
  EXPECT_EQ(ocv->operand, vid);
  auto* ovv = dynamic_cast<CLINTransportSequenceStep_Op_Var_Var*>(seq.GetStep(9));
  EXPECT_EQ(ovv->result, wid);
  EXPECT_EQ(ovv->var_a, vid);
  EXPECT_EQ(ovv->oper, VOP_SIGNEX);
  EXPECT_EQ(ovv->var_b, wid);
  auto* rd = dynamic_cast<CLINTransportSequenceStep_DataRead*>(seq.GetStep(10));
  EXPECT_EQ(rd->var, wid);
  EXPECT_EQ(rd->step, a);
  EXPECT_EQ(rd->rx_ofs, 2u);
  EXPECT_EQ(rd->bit_cnt, 8u);
  EXPECT_EQ(rd->bit_ofs, 16u);
  auto* wr = dynamic_cast<CLINTransportSequenceStep_DataWrite*>(seq.GetStep(11));
  EXPECT_EQ(wr->step, b);
  EXPECT_EQ(wr->tx_ofs, 3u);
  EXPECT_EQ(wr->var, vid);
  EXPECT_EQ(wr->bit_cnt, 4u);
  EXPECT_EQ(wr->bit_ofs, 12u);
  EXPECT_TRUE(wr->clear);
  auto* data = dynamic_cast<CLINTransportSequenceStep_Data*>(seq.GetStep(12));
  // AddData makes a plain data step, not a LIN message step.
  EXPECT_EQ(dynamic_cast<CLINTransportSequenceStep_LINMsg*>(seq.GetStep(12)), nullptr);
  EXPECT_EQ(data->GetTxLength(), 2u);
  EXPECT_EQ(data->GetRxLength(), 4u);
  EXPECT_EQ(data->break_len, 13u);
  EXPECT_EQ(data->check_crc, LIN_CRC_CLASSIC);
  EXPECT_EQ(data->gen_crc, LIN_CRC_EXT);
  EXPECT_EQ(dynamic_cast<CLINTransportSequenceStep_Delay*>(seq.GetStep(13))->delay, 999u);
  auto* ref = dynamic_cast<CLINTransportSequenceStep_RefDelay*>(seq.GetStep(14));
  EXPECT_EQ(ref->delay, 5000u);
  EXPECT_EQ(ref->ref, a);
  EXPECT_TRUE(ref->too_late_fail);
  EXPECT_TRUE(dynamic_cast<CLINTransportSequenceStep_Power*>(seq.GetStep(15))->state);
  EXPECT_EQ(dynamic_cast<CLINTransportSequenceStep_Baud*>(seq.GetStep(16))->baud, 10417u);
  auto* sdd = dynamic_cast<CLINTransportSequenceStep_SetDataStepDelay*>(seq.GetStep(17));
  EXPECT_EQ(sdd->delay, 2500u);
  EXPECT_TRUE(sdd->too_late_fail);
  auto* pp = dynamic_cast<CLINTransportSequenceStep_PowerPulse*>(seq.GetStep(18));
  // kPowerPulseTransportDefault is stored as the duration UINT64_MAX.
  EXPECT_EQ(pp->duration, UINT64_MAX);
  EXPECT_EQ(pp->wait_mode, PPWM_ON);
  auto* ft = dynamic_cast<CLINTransportSequenceStep_SetDataStepFailTarget*>(seq.GetStep(19));
  // reason holds the bitwise OR of the two flags passed, 0x44.
  EXPECT_EQ(ft->reason, 0x44);
  EXPECT_EQ(ft->change_mode, FTCM_SET);
  EXPECT_EQ(ft->target, b);
  auto* lm = dynamic_cast<CLINTransportSequenceStep_SetLoggingMode*>(seq.GetStep(20));
  EXPECT_EQ(lm->flags, LMF_BUS_ACTION);
  EXPECT_FALSE(lm->enable);
  auto* empty = dynamic_cast<CLINTransportSequenceStep_Data*>(seq.GetStep(21));
  // AddEmptyData gives zero lengths, no break, no echo check and no checksums.
  EXPECT_EQ(empty->GetTxLength(), 0u);
  EXPECT_EQ(empty->GetRxLength(), 0u);
  EXPECT_EQ(empty->break_len, 0u);
  EXPECT_FALSE(empty->check_echo);
  EXPECT_EQ(empty->check_crc, LIN_CRC_NONE);
  EXPECT_EQ(empty->gen_crc, LIN_CRC_NONE);
  auto* header = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(seq.GetStep(22));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->GetKind(), LMK_HEADER);
  auto* frame = dynamic_cast<CLINTransportSequenceStep_LINMsg*>(seq.GetStep(23));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetKind(), LMK_MASTER_FRAME);
  // 5 = sync + PID + 2 data bytes + checksum place.
  EXPECT_EQ(frame->GetTxLength(), 5u);
}

TEST(StepBuilderTest, NullVariableObjectsStoreIdZero) {
  CLINTransportSequence seq(1, false);
  // A typed null is passed as each variable object, and every such null is stored as id 0.
  const CLINTransportSequenceVar* none = nullptr;
  seq.AddOpVarVar(none, none, VOP_ADD, none)->AddDataRead(none, nullptr, 0, 0, 0);
  auto* op = dynamic_cast<CLINTransportSequenceStep_Op_Var_Var*>(seq.GetStep(0));
  EXPECT_EQ(op->result, 0u);
  EXPECT_EQ(op->var_a, 0u);
  EXPECT_EQ(op->var_b, 0u);
  EXPECT_EQ(dynamic_cast<CLINTransportSequenceStep_DataRead*>(seq.GetStep(1))->var, 0u);
}

// ---- Labels and variable changes ------------------------------------------------------------------

TEST(LabelTest, PlacedOnceAndMinusOnePlacesNothing) {
  // An empty name is accepted and returned unchanged.
  CLINTransportSequenceLabel label("");
  EXPECT_EQ(label.GetName(), "");
  EXPECT_EQ(label.GetIndex(), -1);
  // -1 is the unplaced index, so placing at -1 leaves the label unplaced.
  label.PlaceAt(-1);
  EXPECT_FALSE(label.IsPlaced());
  label.PlaceAt(3);
  EXPECT_EQ(label.GetIndex(), 3);
  // The first placement sticks; a later PlaceAt is ignored.
  label.PlaceAt(7);
  EXPECT_EQ(label.GetIndex(), 3);
}

TEST(VarChangeTest, AddValueOnlyWhileNewAndStateZeroIgnored) {
  // A new change starts in VCS_NEW with time 0, step -1 and no values.
  CLINTransportSequenceVarChange change(1, 42, false);
  EXPECT_EQ(change.GetState(), VCS_NEW);
  EXPECT_EQ(change.GetTime(), 0u);
  EXPECT_EQ(change.GetStep(), -1);
  EXPECT_FALSE(change.IsQueued());
  EXPECT_EQ(change.GetMode(), 1);
  EXPECT_EQ(change.GetSequenceTag(), 42u);
  // AddValue returns the change itself, so calls chain. A null variable object is stored as id 0.
  EXPECT_EQ(change.AddValue(2u, 10)->AddValue(static_cast<const CLINTransportSequenceVar*>(nullptr), 11), &change);
  ASSERT_EQ(change.GetValues().size(), 2u);
  EXPECT_EQ(change.GetValues()[0], (std::pair<uint32_t, int32_t>{2, 10}));
  EXPECT_EQ(change.GetValues()[1], (std::pair<uint32_t, int32_t>{0, 11}));

  change.SetState(VCS_APPLIED, 500, 3);
  // Once the change is applied, setting VCS_NEW is ignored, and time and step keep 500 and 3.
  change.SetState(VCS_NEW, 9, 9);
  EXPECT_EQ(change.GetState(), VCS_APPLIED);
  EXPECT_EQ(change.GetTime(), 500u);
  EXPECT_EQ(change.GetStep(), 3);
  // Values are added only while the state is VCS_NEW.
  change.AddValue(5u, 5);
  EXPECT_EQ(change.GetValues().size(), 2u) << "a done change takes no more values";

  // Reset restores state, time and step but keeps the recorded values.
  change.Reset();
  EXPECT_EQ(change.GetState(), VCS_NEW);
  EXPECT_EQ(change.GetTime(), 0u);
  EXPECT_EQ(change.GetStep(), -1);
  EXPECT_EQ(change.GetValues().size(), 2u) << "Reset keeps the values";
}

}  // namespace
