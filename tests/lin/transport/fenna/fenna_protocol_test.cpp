// The Fenna link codec: exact bytes of every host frame, and every report decoder fed one defect per
// case.
#include "lin/transport/fenna/fenna_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes the whole sequence as one download and returns its bytes. A status other than kOk fails
// the test through EXPECT_EQ without stopping it, so the caller still compares whatever bytes came
// back.
Bytes Download(CLINTransportSequence& sequence, FennaStartSettings settings = {}) {
  FennaDownload download;
  EXPECT_EQ(BuildFennaDownload(&sequence, settings, &download), FennaEncodeStatus::kOk);
  return download.bytes;
}

// Encodes a single step against a given slot map. It also checks that FennaStepFrameSize predicts
// the encoded length exactly, so the size count and the encoder cannot drift apart.
Bytes Step(CLINTransportSequence& sequence, int32_t index, const FennaSlotMap& slots = {},
           uint64_t power_pulse_us = 500000) {
  Bytes out;
  EXPECT_EQ(EncodeFennaStep(sequence.GetStep(index), slots, power_pulse_us, &out), FennaEncodeStatus::kOk);
  EXPECT_EQ(out.size(), FennaStepFrameSize(sequence.GetStep(index)));
  return out;
}

TEST(FennaDownload, EmptySequenceIsHeaderStartFrameAndEnd) {
  CLINTransportSequence sequence(1, false);
  FennaStartSettings settings;
  settings.log_mask = 1;
  settings.baud = 19200;
  settings.power_pulse_us = 500000;
  settings.data_step_delay_us = 10000;
  // The 30 bytes trace as follows. The outer header's LEN 23 counts the nested start frame: 6
  // header, 16 body and 1 end byte. Durations travel in 100 µs units, so 500000 µs becomes 0x1388
  // = 5000 and 10000 µs becomes 100. The baud 19200 is 0x4B00, the mask 1 takes four bytes, and a
  // last '\n' closes the outer frame.
  const Bytes expected = {':', 0x00, 23, 0xFF, 0x00, 0x01,                              // download
                          ':', 0x00, 16, 0xFC, 0x00, 0x00, 0, 0, 0, 1, 0, 0, 0x4B, 0x00,  // mask, baud
                          0, 0, 0x13, 0x88, 0, 0, 0, 100, '\n',                          // 5000, 100
                          '\n'};
  EXPECT_EQ(Download(sequence, settings), expected);
  EXPECT_EQ(expected.size(), 30u);
}

TEST(FennaDownload, TwoVariablesAndStopNestThreeFrames) {
  CLINTransportSequence sequence(1, false);
  sequence.CreateVariable(900, -2, 0, "b");
  sequence.CreateVariable(7, 0x01020304, 0x101, "a");
  sequence.AddStop();
  FennaDownload download;
  ASSERT_EQ(BuildFennaDownload(&sequence, {}, &download), FennaEncodeStatus::kOk);
  const Bytes& b = download.bytes;
  // Outer LEN 74 is the sum of three nested frames. The variable group is 6 + 28 + 1 = 35, the
  // step group is 6 + 9 + 1 = 16, and the start frame is 23. The outer header and final end byte
  // add the other 7.
  ASSERT_EQ(b.size(), 74u + 7u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{':', 0, 74, 0xFF, 0, 3}));
  EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 12), (Bytes{':', 0, 28, 0xFE, 0, 2}));
  // Slots in ascending id order; the low byte of the flags.
  EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 26), (Bytes{':', 0, 7, 0x30, 0, 0, 0, 0, 1, 2, 3, 4, 0x01, '\n'}));
  // Id 900 sorts after 7, so it gets slot 1. Its value -2 goes out as FFFFFFFE, and its flags' low
  // byte is 0.
  EXPECT_EQ(Bytes(b.begin() + 26, b.begin() + 40), (Bytes{':', 0, 7, 0x30, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0, '\n'}));
  EXPECT_EQ(b[40], '\n');
  // Variables take no step index, so the stop is step 0 and is the only frame in the step group
  // (count 1, LEN 9).
  EXPECT_EQ(Bytes(b.begin() + 41, b.begin() + 47), (Bytes{':', 0, 9, 0xFD, 0, 1}));
  EXPECT_EQ(Bytes(b.begin() + 47, b.begin() + 56), (Bytes{':', 0, 2, 0x04, 0, 0, 0, 0, '\n'}));
  EXPECT_EQ(b[56], '\n');
  // The start frame comes last, after the step group's end byte, with CMD 0xFC at offset 3.
  EXPECT_EQ(b[57], ':');
  EXPECT_EQ(b[60], 0xFC);
  EXPECT_EQ(b.back(), '\n');
  EXPECT_EQ(download.slots, (FennaSlotMap{{7, 0}, {900, 1}}));
  EXPECT_EQ(download.step_frames, 1);
}

