// Variables, operations, conditions, bit transfers and sync points in runs on the TRB converter
// box, through the real transport and the simulated bus.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lin/transport/sequence_engine.h"
#include "platform/clock.h"
#include "tests/lin/transport/trb_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using trb_test::ReportRecorder;
using sim::TrafficKind;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// An id the tests expect the engine to resolve to no variable. Steps that need it fail with
// TSS_VARFAILED. One-operand operators, and a change that also names a known variable, go on
// without it.
constexpr uint32_t kUnknownId = 999;

// Two lower-case hex digits, high nibble first, which matches the byte text of the write log; 0x3F
// gives "3f".
std::string FormatHex(uint8_t byte) {
  static const char digits[] = "0123456789abcdef";
  return {digits[byte >> 4], digits[byte & 0x0F]};
}

// Snapshot taken inside the change-done callback, so a check sees the state, time and step a
// change had when it was reported, and the thread that reported it.
struct ChangeDone {
  CLINTransportSequenceVarChange* change = nullptr;
  VarChangeState state = VCS_NEW;
  uint64_t time = 0;
  int32_t step = 0;
  std::thread::id thread;
};

// Runs sequences through the transport the fixture opens and keeps every variable change the
// transport reports back, in report order.
class SequenceVarsTest : public trb_test::TrbBusTest {
 protected:
  // Default reply to header 0x20 is bytes AB CD with the enhanced checksum. The read tests take
  // their values from it, and the DataRead test replaces it per case.
  SequenceVarsTest() { slave_.SetResponse(0x20, {0xAB, 0xCD}, sim::ChecksumModel::kEnhanced); }

  void OpenWithChangeCallback() {
    OpenTransport();
    // The fixture pointer travels as the user value and OnChangeDone casts it back, so the fixture
    // must outlive every report.
    transport_->SetVarChangeDoneCallback(&SequenceVarsTest::OnChangeDone, reinterpret_cast<uintptr_t>(this));
  }

  // Only the writes, in order; the tests compare them with the exact byte text expected on the
  // converter link.
  Strings Writes() { return line_.log().Describe({TrafficKind::kWrite}); }

  // Copies under the lock, since the worker thread may still append while a test reads.
  std::vector<ChangeDone> ChangesDone() {
    std::lock_guard<std::mutex> lock(changes_mutex_);
    return changes_done_;
  }

  // A host-owned change of one sequence tag.
  CLINTransportSequenceVarChange* NewChange(uint32_t tag) {
    // The vector owns each change until the fixture ends, so a change stays alive while queued and
    // after the transport reports it done.
    changes_.emplace_back(transport_->CreateVarChange(1, tag, false));
    return changes_.back().get();
  }

  // result = 1 when the condition holds, through an IFELSE and its two branches.
  static void AddRecord(CLINTransportSequence* sequence, const std::function<void(CLINTransportSequenceLabel*)>& ifelse,
                        CLINTransportSequenceVar* result) {
    // The condition jumps to yes when it holds. Otherwise the goto skips to end, so result keeps
    // its old value, and only the yes path stores 1.
    CLINTransportSequenceLabel* yes = sequence->CreateLabel("");
    CLINTransportSequenceLabel* end = sequence->CreateLabel("");
    ifelse(yes);
    sequence->AddGoto(end);
    // The result variable fills the right operand slot only; VOP_ASSIGN takes the left value, as
    // the operator test shows with 5 and 9 giving 5.
    sequence->PlaceLabel(yes)->AddOpConstVar(result, 1, VOP_ASSIGN, result);
    sequence->PlaceLabel(end);
  }

  // Called on the transport's worker thread, as the queued-changes test checks by thread id, hence
  // the mutex around the record.
  static void OnChangeDone(CLINTransport*, CLINTransportSequenceVarChange* change, uintptr_t user) {
    auto* self = reinterpret_cast<SequenceVarsTest*>(user);
    {
      std::lock_guard<std::mutex> lock(self->changes_mutex_);
      self->changes_done_.push_back(
          {change, change->GetState(), change->GetTime(), change->GetStep(), std::this_thread::get_id()});
    }
    self->change_done_.Set();
  }

  std::vector<std::unique_ptr<CLINTransportSequenceVarChange>> changes_;
  // Guards changes_done_, which the worker appends to in OnChangeDone and ChangesDone copies.
  std::mutex changes_mutex_;
  std::vector<ChangeDone> changes_done_;
  platform::Event change_done_{platform::Event::Mode::kAutoReset};
};

// ---- Bit transfers ------------------------------------------------------------------------------

