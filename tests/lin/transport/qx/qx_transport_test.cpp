// The QX transport on the simulated QX adapter and bus: exact NUV messages and bus bytes, the
// check before a run, and every failure of the adapter, the link and the slave ending in its state.
#include "lin/transport/qx/qx_transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lin/transport/lin_master.h"
#include "sim/lin_frame.h"
#include "tests/lin/transport/qx/qx_bus_fixture.h"
#include "tests/support/wait_for.h"

namespace {

using qx_test::Bytes;
using qx_test::Msg;
using qx_test::Report;
using ReportList = std::vector<Report>;

// Lower-case hex, high nibble first, two digits per byte, the form the host writes payloads in:
// kData8 becomes 0102030405060708.
std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

// a is taken by value, so the caller's vector is untouched; used to build expected bus frames from
// parts.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reports raised by the transport carry the tag LINTR; library errors carry LM and are spelled out
// in full where expected.
Report Error(int code, const std::string& text) { return {"LINTR", RT_ERROR, code, text}; }

const Bytes kData8{1, 2, 3, 4, 5, 6, 7, 8};
// Each run starts by writing this config for the default InitBaud of 19200, 0x4B00 appearing as
// 4b00, so it heads the Writes() lists below.
const Bytes kConfig19200 = Msg(0x9F, "00004b000000");

// ---- Configuration and facade ------------------------------------------------------------------

TEST(QXMasterTransportConfigTest, KeysDefaultsValidationAndChoices) {
  CLINQXMasterTransportConfig config;
  EXPECT_EQ(config.GetTypeName(), "QX_LIN");
  std::set<std::string> names;
  config.GetParameterNames(names);
  // Only these three keys are listed, though Validate below also accepts BreakMode.
  EXPECT_EQ(names, (std::set<std::string>{"InitBaud", "Port", "PowerPulse"}));
  EXPECT_EQ(config.GetParameter("Port"), "\\\\.\\COM1");
  EXPECT_EQ(config.GetParameter("InitBaud"), "19200");
  EXPECT_EQ(config.GetParameter("PowerPulse"), "328");
  EXPECT_EQ(config.GetParameterLevel("Port"), 1);
  EXPECT_EQ(config.GetParameterLevel("InitBaud"), 2);
  EXPECT_EQ(config.GetParameterLevel("PowerPulse"), 4);
  // PowerPulse 0 is refused and 100000 is the largest accepted; InitBaud runs from 2400 to 115200.
  // Validate accepts InitBaud 115200, though opening with it fails because the rate needs more
  // than 16 bits.
  const struct {
    const char* name;
    const char* value;
    bool valid;
  } cases[] = {{"PowerPulse", "0", false}, {"PowerPulse", "100000", true}, {"PowerPulse", "100001", false},
               {"InitBaud", "2399", false}, {"InitBaud", "115200", true},  {"InitBaud", "115201", false},
               {"Port", "sim:anything", true}, {"BreakMode", "TRB", true}};
  for (const auto& c : cases) EXPECT_EQ(config.Validate(c.name, c.value), c.valid) << c.name << "=" << c.value;
  // For a key without choices GetChoices returns false and empties the set, so the stale entry is
  // gone.
  std::set<std::string> choices{"stale"};
  EXPECT_FALSE(config.GetChoices("InitBaud", choices));
  EXPECT_TRUE(choices.empty());
  // Port choices list the simulated lines alive at the call, so this line must exist before
  // GetChoices runs.
  sim::SimulatedLine line("sim:qx-choices", nullptr);
  EXPECT_TRUE(config.GetChoices("Port", choices));
  EXPECT_EQ(choices.count("sim:qx-choices"), 1u);
}

TEST(QXMasterTransportTest, MadeByTheFacadeButNotListed) {
  qx_test::ReportRecorder::Instance().Take();
  COSAReporter root("ROOT", &qx_test::ReportRecorder::Callback, 0);
  CLINMaster master(&root);
  // The facade parses the type name and comma-separated parameters; PowerPulse is scaled by 1000
  // on the way, so 500 reads back as 500000.
  CLINTransport* transport = master.CreateTransport("QX_LIN:Port=sim:qx-nowhere,InitBaud=10417,PowerPulse=500");
  auto* qx = dynamic_cast<CLINQXMasterTransport*>(transport);
  ASSERT_NE(qx, nullptr);
  EXPECT_EQ(qx->GetPortName(), "sim:qx-nowhere");
  EXPECT_EQ(qx->GetBaudrate(), 10417u);
  EXPECT_EQ(qx->GetPowerPulseDuration(), 500000u);
  EXPECT_FALSE(qx->IsOpen());
  // Of codes 0 to 11, only 1 to 8 are supported.
  for (uint32_t code = 0; code < 12; ++code) EXPECT_EQ(qx->IsFeatureSupported(code), code >= 1 && code <= 8) << code;
  // Neither a break length nor a pulse duration can be set through these calls, not even 328000,
  // the default pulse.
  EXPECT_FALSE(qx->SetBreakLength(13));
  EXPECT_FALSE(qx->SetPowerPulseDuration(328000));
  EXPECT_EQ(qx->GetLibrary()->GetTag(), "LM");
  // The facade frees the transport; qx is not used after this.
  CLINMaster::DeleteTransport(transport);
  std::set<std::string> listed;
  CLINMaster::GetSupportedTransports(listed);
  // The facade makes QX_LIN transports without listing the type among the supported ones.
  EXPECT_EQ(listed.count("QX_LIN"), 0u);
  EXPECT_EQ(qx_test::ReportRecorder::Instance().Take(), ReportList{});
}

TEST(QXMasterTransportTest, FrameIdFromPID) {
  // A protected id is the 6-bit frame id plus two parity bits; each of the 64 maps back, and a
  // byte with wrong parity maps to 0xFF.
  for (uint8_t id = 0; id < 64; ++id) EXPECT_EQ(CLINQXMasterTransport::FrameIdFromPID(sim::ProtectedId(id)), id);
  EXPECT_EQ(CLINQXMasterTransport::FrameIdFromPID(0x3D), 0xFF) << "parity bits wrong";
}

// ---- Open and close ----------------------------------------------------------------------------

class QxTransportTest : public qx_test::QxBusTest {};

TEST_F(QxTransportTest, OpenConfiguresTheAdapterAndCloseJoins) {
  CreateTransport("InitBaud=10417");
  ASSERT_TRUE(transport_->Open());
  EXPECT_TRUE(transport_->IsOpen());
  // The port itself runs at 500000 baud; the LIN rate of 10417 reaches the adapter as 0x28B1, the
  // digits 28b1 in the config message.
  EXPECT_EQ(line_.log().Describe({sim::TrafficKind::kOpen, sim::TrafficKind::kLineSettings, sim::TrafficKind::kPurge}),
            (std::vector<std::string>{"OPEN", "BAUD 500000", "PURGE 2", "PURGE 1"}));
  EXPECT_EQ(Writes(), std::vector<Bytes>{Msg(0x9F, "000028b10000")});
  EXPECT_EQ(adapter_.bit_rate(), 10417u);

  // A second Open is refused with code 3 instead of being ignored.
  EXPECT_FALSE(transport_->Open());
  EXPECT_EQ(Reports(), ReportList{Error(3, "Port already open.")});
  EXPECT_TRUE(transport_->Close());
  EXPECT_FALSE(transport_->IsOpen());
  EXPECT_FALSE(line_.IsOpen());
  EXPECT_TRUE(transport_->Close());
  // After Close the transport stays unusable: Open reports a failed initialization instead of
  // reopening.
  EXPECT_FALSE(transport_->Open()) << "a closed transport is not opened again";
  EXPECT_EQ(Reports(), ReportList{Error(3, "Can't open transport due to failed initialization of object.")});
  // refused counts requests the adapter would not take, so zero means each request was valid for
  // it.
  EXPECT_EQ(adapter_.refused(), 0);
}

TEST_F(QxTransportTest, AFailedOpenLeavesTheTransportClosed) {
  const struct {
    const char* name;
    std::string parameters;
    std::function<void()> fault;
    ReportList reports;
  } cases[] = {
      {"no such port", "Port=sim:qx-missing", [] {},
       {{"LM", RT_ERROR, 4, "Win Error: 'No such file or directory'"}, Error(3, "Can't open transport.")}},
      {"rate beyond the 16-bit field", "InitBaud=115200", [] {}, {Error(3, "Can't config transport.")}},
      {"adapter silent", "", [this] { adapter_.InjectSilence(1, sim::QxAdapter::Answers::kConfig); }, {Error(5, "LIN config timeout.")}},
      {"adapter garbled", "", [this] { adapter_.InjectNonHexDigit(1, sim::QxAdapter::Answers::kConfig); }, {Error(5, "LIN config timeout.")}},
  };
  // Faults are cleared first so one case's injection cannot reach the next, and the transport is
  // made after the fault is set, so the fault hits its Open. For a missing port, the library's
  // ENOENT report comes before the transport's own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    adapter_.ClearFaults();
    c.fault();
    CreateTransport(c.parameters);
    EXPECT_FALSE(transport_->Open());
    EXPECT_FALSE(transport_->IsOpen());
    EXPECT_FALSE(line_.IsOpen());
    EXPECT_EQ(Reports(), c.reports);
    // Destroying a transport whose Open failed reports nothing further.
    transport_.reset();
    EXPECT_EQ(Reports(), ReportList{});
  }
}

