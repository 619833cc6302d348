/*
 * Exercises CLINTransportSequence on its own, with no transport: construction defaults, automatic
 * and explicit variable ids, name lookups for variables and labels, label placement at step
 * indexes, steps being added only in state TSS_NEW, SetState ignoring TSS_NEW, and Reset restoring
 * initial values and clearing run fields. Each test builds a fresh sequence on the stack, so
 * nothing carries over between tests. The argument order of CreateVariable, as the getters read it
 * back, is id, initial value, flags and name.
 */
#include "lin/transport/sequence.h"

#include <gtest/gtest.h>

namespace {

// A new sequence reports state time 0 and state step -1. Any index it does not hold, including a
// negative one, gives null rather than failing.
TEST(SequenceTest, NewSequence) {
  // The second constructor argument is the auto-delete flag, read back by IsAutoDelete.
  CLINTransportSequence seq(0x1234, true);
  EXPECT_EQ(seq.GetTag(), 0x1234u);
  EXPECT_EQ(seq.GetState(), TSS_NEW);
  EXPECT_EQ(seq.GetStateTime(), 0u);
  EXPECT_EQ(seq.GetStateStep(), -1);
  EXPECT_FALSE(seq.IsQueued());
  EXPECT_TRUE(seq.IsAutoDelete());
  EXPECT_EQ(seq.GetStepCount(), 0);
  EXPECT_FALSE(seq.GetAbortFlag());
  EXPECT_EQ(seq.GetStep(0), nullptr);
  EXPECT_EQ(seq.GetStep(-1), nullptr);
}

// Passing id 1 asks for an automatic id. The first one here is 2, and explicit ids 4 and 3 leave
// the counter where it was.
TEST(SequenceTest, AutomaticVariableIds) {
  CLINTransportSequence seq(1, false);
  CLINTransportSequenceVar* first = seq.CreateVariable(1, 10, 0, "first");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetId(), 2u);
  EXPECT_EQ(first->GetSequence(), &seq);
  ASSERT_NE(seq.CreateVariable(4, 0, 0, ""), nullptr);
  ASSERT_NE(seq.CreateVariable(3, 0, 0, ""), nullptr);
  // The counter still stands on 2 (it only moves past taken ids): 2, 3 and 4 are taken now.
  CLINTransportSequenceVar* next = seq.CreateVariable(1, 0, 0, "");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->GetId(), 5u);
  // With 2 to 5 taken, the next automatic id is 6.
  EXPECT_EQ(seq.CreateVariable(1, 0, 0, "")->GetId(), 6u);
}

// Smallest case: 2 is automatic and 3 is explicit, so the next automatic id jumps from 3 to 4.
TEST(SequenceTest, AutomaticIdSkipsAnExplicitlyTakenId) {
  CLINTransportSequence seq(1, false);
  EXPECT_EQ(seq.CreateVariable(1, 0, 0, "")->GetId(), 2u);
  ASSERT_NE(seq.CreateVariable(3, 0, 0, ""), nullptr);
  EXPECT_EQ(seq.CreateVariable(1, 0, 0, "")->GetId(), 4u);
}

// Id 0 is refused, and so is a second use of an explicit id. A refused create registers neither
// the id nor the name, which is why only one variable exists and id 7 keeps its first value of 1.
TEST(SequenceTest, RefusedVariablesLeaveTheSequenceUnchanged) {
  CLINTransportSequence seq(1, false);
  EXPECT_EQ(seq.CreateVariable(0, 1, 0, "zero"), nullptr);
  ASSERT_NE(seq.CreateVariable(7, 1, 0, "seven"), nullptr);
  EXPECT_EQ(seq.CreateVariable(7, 2, 0, "again"), nullptr);
  EXPECT_EQ(seq.FindVariable("zero"), nullptr);
  EXPECT_EQ(seq.FindVariable("again"), nullptr);
  EXPECT_EQ(seq.GetVariables().size(), 1u);
  EXPECT_EQ(seq.GetVariable(7)->GetValue(), 1);
  // Explicit ids beyond the automatic range are allowed.
  EXPECT_NE(seq.CreateVariable(0xFFFFFFFFu, 0, 0, ""), nullptr);
  EXPECT_NE(seq.GetVariable(0xFFFFFFFFu), nullptr);
}