TEST(FennaDownload, OversizedDataStepSendsNothing) {
  // Each pair puts 256 in one count, the tx count or the rx count. The delay is step 0, so the
  // refused data step is step 1. A refusal leaves no partial download behind.
  for (const auto& [tx, rx] : {std::pair<uint32_t, uint32_t>{256, 0}, {2, 256}}) {
    CLINTransportSequence sequence(1, false);
    sequence.AddDelay(1000);
    const Bytes tx_bytes(tx, 0x55);
    sequence.AddData(tx_bytes.data(), tx, rx, 0, false, LIN_CRC_NONE, LIN_CRC_NONE);
    FennaDownload download;
    EXPECT_EQ(BuildFennaDownload(&sequence, {}, &download), FennaEncodeStatus::kMessageLengthOutOfRange);
    EXPECT_TRUE(download.bytes.empty());
    EXPECT_EQ(download.failed_step, 1);
  }
  CLINTransportSequence fits(1, false);
  const Bytes max(255, 0x55);
  fits.AddData(max.data(), 255, 255, 0, false, LIN_CRC_NONE, LIN_CRC_NONE);
  // 30 is the empty download and 7 is the step group's header and end. A data frame is 15 fixed
  // bytes plus its tx bytes. Only the rx count is sent, not 255 rx bytes, so 255 is the largest
  // count that still encodes.
  EXPECT_EQ(Download(fits).size(), 30u + 7u + 15u + 255u);
}

TEST(FennaDownload, DownloadBeyondSixteenBitLengthIsRefused) {
  CLINTransportSequence sequence(1, false);
  const Bytes tx(255, 0);
  // Each frame is 15 + 255 = 270 bytes, and 260 of them make 70200 bytes. That is more than the
  // 16-bit LEN's 65535, so the download is refused as a whole.
  for (int i = 0; i < 260; ++i) sequence.AddData(tx.data(), 255, 0, 0, false, LIN_CRC_NONE, LIN_CRC_NONE);
  FennaDownload download;
  EXPECT_EQ(BuildFennaDownload(&sequence, {}, &download), FennaEncodeStatus::kDownloadTooLarge);
  EXPECT_TRUE(download.bytes.empty());
}