// ---- Frames ------------------------------------------------------------------------------------

TEST_F(QxTransportTest, FramesAndHeadersGoOutAsAdapterRequests) {
  OpenTransport();
  // Turns on the per-step log entries that TakeLogEntries collects below.
  transport_->SetLogMask(LMF_BUS_ACTION);
  slave_.SetResponse(0x20, {0x11, 0x22, 0x33, 0x44}, sim::ChecksumModel::kClassic);
  slave_.SetResponse(0x21, {0xA0, 0xB0}, sim::ChecksumModel::kEnhanced);
  const uint8_t two[] = {0xC1, 0xC2};
  CLINTransportSequence* sequence = NewSequence();
  // Frames go out as 0x92 with the enhanced checksum and 0x90 with classic; headers as 0x93 and
  // 0x91. Payloads shorter than eight, like the two bytes here, are padded with ff.
  sequence->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT)->AddLINFrame(0x3C, two, 2, LIN_CRC_CLASSIC);
  sequence->AddLINHeader(0x20, 4, LIN_CRC_CLASSIC)->AddLINHeader(0x21, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Reports(), ReportList{});
  EXPECT_EQ(Writes(), (std::vector<Bytes>{kConfig19200, Msg(0x92, "000810" + Hex(kData8)),
                                          Msg(0x90, "00023cc1c2ffffffffffff"), Msg(0x91, "000420"), Msg(0x93, "000221")}))
      << "a header asks for the checksum kind it is checked with";

  const uint8_t p10 = sim::ProtectedId(0x10);
  const uint8_t p3c = sim::ProtectedId(0x3C);
  const uint8_t p20 = sim::ProtectedId(0x20);
  const uint8_t p21 = sim::ProtectedId(0x21);
  const std::vector<sim::BusFrame> frames = bus_.Frames();
  ASSERT_EQ(frames.size(), 4u);
  // On the bus each frame is a break, sync 0x55, protected id, data and checksum; the enhanced
  // checksum also covers the protected id, the classic one only the data.
  EXPECT_EQ(frames[0].bytes, Cat(Cat({0x55, p10}, kData8), {sim::FrameChecksum(sim::ChecksumModel::kEnhanced, p10, kData8)}));
  EXPECT_EQ(frames[1].bytes, (Bytes{0x55, p3c, 0xC1, 0xC2, sim::FrameChecksum(sim::ChecksumModel::kClassic, p3c, Bytes{0xC1, 0xC2})}));
  const uint8_t cs20 = sim::FrameChecksum(sim::ChecksumModel::kClassic, p20, Bytes{0x11, 0x22, 0x33, 0x44});
  const uint8_t cs21 = sim::FrameChecksum(sim::ChecksumModel::kEnhanced, p21, Bytes{0xA0, 0xB0});
  EXPECT_EQ(frames[2].bytes, (Bytes{0x55, p20, 0x11, 0x22, 0x33, 0x44, cs20}));
  for (const sim::BusFrame& frame : frames) EXPECT_TRUE(frame.has_break);

  // Responses are completed with their own checksum; master frames read back as sent.
  auto* header = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(2));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(Bytes(header->GetRxBuffer(), header->GetRxBuffer() + 7), (Bytes{0x55, p20, 0x11, 0x22, 0x33, 0x44, cs20}));
  EXPECT_EQ(header->rx_fill, 7u);
  // One log entry per data step; for a master frame, what was read back equals what was sent.
  const std::vector<qx_test::KeptEntry> entries = TakeLogEntries(4);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].rx, (Bytes{0x55, p21, 0xA0, 0xB0, cs21}));
  EXPECT_EQ(entries[0].rx, entries[0].tx);
  // Consecutive data steps start at least 10000 microseconds apart.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_GE(entries[i].time - entries[i - 1].time, 10000u) << "data-step spacing";
  EXPECT_EQ(adapter_.refused(), 0);
}