TEST_F(SequenceVarsTest, DataWriteRegeneratesTheChecksumOfTheFrameItChanges) {
  // Each case gives the checksum type and clear flag, the log text of its one write, and the three
  // bytes after the header: two data bytes and the checksum.
  struct Case {
    LINCRCType crc;
    bool clear;
    const char* write;
    Bytes heard;
  };
  // Value 1, two bits at bit 4 of the first data byte 0xFF.
  const Case cases[] = {
      {LIN_CRC_CLASSIC, false, "WRITE 10 10 55 50 df 00 20", {0xDF, 0x00, 0x20}},
      {LIN_CRC_CLASSIC, true, "WRITE 10 10 55 50 10 00 ef", {0x10, 0x00, 0xEF}},
      {LIN_CRC_EXT, false, "WRITE 10 10 55 50 df 00 cf", {0xDF, 0x00, 0xCF}},
      {LIN_CRC_EXT, true, "WRITE 10 10 55 50 10 00 9f", {0x10, 0x00, 0x9F}},
  };
  OpenTransport();
  const uint8_t data[] = {0xFF, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.write));
    line_.log().Clear();
    // HeardFrames keeps growing across cases, so the count is taken before each run and exactly
    // one new frame is expected.
    const size_t heard_before = slave_.HeardFrames().size();
    CLINTransportSequence* sequence = NewSequence();
    CLINTransportSequenceVar* value = sequence->CreateVariable(1, 1, 1, "value");
    // Without clear, bits 4 and 5 of 0xFF are replaced by value 1: 0xFF & ~0x30 = 0xCF, then |
    // 0x10 = 0xDF. With clear the other bits become 0, giving 0x10. A null label targets the step
    // appended next, this frame, and the checksum is recomputed for the new data.
    sequence->AddDataWrite(nullptr, 2, value, 2, 4, c.clear)->AddLINFrame(0x10, data, 2, c.crc);
    EXPECT_EQ(Run(), TSS_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{c.write}));
    const auto heard = slave_.HeardFrames();
    ASSERT_EQ(heard.size(), heard_before + 1);
    EXPECT_EQ(heard.back().bytes, c.heard) << "as heard on the bus";
    // Step 1 because step 0 is the data write. The tx buffer begins with the two header bytes, so
    // offsets 2 to 4 hold the data and checksum the slave heard.
    auto* frame = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(1));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(Bytes(frame->GetTxBuffer() + 2, frame->GetTxBuffer() + 5), c.heard) << "copied back";
  }
  // None of the four runs may leave a report.
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
}

TEST_F(SequenceVarsTest, DataReadFeedsAConditionAndTheNextMasterFrame) {
  struct Case {
    Bytes response;
    int32_t value;
    Strings writes;
  };
  // Bits 4..11 of the response: 0xDA from AB CD selects the branch that sends the value in 0x10.
  const Case cases[] = {
      {{0xAB, 0xCD}, 0xDA, {"WRITE 10 10 55 20", "WRITE 10 10 55 50 da 00 d4"}},
      {{0x0B, 0x0D}, 0xD0, {"WRITE 10 10 55 20", "WRITE 10 10 55 11 00 00 ee"}},
  };
  OpenTransport();
  const uint8_t zeros[] = {0x00, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    line_.log().Clear();
    slave_.SetResponse(0x20, c.response, sim::ChecksumModel::kEnhanced);
    CLINTransportSequence* sequence = NewSequence();
    CLINTransportSequenceVar* v = sequence->CreateVariable(1, 0, 1, "v");
    CLINTransportSequenceLabel* send = sequence->CreateLabel("send");
    // Offset 2 skips the 0x55 and identifier bytes of the receive buffer. Eight bits from bit 4
    // take the high nibble of the first data byte and the low nibble of the second as the high
    // nibble: AB CD gives 0xA and 0xD, so 0xDA; 0B 0D gives 0x0 and 0xD, so 0xD0. A null label
    // reads the step just before, the header.
    sequence->AddLINHeader(0x20, 2, LIN_CRC_EXT)->AddDataRead(v, nullptr, 2, 8, 4);
    // Only 0xDA jumps to send; any other value falls through to frame 0x11 and the stop, so frame
    // 0x10 never goes out in that case.
    sequence->AddIfElseVarConst(v, VC_EQUAL, 0xDA, send, nullptr);
    sequence->AddLINFrame(0x11, zeros, 2, LIN_CRC_EXT)->AddStop();
    // Sixteen bits from bit 0 with clear put v in both data bytes, low byte first: 0xDA gives da
    // 00.
    sequence->PlaceLabel(send)->AddDataWrite(nullptr, 2, v, 16, 0, true)->AddLINFrame(0x10, zeros, 2, LIN_CRC_EXT);
    EXPECT_EQ(Run(), TSS_SUCCESS);
    EXPECT_EQ(Writes(), c.writes);
    EXPECT_EQ(v->GetValue(), c.value) << "published at the end of the run";
  }
}