// One frame per step type, built by the sequence's own builders.
TEST(FennaSteps, OneFramePerStepType) {
  CLINTransportSequence s(1, false);
  CLINTransportSequenceVar* a = s.CreateVariable(10, 0, 0, "a");
  CLINTransportSequenceVar* b = s.CreateVariable(20, 0, 0, "b");
  CLINTransportSequenceLabel* here = s.CreateLabel("here");
  CLINTransportSequenceLabel* nowhere = s.CreateLabel("nowhere");
  // The slot map is given directly rather than taken from a download, so only ids 10 and 20 have
  // slots.
  const FennaSlotMap slots = {{10, 0}, {20, 1}};
  const uint8_t master[] = {0x55, 0x3C, 1, 2};
  s.AddAbortPoint();                                                  // 0
  s.AddSyncPoint();                                                   // 1
  s.AddWatchdog(250000);                                              // 2
  s.AddStop();                                                        // 3
  // PlaceLabel binds here to the next step added, the goto at index 4. Nowhere is never placed.
  s.PlaceLabel(here)->AddGoto(nowhere);                               // 4
  s.AddIfElseVarConst(a, VC_GREATER, -1, here, nowhere);              // 5
  s.AddIfElseVarVar(a, VC_CHANGED, b, nowhere, here);                 // 6
  s.AddOpVarConst(a, b, VOP_ADD, 0x12345678);                         // 7
  s.AddOpConstVar(b, 3, VOP_SHL_ARITH, a);                            // 8
  s.AddOpVarVar(a, a, VOP_XOR, b);                                    // 9
  s.AddDataRead(b, here, 2, 5, 3);                                    // 10
  s.AddDataWrite(here, 1, a, 6, 2, true);                             // 11
  s.AddData(master, 4, 6, 16, true, LIN_CRC_CLASSIC, LIN_CRC_EXT);    // 12
  s.AddDelay(1234567);                                                // 13
  s.AddRefDelay(5000, nullptr, true);                                 // 14
  s.AddPower(true);                                                   // 15
  s.AddBaud(115200);                                                  // 16
  s.AddSetDataStepDelay(20000, true);                                 // 17
  // The default duration takes Step's power_pulse_us argument: 500000 µs gives 0x1388 in case 18.
  s.AddPowerPulse(kPowerPulseTransportDefault, PPWM_ON);              // 18
  s.AddSetDataStepFailTarget(DSFR_CRC_FAIL | DSFR_RX_MISSING, FTCM_SET, here);  // 19
  s.AddSetLoggingMode(LMF_BUS_ACTION, true);                          // 20
  // Id 77 has no slot in the map, so this step checks how a missing variable is encoded.
  s.AddOpVarConst(77, a->GetId(), VOP_ASSIGN, 0);                     // 21: a variable not downloaded

  struct Case {
    int32_t index;
    Bytes frame;
  };
  // In every frame the step type code is the CMD byte, the header count is zero, and the body
  // starts with the 16-bit step index, with fields big-endian. Here resolves to 4, and the
  // unplaced nowhere to 0xFFFF. Durations are divided by 100 with the remainder dropped: 250000
  // gives 0x09C4, 1234567 gives 0x3039 = 12345, and 5000 gives 50. In case 21, the unmapped id 77
  // becomes 0xFFFF, and the step still encodes with kOk.
  const Case cases[] = {
      {0, {':', 0, 2, 1, 0, 0, 0, 0, '\n'}},
      {1, {':', 0, 2, 2, 0, 0, 0, 1, '\n'}},
      {2, {':', 0, 6, 3, 0, 0, 0, 2, 0, 0, 0x09, 0xC4, '\n'}},
      {3, {':', 0, 2, 4, 0, 0, 0, 3, '\n'}},
      {4, {':', 0, 4, 5, 0, 0, 0, 4, 0xFF, 0xFF, '\n'}},
      {5, {':', 0, 13, 6, 0, 0, 0, 5, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 4, 0xFF, 0xFF, '\n'}},
      {6, {':', 0, 11, 7, 0, 0, 0, 6, 0, 0, 6, 0, 1, 0xFF, 0xFF, 0, 4, '\n'}},
      {7, {':', 0, 11, 8, 0, 0, 0, 7, 0, 0, 0, 1, 1, 0x12, 0x34, 0x56, 0x78, '\n'}},
      {8, {':', 0, 11, 9, 0, 0, 0, 8, 0, 1, 0, 0, 0, 3, 11, 0, 0, '\n'}},
      {9, {':', 0, 9, 10, 0, 0, 0, 9, 0, 0, 0, 0, 8, 0, 1, '\n'}},
      {10, {':', 0, 9, 11, 0, 0, 0, 10, 0, 1, 0, 4, 2, 3, 5, '\n'}},
      {11, {':', 0, 10, 12, 0, 0, 0, 11, 0, 0, 0, 4, 1, 2, 6, 1, '\n'}},
      {12, {':', 0, 12, 13, 0, 0, 0, 12, 4, 6, 1, 1, 2, 16, 0x55, 0x3C, 1, 2, '\n'}},
      {13, {':', 0, 6, 14, 0, 0, 0, 13, 0, 0, 0x30, 0x39, '\n'}},
      {14, {':', 0, 9, 15, 0, 0, 0, 14, 0, 0, 0, 50, 0xFF, 0xFF, 1, '\n'}},
      {15, {':', 0, 3, 16, 0, 0, 0, 15, 1, '\n'}},
      {16, {':', 0, 6, 17, 0, 0, 0, 16, 0, 1, 0xC2, 0x00, '\n'}},
      {17, {':', 0, 7, 18, 0, 0, 0, 17, 0, 0, 0, 200, 1, '\n'}},
      {18, {':', 0, 7, 19, 0, 0, 0, 18, 2, 0, 0, 0x13, 0x88, '\n'}},
      {19, {':', 0, 9, 20, 0, 0, 0, 19, 0, 4, 1, 0, 0, 0, 0x50, '\n'}},
      {20, {':', 0, 7, 21, 0, 0, 0, 20, 0, 0, 0, 1, 1, '\n'}},
      {21, {':', 0, 11, 8, 0, 0, 0, 21, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, '\n'}},
  };
  for (const Case& c : cases) {
    // The streamed step index names the case that failed.
    EXPECT_EQ(Step(s, c.index, slots), c.frame) << "step " << c.index;
  }
  // The transport's own power-pulse duration: 500 ms.
  EXPECT_EQ(Step(s, 18, slots, 500000)[12], 0x88);
}