TEST_F(QxTransportTest, LongestFrameAndVariablesJumpsAndDelays) {
  OpenTransport();
  transport_->SetLogMask(LMF_BUS_ACTION);
  const Bytes data66(66, 0x5A);
  CLINTransportSequence* sequence = NewSequence();
  // 66 is the largest payload: count 0042, and 69 bytes on the bus with sync, id and checksum.
  sequence->AddLINFrame(0x11, data66.data(), 66, LIN_CRC_CLASSIC);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Writes().back(), Msg(0x90, "004211" + Hex(data66)));
  EXPECT_EQ(bus_.Frames().back().bytes.size(), 69u);
  // Drains the kept entries so the count below covers only the second run.
  TakeLogEntries(1);

  line_.log().Clear();
  slave_.SetResponse(0x20, {0x12, 0x34}, sim::ChecksumModel::kClassic);
  sequence = NewSequence();
  CLINTransportSequenceVar* n = sequence->CreateVariable(1, 0, 1, "n");
  CLINTransportSequenceVar* checksum = sequence->CreateVariable(1, 0, 1, "checksum");
  CLINTransportSequenceLabel* frame = sequence->CreateLabel("frame");
  CLINTransportSequenceLabel* header = sequence->CreateLabel("header");
  const uint8_t zero = 0;
  // The loop sends the frame, adds 1 to n, writes n into byte 2 of the frame step (the first data
  // byte after sync and id) and jumps back while n < 3. The frames carry 00, 01, 02, and n ends at
  // 3.
  sequence->PlaceLabel(frame)->AddLINFrame(0x10, &zero, 1, LIN_CRC_CLASSIC);
  sequence->AddOpVarConst(n, n, VOP_ADD, 1)->AddDataWrite(frame, 2, n, 8, 0, false);
  sequence->AddIfElseVarConst(n, VC_LESS, 3, frame, nullptr)->AddDelay(30000);
  // DataRead takes byte 4 of the header's rx buffer, the checksum after sync, id, 12 and 34: the
  // classic sum 0x12 + 0x34 = 0x46, inverted, is 0xB9.
  sequence->PlaceLabel(header)->AddLINHeader(0x20, 2, LIN_CRC_CLASSIC)->AddDataRead(checksum, header, 4, 8, 0);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Writes(), (std::vector<Bytes>{kConfig19200, Msg(0x90, "00011000ffffffffffffff"),
                                          Msg(0x90, "00011001ffffffffffffff"), Msg(0x90, "00011002ffffffffffffff"),
                                          Msg(0x91, "000220")}));
  EXPECT_EQ(n->GetValue(), 3);
  EXPECT_EQ(checksum->GetValue(), 0xB9) << "the computed checksum of the response";
  const std::vector<qx_test::KeptEntry> entries = TakeLogEntries(4);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_GE(entries[3].time - entries[2].time, 30000u) << "the delay before the header";
}