TEST_F(SequenceVarsTest, DataWriteIntoAFrameThatRanChangesItsNextTransfer) {
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  CLINTransportSequenceVar* n = sequence->CreateVariable(1, 0, 1, "n");
  CLINTransportSequenceLabel* frame = sequence->CreateLabel("frame");
  const uint8_t zero = 0;
  // The label sits on step 0, so both the later data write and the loop jump target this frame.
  sequence->PlaceLabel(frame)->AddLINFrame(0x10, &zero, 1, LIN_CRC_CLASSIC);
  // n counts the passes. The write, without clear, replaces the first data byte of the frame that
  // already ran, so its next transfer carries the new count.
  sequence->AddOpVarConst(n, n, VOP_ADD, 1)->AddDataWrite(frame, 2, n, 8, 0, false);
  // Trace: send 00, n=1, write 1, jump; send 01, n=2, jump; send 02, n=3, write 3, and 3 < 3 fails
  // so the run ends. 03 is written but never sent.
  sequence->AddIfElseVarConst(n, VC_LESS, 3, frame, nullptr);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // With one data byte the classic checksum drops by one as the byte rises by one: ff, fe, fd.
  EXPECT_EQ(Writes(), (Strings{"WRITE 10 10 55 50 00 ff", "WRITE 10 10 55 50 01 fe", "WRITE 10 10 55 50 02 fd"}));
  EXPECT_EQ(n->GetValue(), 3);
  auto* step = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(0));
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(Bytes(step->GetTxBuffer(), step->GetTxBuffer() + 4), (Bytes{0x55, 0x50, 0x03, 0xFC}))
      << "the last write reaches the step at copy-back";
}

// ---- Operators and comparisons ----------------------------------------------------------------------

TEST_F(SequenceVarsTest, OperatorsGiveTheirResultsInEveryOperandForm) {
  struct Case {
    VarOperatorType op;
    int32_t left;
    int32_t right;
    int32_t expected;
  };
  // Arithmetic wraps in 32 bits: INT32_MAX + 1 gives INT32_MIN, and 0x10000 * 0x10001 =
  // 0x100010000 keeps its low 32 bits, 0x10000. Division truncates toward zero (-7 / 2 = -3, -7 %
  // 2 = -1), and INT32_MIN by -1 gives INT32_MIN and remainder 0 instead of failing. A shift by 32
  // gives 0 in both directions. VOP_SIGNEX takes the right operand as the sign bit, so 0x80 with 7
  // becomes -128.
  const Case cases[] = {
      {VOP_ASSIGN, 5, 9, 5},
      {VOP_ADD, INT32_MAX, 1, INT32_MIN},
      {VOP_SUB, 3, 5, -2},
      {VOP_MUL, 0x10000, 0x10001, 0x10000},
      {VOP_DIV, -7, 2, -3},
      {VOP_DIV, INT32_MIN, -1, INT32_MIN},
      {VOP_MOD, -7, 2, -1},
      {VOP_MOD, INT32_MIN, -1, 0},
      {VOP_AND, 0x0F0F, 0x00FF, 0x000F},
      {VOP_OR, 0x0F00, 0x00F0, 0x0FF0},
      {VOP_XOR, 0x0FF0, 0x00FF, 0x0F0F},
      {VOP_NOT, 5, 0, -6},
      {VOP_SHL_BITWISE, 1, 32, 0},
      {VOP_SHL_BITWISE, 1, -31, 2},
      {VOP_SHL_ARITH, 0x08000001, 1, 0x18000002},
      {VOP_SHR_BITWISE, -8, 1, 0x7FFFFFFC},
      {VOP_SHR_ARITH, -8, 1, -4},
      {VOP_SHR_ARITH, -8, 32, 0},
      {VOP_SIGNEX, 0x80, 7, -128},
      {VOP_SIGNEX, 0x7F, 7, 0x7F},
  };
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  struct Results {
    CLINTransportSequenceVar* var_const;
    CLINTransportSequenceVar* const_var;
    CLINTransportSequenceVar* var_var;
  };
  std::vector<Results> results;
  // Each case runs in three operand forms against fresh result variables, and all three must equal
  // the one expected value.
  for (const Case& c : cases) {
    // Operands as host variables: readable by the sequence, never written by it.
    CLINTransportSequenceVar* left = sequence->CreateVariable(1, c.left, 0, "");
    CLINTransportSequenceVar* right = sequence->CreateVariable(1, c.right, 0, "");
    Results r{sequence->CreateVariable(1, 0, 1, ""), sequence->CreateVariable(1, 0, 1, ""),
              sequence->CreateVariable(1, 0, 1, "")};
    // The constant forms use the case's right or left value directly, so var-const and const-var
    // check the same pair as var-var.
    sequence->AddOpVarConst(r.var_const, left, c.op, c.right);
    sequence->AddOpConstVar(r.const_var, c.left, c.op, right);
    sequence->AddOpVarVar(r.var_var, left, c.op, right);
    results.push_back(r);
  }
  // The one-operand operators go on without their operand variable.
  CLINTransportSequenceVar* assigned = sequence->CreateVariable(1, 0, 1, "assigned");
  CLINTransportSequenceVar* inverted = sequence->CreateVariable(1, 0, 1, "inverted");
  // kUnknownId fills the right slot that these operators ignore; the run still succeeds. NOT of 9
  // gives ~9 = -10.
  sequence->AddOpConstVar(assigned->GetId(), 9, VOP_ASSIGN, kUnknownId);
  sequence->AddOpConstVar(inverted->GetId(), 9, VOP_NOT, kUnknownId);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // Results follow the cases index by index, as built in the loop above.
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "op " << cases[i].op << " " << cases[i].left << ", " << cases[i].right);
    EXPECT_EQ(results[i].var_const->GetValue(), cases[i].expected);
    EXPECT_EQ(results[i].const_var->GetValue(), cases[i].expected);
    EXPECT_EQ(results[i].var_var->GetValue(), cases[i].expected);
  }
  EXPECT_EQ(assigned->GetValue(), 9);
  EXPECT_EQ(inverted->GetValue(), -10);
}