TEST(FennaSteps, InvalidStepIsLeftOutOfTheList) {
  // A step with an invalid type has no frame layout, which tests how the encoder skips an unknown
  // step.
  class Odd : public CLINTransportSequenceStep {
   public:
    Odd() : CLINTransportSequenceStep(TSST_INVALID) {}
  };
  CLINTransportSequence sequence(1, false);
  sequence.AddStop();
  sequence.AddStep(new Odd);
  sequence.AddStop();
  FennaDownload download;
  ASSERT_EQ(BuildFennaDownload(&sequence, {}, &download), FennaEncodeStatus::kOk);
  // The skipped step's index is recorded and no frame is written for it. The two stops still
  // encode, so the step group header reads count 2 and LEN 18 = 2 × 9.
  EXPECT_EQ(download.skipped_steps, std::vector<int32_t>{1});
  EXPECT_EQ(download.step_frames, 2);
  const Bytes& b = download.bytes;
  EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 12), (Bytes{':', 0, 18, 0xFD, 0, 2}));
}

TEST(FennaHostFrames, EnableAbortPush) {
  // Offset 6 holds the enable flag, as the false case shows. The abort frame's one-byte body is
  // its argument.
  EXPECT_EQ(EncodeFennaEnable(true), (Bytes{':', 0, 7, 0xFA, 0, 0, 1, 0, 1, 0, 2, 0, 1, '\n'}));
  EXPECT_EQ(EncodeFennaEnable(false)[6], 0);
  EXPECT_EQ(EncodeFennaAbort(0x42), (Bytes{':', 0, 1, 0xF9, 0, 0, 0x42, '\n'}));
  const FennaPushEntry entry{3, -1};
  // Each push entry nests a 0x40 record, here slot 3 with value -1 as FFFFFFFF, ahead of the
  // push's own end byte. The header count gives the number of entries.
  EXPECT_EQ(EncodeFennaPush(1, std::span(&entry, 1)),
            (Bytes{':', 0, 17, 0xFB, 0, 1, 0, 1, ':', 0, 6, 0x40, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, '\n', '\n'}));
  EXPECT_EQ(EncodeFennaPush(2, {}), (Bytes{':', 0, 4, 0xFB, 0, 0, 0, 2, '\n'}));
}

TEST(FennaVersion, OnlyOneTwoXWithXAtLeastOne) {
  // The helper builds a version frame without the leading ':'. Major, minor and patch go out as
  // big-endian 16-bit fields, and the last byte is the end marker.
  auto frame = [](uint16_t major, uint16_t minor, uint16_t patch, uint8_t end = '\n') {
    return std::array<uint8_t, 12>{0, 6, 0xF0, 0, 0, static_cast<uint8_t>(major >> 8), static_cast<uint8_t>(major),
                                   static_cast<uint8_t>(minor >> 8), static_cast<uint8_t>(minor),
                                   static_cast<uint8_t>(patch >> 8), static_cast<uint8_t>(patch), end};
  };
  // Only 1.2.x with x of at least 1 passes. 1.2.0 is too old, and any other major or minor is not
  // compatible. A bad end byte gives kNoEnd even when the version itself would pass.
  EXPECT_EQ(CheckFennaVersion(frame(1, 2, 0)), FennaVersionStatus::kTooOld);
  EXPECT_EQ(CheckFennaVersion(frame(1, 3, 5)), FennaVersionStatus::kNotCompatible);
  EXPECT_EQ(CheckFennaVersion(frame(2, 0, 0)), FennaVersionStatus::kNotCompatible);
  EXPECT_EQ(CheckFennaVersion(frame(1, 2, 7)), FennaVersionStatus::kOk);
  EXPECT_EQ(CheckFennaVersion(frame(1, 2, 7, 'x')), FennaVersionStatus::kNoEnd);
}