// ---- The check before a run ------------------------------------------------------------------------

TEST_F(QxTransportTest, CheckRefusesWhatTheAdapterCannotDoWithoutTraffic) {
  OpenTransport();
  const uint8_t pid = sim::ProtectedId(0x10);
  const uint8_t frame[] = {0x55, pid, 0x01, 0x00};
  const uint8_t bad_sync[] = {0x54, pid, 0x01, 0x00};
  const uint8_t sync[] = {0x55};
  // Tx lengths count sync, id and checksum, so 67 data bytes make 70 and a lone sync byte makes 1.
  // Allowed tx is 2 to 69, rx 3 to 69, and breaks 13 to 16 bit times.
  const std::string tx = "Tx length specifies an unsupported length of ";
  const std::string between = " bytes. Using default length between 2 bytes and 69 bytes instead.";
  const struct {
    const char* name;
    std::function<void(CLINTransportSequence*)> build;
    std::string text;
  } cases[] = {
      {"empty data step", [](CLINTransportSequence* s) { s->AddEmptyData(); },
       "Break length specifies an unsupported length of 0 bit times. Using default length between 13 bit times and 16 bit times instead."},
      {"break 12", [&](CLINTransportSequence* s) { s->AddData(frame, 4, 4, 12, true, LIN_CRC_CLASSIC, LIN_CRC_CLASSIC); },
       "Break length specifies an unsupported length of 12 bit times. Using default length between 13 bit times and 16 bit times instead."},
      {"header for 67 bytes", [](CLINTransportSequence* s) { s->AddLINHeader(0x20, 67, LIN_CRC_CLASSIC); }, tx + "70" + between},
      {"frame of 67 bytes", [](CLINTransportSequence* s) { s->AddLINFrame(0x20, Bytes(67, 0).data(), 67, LIN_CRC_EXT); },
       tx + "70" + between},
      {"header without check", [](CLINTransportSequence* s) { s->AddLINHeader(0x20, 2, LIN_CRC_NONE); },
       "Disabled CRC check is not supported. Enable CRC check."},
      {"frame without checksum", [&](CLINTransportSequence* s) { s->AddData(frame, 4, 4, 16, true, LIN_CRC_CLASSIC, LIN_CRC_NONE); },
       "Disabled CRC generating  is not supported. Enable CRC generating."},
      {"request of one byte", [&](CLINTransportSequence* s) { s->AddData(sync, 1, 4, 16, true, LIN_CRC_CLASSIC, LIN_CRC_NONE); },
       tx + "1" + between},
      {"frame reading two", [&](CLINTransportSequence* s) { s->AddData(frame, 4, 2, 16, false, LIN_CRC_CLASSIC, LIN_CRC_CLASSIC); },
       "Rx length specifies an unsupported length of 2 bytes. Using default length between 3 bytes and 69 bytes instead."},
      {"sync byte", [&](CLINTransportSequence* s) { s->AddData(bad_sync, 4, 4, 16, true, LIN_CRC_CLASSIC, LIN_CRC_CLASSIC); },
       "The sync byte is incorrect."},
  };
  // Each case's bad step makes the whole run refused before anything is sent: TSS_FAULTY, one
  // report with code 0, and only the run's config write.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_.log().Clear();
    CLINTransportSequence* sequence = NewSequence();
    sequence->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);  // refused with the rest
    c.build(sequence);
    EXPECT_EQ(Run(), TSS_FAULTY);
    EXPECT_EQ(Reports(), ReportList{Error(0, c.text)});
    EXPECT_EQ(Writes(), std::vector<Bytes>{kConfig19200}) << "only the set-up of the run";
  }
  // No frame reached the bus in any case.
  EXPECT_TRUE(bus_.Frames().empty());
}