TEST_F(SequenceVarsTest, ComparisonsChooseTheirBranch) {
  struct Case {
    VarCompareType compare;
    int32_t value;
    int32_t other;
    bool expected;
  };
  // VC_GREATER with INT32_MIN against 0 shows that the comparison is signed.
  const Case cases[] = {
      {VC_LESS, -1, 0, true},          {VC_LESS, 0, 0, false},         {VC_LESS_EQUAL, 0, 0, true},
      {VC_LESS_EQUAL, 1, 0, false},    {VC_EQUAL, -5, -5, true},       {VC_EQUAL, 5, -5, false},
      {VC_GREATER_EQUAL, 0, 0, true},  {VC_GREATER_EQUAL, -1, 0, false}, {VC_GREATER, 1, 0, true},
      {VC_GREATER, INT32_MIN, 0, false}, {VC_NOT_EQUAL, 1, 2, true},   {VC_NOT_EQUAL, 2, 2, false},
  };
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  std::vector<std::pair<CLINTransportSequenceVar*, CLINTransportSequenceVar*>> results;
  for (const Case& c : cases) {
    CLINTransportSequenceVar* value = sequence->CreateVariable(1, c.value, 0, "");
    CLINTransportSequenceVar* other = sequence->CreateVariable(1, c.other, 0, "");
    CLINTransportSequenceVar* by_const = sequence->CreateVariable(1, 0, 1, "");
    CLINTransportSequenceVar* by_var = sequence->CreateVariable(1, 0, 1, "");
    // Each case is recorded twice, against the constant and against a second host variable holding
    // the same value, and both must pick the same branch.
    AddRecord(sequence, [&](auto* yes) { sequence->AddIfElseVarConst(value, c.compare, c.other, yes, nullptr); },
              by_const);
    AddRecord(sequence, [&](auto* yes) { sequence->AddIfElseVarVar(value, c.compare, other, yes, nullptr); }, by_var);
    results.emplace_back(by_const, by_var);
  }
  EXPECT_EQ(Run(), TSS_SUCCESS);
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "compare " << cases[i].compare << " " << cases[i].value << ", "
                                    << cases[i].other);
    EXPECT_EQ(results[i].first->GetValue(), cases[i].expected ? 1 : 0);
    EXPECT_EQ(results[i].second->GetValue(), cases[i].expected ? 1 : 0);
  }
}