// ---- Reports: one defect per case ----------------------------------------------------------------

FennaDecodeStatus DecodeWhole(const Bytes& frame) {
  // Decodes the header first. Then it requires the bytes after it to match BodySize before any
  // body decoder runs. A truncated frame, or an outer LEN edit, fails here with kLengthMismatch.
  FennaReportHeader header;
  FennaDecodeStatus status = DecodeFennaReportHeader(frame, &header);
  if (status != FennaDecodeStatus::kOk) return status;
  // The body starts after the 6-byte header and runs to the frame's end byte, which it includes.
  const std::span<const uint8_t> body = std::span(frame).subspan(kFennaHeaderSize);
  if (body.size() != header.BodySize()) return FennaDecodeStatus::kLengthMismatch;
  switch (header.cmd) {
    case kFennaCmdStateReport: {
      FennaStateReport report;
      return DecodeFennaStateReport(header, body, &report);
    }
    case kFennaCmdRunResult: {
      FennaRunResult report;
      return DecodeFennaRunResult(header, body, &report);
    }
    case kFennaCmdBusAction: {
      FennaBusAction report;
      return DecodeFennaBusAction(header, body, &report);
    }
    // Any accepted CMD other than state, run result or bus action is sent to the sync decoder.
    default: {
      FennaSyncReport report;
      return DecodeFennaSyncReport(header, body, &report);
    }
  }
}

TEST(FennaReports, GoodReportsDecode) {
  FennaReportHeader header;
  const Bytes state = {':', 0, 1, 0xDF, 0, 0, 18, '\n'};
  ASSERT_EQ(DecodeFennaReportHeader(state, &header), FennaDecodeStatus::kOk);
  FennaStateReport state_report;
  ASSERT_EQ(DecodeFennaStateReport(header, std::span(state).subspan(6), &state_report), FennaDecodeStatus::kOk);
  EXPECT_EQ(state_report.state, 18);

  // The run result holds step 9, state 3 and time FFFFFFFE = -2. Reported times are in 100 µs
  // units, so -2 becomes -200 (cast to uint64) and 12345 becomes 1234500.
  const Bytes result = {':', 0, 7, 0xDD, 0, 0, 0, 9, 3, 0xFF, 0xFF, 0xFF, 0xFE, '\n'};
  ASSERT_EQ(DecodeFennaReportHeader(result, &header), FennaDecodeStatus::kOk);
  FennaRunResult run;
  ASSERT_EQ(DecodeFennaRunResult(header, std::span(result).subspan(6), &run), FennaDecodeStatus::kOk);
  EXPECT_EQ(run.step, 9);
  EXPECT_EQ(run.state, 3);
  EXPECT_EQ(run.time, -2);
  EXPECT_EQ(FennaReportedTimeUs(run.time), static_cast<uint64_t>(-200));
  EXPECT_EQ(FennaReportedTimeUs(12345), 1234500u);

  // The bus action body is LEN 16: step 2, aux 1, time 4 (0x100 = 256), entry 2, break length 1,
  // then each byte count followed by its bytes.
  const Bytes action = {':', 0, 16, 0xDC, 0, 0, 0, 4, 7, 0, 0, 1, 0, 0, 9, 16, 2, 0x55, 0x3C, 2, 0x55, 0x3C, '\n'};
  ASSERT_EQ(DecodeFennaReportHeader(action, &header), FennaDecodeStatus::kOk);
  FennaBusAction bus;
  ASSERT_EQ(DecodeFennaBusAction(header, std::span(action).subspan(6), &bus), FennaDecodeStatus::kOk);
  EXPECT_EQ(bus.step, 4);
  EXPECT_EQ(bus.aux, 7);
  EXPECT_EQ(bus.time, 256);
  EXPECT_EQ(bus.entry_number, 9);
  EXPECT_EQ(bus.break_length, 16);
  EXPECT_EQ(bus.tx, (Bytes{0x55, 0x3C}));
  EXPECT_EQ(bus.rx, (Bytes{0x55, 0x3C}));
}