TEST_F(QxTransportTest, AnIdentifierWithWrongParityGoesOutAsFrameIdFF) {
  OpenTransport();
  const uint8_t frame[] = {0x55, 0x3D, 0x01, 0x00};  // 0x3D is the protected identifier of no frame
  NewSequence()->AddData(frame, 4, 4, 16, true, LIN_CRC_CLASSIC, LIN_CRC_CLASSIC);
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  // The frame id goes out as ff. The adapter refuses it and never answers, so the wait for the
  // transmit answer times out.
  EXPECT_EQ(Writes(), (std::vector<Bytes>{kConfig19200, Msg(0x90, "0001ff01ffffffffffffff")}));
  EXPECT_EQ(Reports(), ReportList{Error(5, "LIN transmit timeout.")});
  EXPECT_EQ(adapter_.refused(), 1) << "the adapter takes no frame id above 63";
}

// ---- Power and rate ----------------------------------------------------------------------------------

TEST_F(QxTransportTest, PowerStepsAndAShortPulse) {
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  // Each power step writes one 0xC1 message, 00 for off and 01 for on; the pulse writes off, then
  // on.
  sequence->AddPower(false)->AddPower(true)->AddPowerPulse(100000, PPWM_ON);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // The pulse is step #2, counting from zero; 100000 microseconds is not a supported duration, so
  // it warns and names 328000 as the one used.
  EXPECT_EQ(Reports(), (ReportList{{"LINTR", RT_WARN, 0,
                                 "PowerPulse-Step #2 specifies an unsupported duration of 100000 us. Using default "
                                 "duration of 328000 us instead."}}));
  const Bytes off = Msg(0xC1, "00");
  const Bytes on = Msg(0xC1, "01");
  EXPECT_EQ(Writes(), (std::vector<Bytes>{kConfig19200, off, on, off, on}));
  const std::vector<sim::TrafficEntry> writes = WriteEntries();
  // writes[3] and writes[4] are the pulse's off and on.
  EXPECT_GE(writes[4].time_us - writes[3].time_us, 101000u) << "off for the step's own duration";
  EXPECT_TRUE(adapter_.IsPowerOn());
  EXPECT_EQ(adapter_.refused(), 0);
}