// Neither 0 nor 1 ever becomes a registered id, because 1 requests an automatic id and 0 is
// refused. An empty name is never registered for name lookup.
TEST(SequenceTest, VariableLookups) {
  CLINTransportSequence seq(1, false);
  CLINTransportSequenceVar* a = seq.CreateVariable(1, 5, 0, "a");
  CLINTransportSequenceVar* unnamed = seq.CreateVariable(1, 6, 3, "");
  EXPECT_EQ(seq.GetVariable(1), nullptr);
  EXPECT_EQ(seq.GetVariable(0), nullptr);
  EXPECT_EQ(seq.GetVariable(2), a);
  EXPECT_EQ(seq.GetVariable(3), unnamed);
  EXPECT_EQ(unnamed->GetFlags(), 3u);
  EXPECT_EQ(seq.FindVariable("a"), a);
  EXPECT_EQ(seq.FindVariable("A"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(seq.FindVariable(""), nullptr);
  // A later variable of the same name takes the name over; the earlier stays registered by id.
  CLINTransportSequenceVar* a2 = seq.CreateVariable(1, 7, 0, "a");
  EXPECT_EQ(seq.FindVariable("a"), a2);
  EXPECT_EQ(seq.GetVariable(2), a);
}

// PlaceLabel binds a label to the index the next added step will get, and returns the sequence for
// chaining. Trace: start is placed at 0, two delays fill 0 and 1, so later gets 2 and the stop
// step lands there.
TEST(SequenceTest, LabelsPlaceAtTheNextStepOnce) {
  CLINTransportSequence seq(1, false);
  CLINTransportSequenceLabel* start = seq.CreateLabel("start");
  EXPECT_EQ(start->GetSequence(), &seq);
  EXPECT_EQ(seq.PlaceLabel(start), &seq);
  EXPECT_EQ(start->GetIndex(), 0);
  seq.AddDelay(1)->AddDelay(2);
  seq.PlaceLabel(start);
  EXPECT_EQ(start->GetIndex(), 0) << "a placed label keeps its index";
  CLINTransportSequenceLabel* later = seq.CreateLabel("");
  EXPECT_EQ(seq.GetLabelStep(later), nullptr) << "unplaced";
  seq.PlaceLabel(later)->AddStop();
  EXPECT_EQ(later->GetIndex(), 2);
  EXPECT_EQ(seq.GetLabelStep(later), seq.GetStep(2));
  EXPECT_EQ(seq.GetLabelStep(start), seq.GetStep(0));
  // A null label is accepted by both calls and yields null or the sequence itself.
  EXPECT_EQ(seq.GetLabelStep(nullptr), nullptr);
  EXPECT_EQ(seq.PlaceLabel(nullptr), &seq);
}

// zeta, alpha and the unnamed label all sit at step 0. zeta was created first, yet alpha is found
// at that step.
TEST(SequenceTest, LabelLookups) {
  CLINTransportSequence seq(1, false);
  CLINTransportSequenceLabel* zeta = seq.CreateLabel("zeta");
  CLINTransportSequenceLabel* alpha = seq.CreateLabel("alpha");
  CLINTransportSequenceLabel* unnamed = seq.CreateLabel("");
  seq.PlaceLabel(zeta)->PlaceLabel(alpha)->PlaceLabel(unnamed)->AddStop();
  EXPECT_EQ(seq.FindLabelAtStep(0), alpha) << "first in name order";
  EXPECT_EQ(seq.FindLabelAtStep(-1), nullptr);
  EXPECT_EQ(seq.FindLabelAtStep(1), nullptr);
  EXPECT_EQ(seq.FindLabel("zeta"), zeta);
  EXPECT_EQ(seq.FindLabel(""), nullptr);

  // An unplaced unnamed label is never found at -1.
  CLINTransportSequence other(2, false);
  other.CreateLabel("");
  EXPECT_EQ(other.FindLabelAtStep(-1), nullptr);

  // A later label takes the name over; the earlier stays owned and usable.
  CLINTransportSequenceLabel* zeta2 = seq.CreateLabel("zeta");
  EXPECT_EQ(seq.FindLabel("zeta"), zeta2);
  EXPECT_EQ(zeta->GetIndex(), 0);
  // The count of four is zeta, alpha, the unnamed label and zeta2.
  EXPECT_EQ(seq.GetLabels().size(), 4u);
}

// Once SetState moves the sequence off TSS_NEW, AddDelay is ignored but still returns the
// sequence. Reset goes back to TSS_NEW and keeps existing steps, so the new delay gets index 1.
TEST(SequenceTest, StepsAreAddedOnlyWhileNew) {
  CLINTransportSequence seq(1, false);
  seq.AddDelay(1);
  seq.SetState(TSS_SUCCESS, 100, 0);
  EXPECT_EQ(seq.AddDelay(2), &seq);
  EXPECT_EQ(seq.GetStepCount(), 1);
  seq.Reset();
  seq.AddDelay(3);
  EXPECT_EQ(seq.GetStepCount(), 2);
  EXPECT_EQ(seq.GetStep(1)->GetIndex(), 1);
}

// A TSS_NEW request changes nothing: state, time and step all stay as the TSS_ACTIVE call left
// them.
TEST(SequenceTest, SetStateIgnoresNew) {
  CLINTransportSequence seq(1, false);
  seq.SetState(TSS_ACTIVE, 50, 2);
  seq.SetState(TSS_NEW, 0, -1);
  EXPECT_EQ(seq.GetState(), TSS_ACTIVE);
  EXPECT_EQ(seq.GetStateTime(), 50u);
  EXPECT_EQ(seq.GetStateStep(), 2);
}

// The header step's rx_fill, rx buffer, sync_time and sync_index are set by hand in place of a
// run. Reset zeroes them and sets sync_index to -1. It also clears the variable's change time and
// step, the state, and the abort flag and value.
TEST(SequenceTest, ResetRestoresInitialValuesAndClearsRuntimeFields) {
  CLINTransportSequence seq(1, false);
  CLINTransportSequenceVar* v = seq.CreateVariable(1, 10, 1, "v");
  seq.AddLINHeader(0x3D, 2, LIN_CRC_EXT);
  auto* header = dynamic_cast<CLINTransportSequenceStep_Data*>(seq.GetStep(0));
  header->rx_fill = 5;
  header->GetRxBuffer()[0] = 0x55;
  header->sync_time = 10;
  header->sync_index = 0;
  v->SetValue(99);
  v->SetChange(1000, 0);
  // Changing the initial value after creation changes what Reset restores, so the check expects 11
  // rather than the 10 given at creation.
  v->SetInitialValue(11);
  seq.SetState(TSS_CRCFAILED, 900, 0);
  seq.SetAbort(3);

  seq.Reset();
  EXPECT_EQ(v->GetValue(), 11);
  EXPECT_EQ(v->GetChangeTime(), 0u);
  EXPECT_EQ(v->GetChangeStep(), -1);
  EXPECT_EQ(header->rx_fill, 0u);
  EXPECT_EQ(header->GetRxBuffer()[0], 0);
  EXPECT_EQ(header->sync_time, 0u);
  EXPECT_EQ(header->sync_index, -1);
  EXPECT_EQ(seq.GetState(), TSS_NEW);
  EXPECT_EQ(seq.GetStateTime(), 0u);
  EXPECT_EQ(seq.GetStateStep(), -1);
  EXPECT_FALSE(seq.GetAbortFlag());
  EXPECT_EQ(seq.GetAbortValue(), 0);
}

// TSS_SUCCESS and TSS_OUTOFMEMORY count as final and TSS_ACTIVE does not.
TEST(SequenceTest, StateTexts) {
  EXPECT_TRUE(IsFinalSequenceState(TSS_SUCCESS));
  EXPECT_TRUE(IsFinalSequenceState(TSS_OUTOFMEMORY));
  EXPECT_FALSE(IsFinalSequenceState(TSS_ACTIVE));
}

}  // namespace