TEST_F(SequenceVarsTest, ChangedTestConsumesTheChangeOnlyWithANonZeroOperand) {
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  // v is written by the sequence and starts at 4; only writes during the run set its changed flag.
  CLINTransportSequenceVar* v = sequence->CreateVariable(1, 4, 1, "v");
  // A host variable holding 1, the non-zero operand of the var-var form below.
  CLINTransportSequenceVar* one = sequence->CreateVariable(1, 1, 0, "one");
  std::vector<CLINTransportSequenceVar*> seen;
  auto record = [&](const std::function<void(CLINTransportSequenceLabel*)>& ifelse) {
    seen.push_back(sequence->CreateVariable(1, 0, 1, ""));
    AddRecord(sequence, ifelse, seen.back());
  };
  // Operand 0 only looks at the changed flag; operand 1 also clears it.
  auto peek = [&](auto* yes) { sequence->AddIfElseVarConst(v, VC_CHANGED, 0, yes, nullptr); };
  auto take = [&](auto* yes) { sequence->AddIfElseVarConst(v, VC_CHANGED, 1, yes, nullptr); };
  record(peek);  // nothing written yet
  sequence->AddOpVarConst(v, v, VOP_ADD, 0);  // same value: no change
  record(peek);
  // The value moves from 4 to 5, which sets the flag.
  sequence->AddOpVarConst(v, v, VOP_ADD, 1);
  record(peek);
  record(peek);
  record(take);
  record(peek);
  sequence->AddOpVarConst(v, v, VOP_ADD, 1);
  record([&](auto* yes) { sequence->AddIfElseVarVar(v, VC_CHANGED, one, yes, nullptr); });
  record(take);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  std::vector<int32_t> values;
  for (CLINTransportSequenceVar* var : seen) values.push_back(var->GetValue());
  // Trace: 0 before any write, and 0 after adding 0. After adding 1, two peeks give 1 and 1, the
  // take gives 1 and clears the flag, and the next peek gives 0. After another add, the var-var
  // take with one gives 1 and clears, so the last take gives 0.
  EXPECT_EQ(values, (std::vector<int32_t>{0, 0, 1, 1, 1, 0, 1, 0}));
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(SequenceVarsTest, FailingStepsEndTheRunWithTheirStateAtThatStep) {
  using Var = CLINTransportSequenceVar;
  using Seq = CLINTransportSequence;
  struct Case {
    const char* name;
    // Appends the steps of the case and returns the index of the failing one. The variables:
    // a = 7 and zero = 0 (written by the sequence), host = 3 (the host's).
    std::function<int32_t(Seq*, Var* a, Var* zero, Var* host)> add;
    TransportSequenceState state;
  };
  static const uint8_t data[] = {0x12, 0x34};
  // Index of the step the builder call appends.
  auto next = [](Seq* s) { return s->GetStepCount(); };
  // Each builder reads the step count before appending, so the value it returns is the index
  // GetStateStep must report.
  const Case cases[] = {
      {"division by a constant 0",
       [&](Seq* s, Var* a, Var*, Var*) { const int32_t index = next(s);
         s->AddOpVarConst(a, a, VOP_DIV, 0);
         return index; }, TSS_OPFAILED},
      {"remainder by a variable 0",
       [&](Seq* s, Var* a, Var* zero, Var*) { const int32_t index = next(s);
         s->AddOpVarVar(a, a, VOP_MOD, zero);
         return index; },
       TSS_OPFAILED},
      {"unknown operator",
       [&](Seq* s, Var* a, Var*, Var*) {
         const int32_t index = next(s);
         s->AddOpVarConst(a, a, static_cast<VarOperatorType>(15), 1);
         return index;
       },
       TSS_OPFAILED},
      {"result into a host variable",
       [&](Seq* s, Var* a, Var*, Var* host) { const int32_t index = next(s);
         // The host variable is not writable by the sequence, so storing into it fails with
         // TSS_VARFAILED, and host still reads 3 afterwards.
         s->AddOpVarConst(host, a, VOP_ADD, 1);
         return index; },
       TSS_VARFAILED},
      {"unknown operand",
       [&](Seq* s, Var* a, Var*, Var*) { const int32_t index = next(s);
         s->AddOpVarConst(a->GetId(), kUnknownId, VOP_ADD, 1);
         return index; },
       TSS_VARFAILED},
      {"unknown right operand of +",
       [&](Seq* s, Var* a, Var*, Var*) { const int32_t index = next(s);
         s->AddOpConstVar(a->GetId(), 1, VOP_ADD, kUnknownId);
         return index; },
       TSS_VARFAILED},
      {"unknown result",
       [&](Seq* s, Var* a, Var*, Var*) { const int32_t index = next(s);
         s->AddOpVarConst(kUnknownId, a->GetId(), VOP_ADD, 1);
         return index; },
       TSS_VARFAILED},
      {"condition on an unknown variable",
       [&](Seq* s, Var*, Var*, Var*) {
         const int32_t index = next(s);
         s->AddIfElseVarConst(kUnknownId, VC_EQUAL, 0, nullptr, nullptr);
         return index;
       },
       TSS_VARFAILED},
      {"condition against an unknown variable",
       [&](Seq* s, Var* a, Var*, Var*) {
         const int32_t index = next(s);
         s->AddIfElseVarVar(a->GetId(), VC_EQUAL, kUnknownId, nullptr, nullptr);
         return index;
       },
       TSS_VARFAILED},
      {"unknown comparison",
       [&](Seq* s, Var* a, Var*, Var*) {
         const int32_t index = next(s);
         s->AddIfElseVarConst(a, static_cast<VarCompareType>(7), 0, nullptr, nullptr);
         return index;
       },
       TSS_OPFAILED},
      {"read from a step that is not a DATA step",
       [&](Seq* s, Var* a, Var*, Var*) { const int32_t index = next(s);
         // With a null label the read targets the step before it, here the op step that sets
         // before, which is not a DATA step.
         s->AddDataRead(a, nullptr, 2, 8, 0);
         return index; }, TSS_DATAFAILED},
      {"read from a DATA step that has not run",
       [&](Seq* s, Var* a, Var*, Var*) {
         CLINTransportSequenceLabel* later = s->CreateLabel("later");
         const int32_t index = next(s);
         // The label sits on the frame after the read, so at read time that step has received
         // nothing.
         s->AddDataRead(a, later, 2, 8, 0)->PlaceLabel(later)->AddLINFrame(0x10, data, 2, LIN_CRC_EXT);
         return index;
       },
       TSS_DATAFAILED},
      {"read beyond the received bytes",
       [&](Seq* s, Var* a, Var*, Var*) {
         s->AddLINFrame(0x10, data, 2, LIN_CRC_EXT);
         const int32_t index = next(s);
         // Offset 5 lies past the two data bytes at offsets 2 and 3 and the checksum at 4.
         s->AddDataRead(a, nullptr, 5, 8, 0);
         return index;
       },
       TSS_DATAFAILED},
      {"read into a host variable",
       [&](Seq* s, Var*, Var*, Var* host) {
         s->AddLINFrame(0x10, data, 2, LIN_CRC_EXT);
         const int32_t index = next(s);
         s->AddDataRead(host, nullptr, 2, 8, 0);
         return index;
       },
       TSS_VARFAILED},
      {"write to an unplaced label",
       [&](Seq* s, Var* a, Var*, Var*) {
         const int32_t index = next(s);
         // The label is created but never placed, so the write has no step to change.
         s->AddDataWrite(s->CreateLabel("nowhere"), 2, a, 8, 0, false);
         return index;
       },
       TSS_DATAFAILED},
      {"write to a step that is not a DATA step",
       [&](Seq* s, Var* a, Var*, Var*) {
         const int32_t index = next(s);
         // A null label targets the next step, here a delay, which is not a DATA step.
         s->AddDataWrite(nullptr, 2, a, 8, 0, false)->AddDelay(0);
         return index;
       },
       TSS_DATAFAILED},
      {"write beyond the frame",
       [&](Seq* s, Var* a, Var*, Var*) {
         const int32_t index = next(s);
         // Eight bits at bit 24 from offset 2 fall in byte 5, past the two data bytes and the
         // checksum.
         s->AddDataWrite(nullptr, 2, a, 8, 24, false)->AddLINFrame(0x10, data, 2, LIN_CRC_EXT);
         return index;
       },
       TSS_DATAFAILED},
      {"write of an unknown variable",
       [&](Seq* s, Var*, Var*, Var*) {
         const int32_t index = next(s);
         // An unknown variable id gives TSS_VARFAILED rather than a data failure, even though the
         // target frame is valid.
         s->AddDataWrite(nullptr, 2, kUnknownId, 8, 0, false)->AddLINFrame(0x10, data, 2, LIN_CRC_EXT);
         return index;
       },
       TSS_VARFAILED},
  };
  OpenTransport();
  // A frame after the failing step never goes out.
  const std::string never = "WRITE 10 10 55 " + FormatHex(GetProtectedIdentifier(0x3F));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_.log().Clear();
    CLINTransportSequence* sequence = NewSequence();
    // a and zero are written by the sequence and host is not; before becomes step 0, ahead of
    // every case's steps.
    CLINTransportSequenceVar* a = sequence->CreateVariable(1, 7, 1, "a");
    CLINTransportSequenceVar* zero = sequence->CreateVariable(1, 0, 1, "zero");
    CLINTransportSequenceVar* host = sequence->CreateVariable(1, 3, 0, "host");
    CLINTransportSequenceVar* before = sequence->CreateVariable(1, 0, 1, "before");
    // Step 0 succeeds with before = 7 + 1 = 8, which must still be published after the later
    // failure.
    sequence->AddOpVarConst(before, a, VOP_ADD, 1);
    const int32_t failing = c.add(sequence, a, zero, host);
    sequence->AddLINFrame(0x3F, data, 2, LIN_CRC_EXT);
    EXPECT_EQ(Run(), c.state);
    EXPECT_EQ(sequence->GetStateStep(), failing);
    EXPECT_TRUE(ReportRecorder::Instance().Take().empty()) << "these failures report nothing";
    EXPECT_EQ(before->GetValue(), 8) << "working values are published at the end of the run";
    EXPECT_EQ(a->GetValue(), 7);
    EXPECT_EQ(host->GetValue(), 3);
    // rfind at position 0 is a prefix test; it returns 0 only when the write starts with never.
    for (const std::string& write : Writes()) EXPECT_NE(write.rfind(never, 0), 0u) << write;
  }
}