// The adapter's power pulse waits like every step: an abort with value 0 or a stop ends it at once,
// and the power is switched back on either way.
TEST_F(QxTransportTest, AbortWithValueZeroOrStopEndsAPowerPulseAtOnce) {
  const Bytes off = Msg(0xC1, "00");
  const Bytes on = Msg(0xC1, "01");
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "abort 0");
    OpenTransport();
    CLINTransportSequence* sequence = NewSequence(7);
    sequence->AddPowerPulse(200000000, PPWM_ON)->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);
    done_.Reset();
    ASSERT_TRUE(transport_->StartSequence(sequence));
    // Two writes, the config and the power off, mean the pulse is now waiting.
    ASSERT_TRUE(test_support::WaitFor([&] { return Writes().size() == 2; })) << "the power went off";
    EXPECT_EQ(EndRun(sequence, stop), TSS_ABORTED);
    // The run ends on step 0, the pulse, so the frame after it is never sent; the on message still
    // follows the off.
    EXPECT_EQ(sequence->GetStateStep(), 0);
    EXPECT_EQ(Writes(), (std::vector<Bytes>{kConfig19200, off, on}));
    EXPECT_EQ(Reports(), ReportList{});
    // This pass ends with the transport closed, so the next one opens it again.
    CloseTransport();
  }
}

TEST_F(QxTransportTest, APowerRequestNotSentFailsTheRun) {
  OpenTransport();
  const Report io{"LM", RT_ERROR, 4, "Win Error: 'Input/output error'"};
  for (const bool pulse : {false, true}) {
    SCOPED_TRACE(pulse ? "pulse" : "power");
    line_.log().Clear();
    CLINTransportSequence* sequence = NewSequence();
    if (pulse) {
      sequence->AddPowerPulse(kPowerPulseTransportDefault, PPWM_NONE);
    } else {
      sequence->AddPower(true);
    }
    line_.FailCall(sim::SerialCall::kWrite, EIO, 2);  // the set-up of the run, then the power request
    EXPECT_EQ(Run(), TSS_TRANSFAILED);
    // Both writes fail with EIO. The failed config is reported and the run goes on, then the
    // failed power step ends the run.
    EXPECT_EQ(Reports(), (ReportList{io, Error(3, "Can't config transport."), io, Error(2, "Set power control has failed.")}));
    // The adapter never got the request, so its power is unchanged.
    EXPECT_TRUE(adapter_.IsPowerOn());
  }
}

TEST_F(QxTransportTest, BaudStepsConfigureTheAdapter) {
  OpenTransport();
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddBaud(10417)->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // A baud step writes a new config mid-run, and the next frame goes on the bus at that rate.
  EXPECT_EQ(Writes(), (std::vector<Bytes>{kConfig19200, Msg(0x9F, "000028b10000"), Msg(0x92, "000810" + Hex(kData8))}));
  EXPECT_EQ(bus_.Frames().back().bit_rate, 10417u);

  line_.log().Clear();
  sequence = NewSequence();
  sequence->AddBaud(115200)->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  // 115200 cannot be encoded, so the run fails on the baud step itself and the frame after it is
  // never sent.
  EXPECT_EQ(sequence->GetStateStep(), 0);
  EXPECT_EQ(Reports(), ReportList{Error(3, "Can't config transport.")});
  EXPECT_EQ(Writes(), std::vector<Bytes>{kConfig19200}) << "a rate beyond the field is never sent";
}

// ---- Failures ----------------------------------------------------------------------------------------