// LEN 65 = 9 fixed bytes + the value group's 33 (6 + 2 × 13 + 1) + the data group's 23 (6 + 16 +
// 1). The report's count is 2 groups, and each group's count is its number of records.
Bytes SyncWithData() {
  // step 5, time 100; values: slot 0 = 7, slot 1 = -1; data: step 3, tx 55, rx 55 3C.
  return {':', 0, 65, 0xDB, 0, 2, 0, 5, 0xAA, 0, 0, 0, 100, 0xBB, 0xCC,
          ':', 0, 26, 0x60, 0, 2,
          ':', 0, 6, 0x61, 0, 0, 0, 0, 0, 0, 0, 7, '\n',
          ':', 0, 6, 0x61, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, '\n',
          '\n',
          ':', 0, 16, 0x70, 0, 1,
          ':', 0, 9, 0x71, 0, 0, 0, 3, 0, 1, 0x55, 0, 2, 0x55, 0x3C, '\n',
          '\n',
          '\n'};
}

TEST(FennaReports, SyncReportDecodes) {
  const Bytes frame = SyncWithData();
  FennaReportHeader header;
  ASSERT_EQ(DecodeFennaReportHeader(frame, &header), FennaDecodeStatus::kOk);
  // BodySize is LEN plus the end byte: 6 + 65 + 1 = 72 bytes in all.
  ASSERT_EQ(frame.size(), header.BodySize() + kFennaHeaderSize);
  FennaSyncReport sync;
  ASSERT_EQ(DecodeFennaSyncReport(header, std::span(frame).subspan(6), &sync), FennaDecodeStatus::kOk);
  EXPECT_EQ(sync.step, 5);
  EXPECT_EQ(sync.time, 100);
  ASSERT_EQ(sync.values.size(), 2u);
  EXPECT_EQ(sync.values[1].slot, 1);
  EXPECT_EQ(sync.values[1].value, -1);
  ASSERT_EQ(sync.data.size(), 1u);
  EXPECT_EQ(sync.data[0].step, 3);
  EXPECT_EQ(sync.data[0].tx, Bytes{0x55});
  EXPECT_EQ(sync.data[0].rx, (Bytes{0x55, 0x3C}));
}