// ---- Variable changes at sync points ------------------------------------------------------------

TEST_F(SequenceVarsTest, QueuedChangesApplyOnePerSyncPoint) {
  OpenWithChangeCallback();
  // Tag 1, the same tag NewChange(1) gives the changes below. A change with tag 2 ends as
  // VCS_TAG_MISMATCH in the next test.
  CLINTransportSequence* sequence = NewSequence(1);
  CLINTransportSequenceVar* host = sequence->CreateVariable(1, 0, 0, "host");
  CLINTransportSequenceVar* first = sequence->CreateVariable(1, 0, 1, "first");
  CLINTransportSequenceVar* second = sequence->CreateVariable(1, 0, 1, "second");
  CLINTransportSequenceVar* changed = sequence->CreateVariable(1, 0, 1, "changed");
  // Step 0 is the delay and step 1 the first sync point; both changes are queued before the run
  // starts.
  sequence->AddDelay(5000)->AddSyncPoint();
  // first copies host right after the first sync point, so it shows only the first change.
  sequence->AddOpVarConst(first, host, VOP_ASSIGN, 0);
  // Operand 1 consumes the changed flag that the applied change set.
  AddRecord(sequence, [&](auto* yes) { sequence->AddIfElseVarConst(host, VC_CHANGED, 1, yes, nullptr); }, changed);
  // The index the next AddSyncPoint gets, compared below with the step reported for the second
  // change.
  const int32_t second_sync = sequence->GetStepCount();
  sequence->AddSyncPoint()->AddOpVarConst(second, host, VOP_ASSIGN, 0);

  CLINTransportSequenceVarChange* change1 = NewChange(1)->AddValue(host, 10);
  CLINTransportSequenceVarChange* change2 = NewChange(1)->AddValue(host, 20);
  // Queued in order. Each sync point takes one, so change1 applies at step 1 and change2 at the
  // second sync point.
  ASSERT_TRUE(transport_->QueueVarChange(change1));
  ASSERT_TRUE(transport_->QueueVarChange(change2));
  EXPECT_EQ(Run(), TSS_SUCCESS);

  EXPECT_EQ(first->GetValue(), 10);
  EXPECT_EQ(second->GetValue(), 20);
  EXPECT_EQ(changed->GetValue(), 1) << "a change sets the changed flag";
  EXPECT_EQ(host->GetValue(), 20);
  const auto done = ChangesDone();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].change, change1);
  EXPECT_EQ(done[0].state, VCS_APPLIED);
  EXPECT_EQ(done[0].step, 1);
  EXPECT_EQ(done[0].time, 6000u) << "elapsed time of the run: the 5 ms delay sleeps a millisecond more";
  EXPECT_EQ(done[1].change, change2);
  EXPECT_EQ(done[1].state, VCS_APPLIED);
  EXPECT_EQ(done[1].step, second_sync);
  EXPECT_EQ(done[1].time, done[0].time) << "no wait between the sync points";
  EXPECT_NE(done[0].thread, std::this_thread::get_id()) << "notified by the worker";
  EXPECT_FALSE(change1->IsQueued());
  EXPECT_FALSE(change2->IsQueued());
  EXPECT_EQ(change2->GetState(), VCS_APPLIED);
  EXPECT_EQ(change2->GetStep(), second_sync);
}