TEST_F(QxTransportTest, EveryFaultEndsInItsState) {
  OpenTransport();
  struct Case {
    const char* name;
    std::function<void()> fault;
    bool header;  // a header for 8 bytes, else a master frame of 8
    TransportSequenceState state;
    ReportList reports;
  };
  const Report io{"LM", RT_ERROR, 4, "Win Error: 'Input/output error'"};
  // The figure after < is 11 for an 8-byte header: sync, id, 8 data and checksum. A silent slave
  // gives 3, five data bytes give 8, and a bad or wrong-kind checksum gives 10. Noise before the
  // start byte and a start byte inside a message are both recovered from.
  const Case cases[] = {
      {"adapter silent on a frame", [this] { adapter_.InjectSilence(); }, false, TSS_TRANSFAILED, {Error(5, "LIN transmit timeout.")}},
      {"adapter silent on a header", [this] { adapter_.InjectSilence(); }, true, TSS_TRANSFAILED, {Error(5, "LIN receive timeout.")}},
      {"answer a byte short", [this] { adapter_.InjectPayloadSizeChange(-1); }, false, TSS_TRANSFAILED, {Error(5, "LIN transmit timeout.")}},
      {"answer a byte long", [this] { adapter_.InjectPayloadSizeChange(1); }, false, TSS_TRANSFAILED, {Error(5, "LIN transmit timeout.")}},
      {"receive answer short", [this] { adapter_.InjectPayloadSizeChange(-1); }, true, TSS_TRANSFAILED, {Error(5, "LIN receive timeout.")}},
      {"odd digit count", [this] { adapter_.InjectOddDigits(); }, false, TSS_TRANSFAILED, {Error(5, "LIN transmit timeout.")}},
      {"non-hex digit", [this] { adapter_.InjectNonHexDigit(); }, true, TSS_TRANSFAILED, {Error(5, "LIN receive timeout.")}},
      {"noise before STX", [this] { adapter_.InjectNoiseBeforeStx({'?', 0x03, 0xFF}); }, false, TSS_SUCCESS, {}},
      {"STX inside a message", [this] { adapter_.InjectStxInside(); }, true, TSS_SUCCESS, {}},
      {"missing count", [this] { adapter_.InjectMissingCount(2); }, true, TSS_TIMEOUT,
       {Error(2, "Received less data than expected. 9<11")}},
      {"data count beyond the data", [this] { adapter_.InjectDataCountBeyond(); }, true, TSS_TRANSFAILED,
       {Error(2, "LIN receive has failed.")}},
      {"transmit failed", [this] { adapter_.InjectTransmitStatus(1); }, false, TSS_ECHOFAILED, {Error(2, "Timeout in LIN transmit")}},
      {"slave silent", [this] { slave_.SetSilent(true); }, true, TSS_TIMEOUT, {Error(2, "Received less data than expected. 3<11")}},
      {"slave answers 5 of 8", [this] { slave_.SetShortResponse(5); }, true, TSS_TIMEOUT,
       {Error(2, "Received less data than expected. 8<11")}},
      {"bad checksum", [this] { slave_.SetBadChecksum(true); }, true, TSS_TIMEOUT, {Error(2, "Received less data than expected. 10<11")}},
      {"checksum of the other kind", [this] { slave_.SetResponse(0x20, kData8, sim::ChecksumModel::kClassic); }, true,
       TSS_TIMEOUT, {Error(2, "Received less data than expected. 10<11")}},
      {"port write fails", [this] { line_.FailCall(sim::SerialCall::kWrite, EIO, 2); }, false, TSS_TRANSFAILED,
       {io, Error(3, "Can't config transport."), io, Error(2, "LIN transmit has failed.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each pass restores the adapter and slave defaults, the 0x20 response included, before
    // injecting its one fault.
    adapter_.ClearFaults();
    slave_.SetSilent(false);
    slave_.SetBadChecksum(false);
    slave_.SetShortResponse(std::nullopt);
    slave_.SetResponse(0x20, kData8, sim::ChecksumModel::kEnhanced);
    c.fault();
    CLINTransportSequence* sequence = NewSequence();
    if (c.header) {
      sequence->AddLINHeader(0x20, 8, LIN_CRC_EXT);
    } else {
      sequence->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);
    }
    EXPECT_EQ(Run(), c.state);
    EXPECT_EQ(Reports(), c.reports);
    // No fault in the table closes the transport.
    EXPECT_TRUE(transport_->IsOpen());
  }
  EXPECT_EQ(adapter_.refused(), 0);
}

TEST_F(QxTransportTest, FailTargetsRedirectAdapterFailures) {
  OpenTransport();
  // A failed transmission goes through TOO_LATE's skip flag; TX_FAIL's target does not catch it.
  adapter_.InjectTransmitStatus(1);
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddSetDataStepFailTarget(DSFR_TOO_LATE, FTCM_SET, nullptr)->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  adapter_.InjectTransmitStatus(1);
  sequence = NewSequence();
  CLINTransportSequenceLabel* end = sequence->CreateLabel("end");
  sequence->AddSetDataStepFailTarget(DSFR_TX_FAIL, FTCM_SET, end)->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);
  sequence->PlaceLabel(end)->AddStop();
  EXPECT_EQ(Run(), TSS_ECHOFAILED);
  EXPECT_EQ(Reports(), ReportList{Error(2, "Timeout in LIN transmit")});
  // A short response with RX_MISSING skipped: the run goes on, the step keeps what came.
  slave_.SetResponse(0x20, kData8, sim::ChecksumModel::kEnhanced);
  slave_.SetShortResponse(5);
  sequence = NewSequence();
  sequence->AddSetDataStepFailTarget(DSFR_RX_MISSING, FTCM_SET, nullptr)->AddLINHeader(0x20, 8, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  // Step 0 is the fail-target step, so the header is step 1. rx_fill 8 matches the 8<11 a
  // five-byte response reports when not skipped.
  auto* header = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(1));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->rx_fill, 8u);
  EXPECT_EQ(Reports(), ReportList{});
}