TEST(FennaReports, EachDefectIsMalformed) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> defect;
    FennaDecodeStatus status;
  };
  // Offsets into SyncWithData are as follows. The value group starts at 15, with its CMD at 18 and
  // count at 20. The first value record has LEN at 23, CMD at 24 and end at 33. The value group
  // ends at 47. In the data record, LEN is at 56, CMD at 57, the tx count ends at 63, the rx count
  // ends at 66, and the record ends at 69.
  const Case sync_cases[] = {
      {"stray byte before ':'", [](Bytes& b) { b[0] = 0x00; }, FennaDecodeStatus::kNoStart},
      {"unknown CMD", [](Bytes& b) { b[3] = 0xDE; }, FennaDecodeStatus::kUnknownCommand},
      {"bad final end", [](Bytes& b) { b.back() = 'x'; }, FennaDecodeStatus::kNoEnd},
      {"truncated", [](Bytes& b) { b.pop_back(); }, FennaDecodeStatus::kLengthMismatch},
      {"group without ':'", [](Bytes& b) { b[15] = 0; }, FennaDecodeStatus::kNoStart},
      {"unknown group", [](Bytes& b) { b[18] = 0x62; }, FennaDecodeStatus::kUnknownCommand},
      {"value record CMD", [](Bytes& b) { b[24] = 0x62; }, FennaDecodeStatus::kUnknownCommand},
      {"value record LEN", [](Bytes& b) { b[23] = 7; }, FennaDecodeStatus::kLengthMismatch},
      {"value record end", [](Bytes& b) { b[33] = 0; }, FennaDecodeStatus::kNoEnd},
      {"more value records than the group holds", [](Bytes& b) { b[20] = 3; }, FennaDecodeStatus::kCountBeyondLength},
      {"fewer value records than the group holds", [](Bytes& b) { b[20] = 1; }, FennaDecodeStatus::kCountBeyondLength},
      {"group end", [](Bytes& b) { b[47] = 0; }, FennaDecodeStatus::kNoEnd},
      {"more groups than the report holds", [](Bytes& b) { b[5] = 3; }, FennaDecodeStatus::kCountBeyondLength},
      {"fewer groups than the report holds", [](Bytes& b) { b[5] = 1; }, FennaDecodeStatus::kCountBeyondLength},
      {"data record CMD", [](Bytes& b) { b[57] = 0x72; }, FennaDecodeStatus::kUnknownCommand},
      {"data record tx count beyond LEN", [](Bytes& b) { b[63] = 9; }, FennaDecodeStatus::kCountBeyondLength},
      {"data record rx count beyond LEN", [](Bytes& b) { b[66] = 3; }, FennaDecodeStatus::kCountBeyondLength},
      {"data record rx count short of LEN", [](Bytes& b) { b[66] = 1; }, FennaDecodeStatus::kCountBeyondLength},
      {"data record LEN beyond the group", [](Bytes& b) { b[56] = 30; }, FennaDecodeStatus::kCountBeyondLength},
      {"data record LEN below its fields", [](Bytes& b) { b[56] = 5; }, FennaDecodeStatus::kLengthMismatch},
      {"data record end", [](Bytes& b) { b[69] = 0; }, FennaDecodeStatus::kNoEnd},
      {"report LEN below its header", [](Bytes& b) { b[2] = 8; }, FennaDecodeStatus::kLengthMismatch},
  };
  // Each case starts from a fresh copy, and the untouched frame must first decode cleanly. Any new
  // status therefore comes from the one injected defect.
  for (const Case& c : sync_cases) {
    Bytes frame = SyncWithData();
    ASSERT_EQ(DecodeWhole(frame), FennaDecodeStatus::kOk);
    c.defect(frame);
    EXPECT_EQ(DecodeWhole(frame), c.status) << c.name;
  }

  const Bytes action = {':', 0, 16, 0xDC, 0, 0, 0, 4, 7, 0, 0, 1, 0, 0, 9, 16, 2, 0x55, 0x3C, 2, 0x55, 0x3C, '\n'};
  // Offset 2 is LEN, 16 is the tx count and 19 is the rx count. Shrinking LEN trips DecodeWhole's
  // size check. Changing a count trips the decoder's own accounting.
  const Case action_cases[] = {
      {"tx count beyond LEN", [](Bytes& b) { b[16] = 200; }, FennaDecodeStatus::kCountBeyondLength},
      {"rx count beyond LEN", [](Bytes& b) { b[19] = 3; }, FennaDecodeStatus::kCountBeyondLength},
      {"counts short of LEN", [](Bytes& b) { b[19] = 1; }, FennaDecodeStatus::kCountBeyondLength},
      {"LEN below the fields", [](Bytes& b) { b[2] = 11; }, FennaDecodeStatus::kLengthMismatch},
      {"bad end", [](Bytes& b) { b.back() = ':'; }, FennaDecodeStatus::kNoEnd},
  };
  for (const Case& c : action_cases) {
    Bytes frame = action;
    ASSERT_EQ(DecodeWhole(frame), FennaDecodeStatus::kOk);
    c.defect(frame);
    EXPECT_EQ(DecodeWhole(frame), c.status) << c.name;
  }

  const Bytes state = {':', 0, 1, 0xDF, 0, 0, 3, '\n'};
  const Bytes result = {':', 0, 7, 0xDD, 0, 0, 0, 9, 3, 0, 0, 0, 1, '\n'};
  const Case short_cases[] = {
      {"state LEN", [](Bytes& b) { b[2] = 2; }, FennaDecodeStatus::kLengthMismatch},
      {"state end", [](Bytes& b) { b[7] = 0; }, FennaDecodeStatus::kNoEnd},
  };
  // These frames are not checked clean first. The edit to LEN makes the body size disagree with
  // LEN + 1, and the end edit replaces the final byte at offset 7.
  for (const Case& c : short_cases) {
    Bytes frame = state;
    c.defect(frame);
    EXPECT_EQ(DecodeWhole(frame), c.status) << c.name;
  }
  Bytes bad_result = result;
  // LEN 8 asks for one byte more than the body holds. Offset 13 is the run result's end byte.
  bad_result[2] = 8;
  EXPECT_EQ(DecodeWhole(bad_result), FennaDecodeStatus::kLengthMismatch);
  bad_result = result;
  bad_result[13] = 0;
  EXPECT_EQ(DecodeWhole(bad_result), FennaDecodeStatus::kNoEnd);
}

}  // namespace