TEST_F(SequenceVarsTest, ChangesThatCannotApplyEndAsSpecified) {
  OpenWithChangeCallback();
  CLINTransportSequence* sequence = NewSequence(1);
  CLINTransportSequenceVar* host = sequence->CreateVariable(1, 0, 0, "host");
  CLINTransportSequenceVar* own = sequence->CreateVariable(1, 0, 1, "own");
  // own is written by the sequence at step 0, ahead of the three sync points at steps 1 to 3.
  sequence->AddOpConstVar(own, 3, VOP_ASSIGN, own);
  sequence->AddSyncPoint()->AddSyncPoint()->AddSyncPoint();

  // Tag 2 does not match the sequence's tag 1.
  CLINTransportSequenceVarChange* other_tag = NewChange(2)->AddValue(host, 5);
  // The first pair names no variable; the second pair sets host.
  CLINTransportSequenceVarChange* unknown = NewChange(1)->AddValue(kUnknownId, 7)->AddValue(host, 8);
  // Targets a variable the sequence writes.
  CLINTransportSequenceVarChange* written = NewChange(1)->AddValue(own, 9);
  // Queued in this order, and reported in the same order below.
  for (auto* change : {other_tag, unknown, written}) ASSERT_TRUE(transport_->QueueVarChange(change));
  EXPECT_EQ(Run(), TSS_SUCCESS);

  const auto done = ChangesDone();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].change, other_tag);
  EXPECT_EQ(done[0].state, VCS_TAG_MISMATCH);
  EXPECT_EQ(done[0].time, 0u);
  // A mismatched change is reported with no step (-1) and time 0.
  EXPECT_EQ(done[0].step, -1);
  EXPECT_EQ(done[1].change, unknown);
  EXPECT_EQ(done[1].state, VCS_APPLIED_UNKNOWN_VAR) << "the other pairs still apply";
  // The two other changes apply at steps 2 and 3, one per sync point.
  EXPECT_EQ(done[1].step, 2);
  EXPECT_EQ(done[2].change, written);
  EXPECT_EQ(done[2].state, VCS_APPLIED);
  EXPECT_EQ(done[2].step, 3);
  EXPECT_EQ(host->GetValue(), 8);
  EXPECT_EQ(own->GetValue(), 3) << "a variable the sequence writes is not the host's";
}