TEST_F(QxTransportTest, ALateAnswerIsNeverTakenForTheNextRequest) {
  OpenTransport();
  slave_.SetResponse(0x20, {0xAA, 0xAA}, sim::ChecksumModel::kEnhanced);
  // The answer comes 3050000 microseconds late, after the transport has stopped waiting, so this
  // run times out.
  adapter_.InjectLateAnswer(3050000);
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  EXPECT_EQ(Reports(), ReportList{Error(5, "LIN receive timeout.")});

  slave_.SetResponse(0x20, {0xBB, 0xBB}, sim::ChecksumModel::kEnhanced);
  sequence = NewSequence();
  sequence->AddLINHeader(0x20, 2, LIN_CRC_EXT);
  EXPECT_EQ(Run(), TSS_SUCCESS);
  auto* header = dynamic_cast<CLINTransportSequenceStep_Data*>(sequence->GetStep(0));
  ASSERT_NE(header, nullptr);
  // Byte 2 is the first data byte after sync and id; 0xBB shows the late 0xAA answer was
  // discarded.
  EXPECT_EQ(header->GetRxBuffer()[2], 0xBB) << "the answer of this request, not the late one";
  EXPECT_EQ(Reports(), ReportList{});
}

TEST_F(QxTransportTest, AFailedReadEndsTheRunningAndEveryLaterSequence) {
  OpenTransport();
  adapter_.InjectSilence();
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddLINHeader(0x20, 8, LIN_CRC_EXT);
  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence));
  ASSERT_TRUE(test_support::WaitFor([&] { return Writes().size() == 2; }));  // the set-up, the request
  const uint64_t request_at = WriteEntries().back().time_us;
  // Every read fails from now on; the stray byte below ends the read already blocked, so the
  // failing read follows at once.
  line_.FailCall(sim::SerialCall::kRead, EIO, sim::kAlways);
  const uint8_t stray = 0x00;
  line_.Deliver(std::span<const uint8_t>(&stray, 1), 0);  // ends the read in progress
  EXPECT_EQ(WaitDone(sequence), TSS_TRANSFAILED);
  EXPECT_EQ(Reports(), (ReportList{{"LM", RT_ERROR, 4, "Win Error: 'Input/output error'"}, Error(2, "LIN receive has failed.")}));
  // After a failed read the transport counts as closed, while the port stays open until Close.
  EXPECT_FALSE(transport_->IsOpen());
  EXPECT_TRUE(line_.IsOpen()) << "the port stays until Close";
  const uint64_t failed_at = line_.log().Entries({sim::TrafficKind::kRead}).back().time_us;
  EXPECT_LT(failed_at - request_at, 3000000u) << "the wait ended with the link, not at its time-out";

  sequence = NewSequence();
  sequence->AddLINFrame(0x10, kData8.data(), 8, LIN_CRC_EXT);
  // Later runs fail at once: the config and the frame are both refused without writing.
  EXPECT_EQ(Run(), TSS_TRANSFAILED);
  EXPECT_EQ(Reports(), (ReportList{Error(3, "Can't config transport."), Error(2, "LIN transmit has failed.")}));
  EXPECT_EQ(Writes().size(), 2u) << "nothing written after the failure";

  // Opening again brings the link back under the running worker.
  line_.ClearFaults();
  // Open works again after a link failure, unlike after Close.
  ASSERT_TRUE(transport_->Open());
  EXPECT_TRUE(transport_->IsOpen());
  EXPECT_EQ(Run(), TSS_SUCCESS);
  EXPECT_EQ(Reports(), ReportList{});
  EXPECT_TRUE(transport_->Close());
  EXPECT_FALSE(line_.IsOpen());
}

TEST_F(QxTransportTest, CloseDuringAnAnswerWaitEndsItAtOnce) {
  OpenTransport();
  adapter_.InjectSilence();
  CLINTransportSequence* sequence = NewSequence();
  sequence->AddLINHeader(0x20, 8, LIN_CRC_EXT);
  done_.Reset();
  ASSERT_TRUE(transport_->StartSequence(sequence));
  ASSERT_TRUE(test_support::WaitFor([&] { return Writes().size() == 2; }));
  const uint64_t request_at = WriteEntries().back().time_us;
  // Close wakes the waiting run, which ends as TSS_ABORTED well before the answer's time-out and
  // reports nothing.
  EXPECT_TRUE(transport_->Close());
  EXPECT_EQ(WaitDone(sequence), TSS_ABORTED);
  const uint64_t closed_at = line_.log().Entries({sim::TrafficKind::kClose}).back().time_us;
  EXPECT_LT(closed_at - request_at, 3000000u);
  EXPECT_FALSE(transport_->IsOpen());
  EXPECT_EQ(Reports(), ReportList{});
}

}  // namespace