TEST_F(SequenceVarsTest, ChangeQueuedWhileRunningReachesTheNextSyncPoint) {
  OpenWithChangeCallback();
  CLINTransportSequence* sequence = NewSequence(1);
  CLINTransportSequenceVar* host = sequence->CreateVariable(1, 0, 0, "host");
  CLINTransportSequenceVar* read = sequence->CreateVariable(1, 0, 1, "read");
  CLINTransportSequenceLabel* wait = sequence->CreateLabel("wait");
  const uint8_t zero = 0;
  // The header at step 0 is read by step 1: eight bits from bit 4 of the default AB CD reply give
  // 0xDA.
  sequence->AddLINHeader(0x20, 2, LIN_CRC_EXT)->AddDataRead(read, nullptr, 2, 8, 4);
  // wait labels the sync point at step 2. The delay and the condition below loop back to it while
  // host is still 0.
  sequence->PlaceLabel(wait)->AddSyncPoint()->AddDelay(5000);
  sequence->AddIfElseVarConst(host, VC_EQUAL, 0, wait, nullptr);
  // Reached only once a change has set host; with clear, the one data byte becomes the low 8 bits
  // of host.
  sequence->AddDataWrite(nullptr, 2, host, 8, 0, true)->AddLINFrame(0x10, &zero, 1, LIN_CRC_EXT);

  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence));
  // The sync point publishes the variables and copies back the DATA steps while the run goes on.
  auto* header = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(0));
  ASSERT_NE(header, nullptr);
  // Polls until the sync point has published read and the header holds all five received bytes.
  // The lock guards rx_fill against the worker.
  ASSERT_TRUE(test_support::WaitFor([&] {
    if (read->GetValue() != 0xDA) return false;
    COSALock lock(header->GetLock());
    return header->rx_fill == 5;
  }));
  EXPECT_TRUE(sequence->IsQueued()) << "still waiting for the host";
  EXPECT_EQ(read->GetChangeStep(), 2) << "published by the sync point";
  {
    COSALock lock(header->GetLock());
    EXPECT_EQ(header->sync_index, 2);
    // Receive buffer layout: 0x55, identifier 0x20, the two data bytes, then the checksum.
    EXPECT_EQ(Bytes(header->GetRxBuffer(), header->GetRxBuffer() + 5), (Bytes{0x55, 0x20, 0xAB, 0xCD, 0x66}));
  }
  // Setting host to 0x42 ends the loop at the next pass through the sync point at step 2.
  CLINTransportSequenceVarChange* change = NewChange(1)->AddValue(host, 0x42);
  ASSERT_TRUE(transport_->QueueVarChange(change));
  EXPECT_EQ(WaitDone(sequence), TSS_SUCCESS);

  // Only the header and the one frame go out: the waiting loop sends nothing, and 0x42 lands in
  // the frame's data byte.
  EXPECT_EQ(line_.log().Describe({TrafficKind::kWrite}),
            (Strings{"WRITE 10 10 55 20", "WRITE 10 10 55 50 42 6d"}));
  const auto done = ChangesDone();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].state, VCS_APPLIED);
  EXPECT_EQ(done[0].step, 2);
}

TEST_F(SequenceVarsTest, CloseAbortsTheRunAndCancelsTheChangesNoSyncPointTook) {
  OpenWithChangeCallback();
  // Logs bus actions, so the log grows as the loop sends headers and the wait below can watch it.
  transport_->SetLogMask(LMF_BUS_ACTION);
  CLINTransportSequence* sequence = NewSequence(1);
  CLINTransportSequenceVar* host = sequence->CreateVariable(1, 0, 0, "host");
  CLINTransportSequenceVar* count = sequence->CreateVariable(1, 0, 1, "count");
  CLINTransportSequenceLabel* loop = sequence->CreateLabel("loop");
  // Step 0 is the only sync point, and the loop below never returns to it.
  sequence->AddSyncPoint();
  sequence->PlaceLabel(loop)->AddLINHeader(0x20, 2, LIN_CRC_EXT)->AddDataRead(count, nullptr, 2, 8, 0);
  // Each pass reads count from the header and then adds host. The goto repeats without end, so
  // only Close ends the run.
  sequence->AddOpVarVar(count, count, VOP_ADD, host)->AddGoto(loop);

  CLINTransportSequenceVarChange* applied = NewChange(1)->AddValue(host, 1);
  CLINTransportSequenceVarChange* waiting = NewChange(1)->AddValue(host, 2);
  // applied is taken at step 0; waiting stays queued, since no other sync point follows.
  ASSERT_TRUE(transport_->QueueVarChange(applied));
  ASSERT_TRUE(transport_->QueueVarChange(waiting));
  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence));
  // At least two log entries show that the loop runs past the sync point.
  ASSERT_TRUE(test_support::WaitFor([&] { return LogEntries().size() >= 2; }, &logged_)) << "the loop runs";
  const uint64_t start = platform::NowMicroseconds();
  EXPECT_TRUE(transport_->Close());
  EXPECT_EQ(platform::NowMicroseconds() - start, 0u) << "the stop ends the wait at once, no join time-out";
  EXPECT_TRUE(done_.Wait(0)) << "handed back before Close returned";
  EXPECT_EQ(sequence->GetState(), TSS_ABORTED);
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());

  // The change no sync point took is reported as cancelled with no step (-1) and time 0. host
  // keeps the value of the one applied change.
  const auto done = ChangesDone();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].change, applied);
  EXPECT_EQ(done[0].state, VCS_APPLIED);
  EXPECT_EQ(done[0].step, 0);
  EXPECT_EQ(done[1].change, waiting);
  EXPECT_EQ(done[1].state, VCS_CANCELLED);
  EXPECT_EQ(done[1].time, 0u);
  EXPECT_EQ(done[1].step, -1);
  EXPECT_EQ(host->GetValue(), 1);
  EXPECT_FALSE(waiting->IsQueued());
}

}  // namespace
