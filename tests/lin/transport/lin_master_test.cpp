/*
 * Checks CLINMaster as the factory of transports. It covers the version constants, configurations
 * created by exact type name or parsed from a "Type:Key=Value,..." string, transports built from
 * either, the list of supported types, and the millisecond conversion. Reports go through root_
 * into a shared recorder, which the fixture constructor drains so that each test sees only its own
 * reports. Every created object is released through the master's Delete functions, which also
 * accept null.
 */
#include "lin/transport/lin_master.h"
#include "lin/transport/fenna/fenna_transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "lin/transport/trb/trb_transport.h"
#include "tests/lin/transport/trb_bus_fixture.h"

namespace {

using trb_test::Report;
using trb_test::ReportRecorder;

class LINMasterTest : public ::testing::Test {
 protected:
  LINMasterTest() { ReportRecorder::Instance().Take(); }
  COSAReporter root_{"ROOT", &ReportRecorder::Callback, 0};
  CLINMaster master_{&root_};
};

TEST_F(LINMasterTest, Version) {
  EXPECT_EQ(CLINMaster::GetVersion(), 0x01020001u);
  EXPECT_EQ(CLINMaster::GetVersionText(false), "v1.2.1");
  EXPECT_EQ(CLINMaster::GetVersionText(true).rfind("Sarvik v1.2.1", 0), 0u);
  // Comparing addresses shows that the long text is stored once and returned by reference, not
  // rebuilt on each call.
  EXPECT_EQ(&CLINMaster::GetVersionText(true), &CLINMaster::GetVersionText(true)) << "built once";
  EXPECT_EQ(master_.GetTag(), "LM");
}

TEST_F(LINMasterTest, ConfigurationsByTypeName) {
  // Both TRB types come back as serial configurations named after the requested type, with the
  // default port.
  for (const char* type : {"TRBv2", "TRBv3"}) {
    CLINTransportConfig* config = master_.CreateTransportConfig(type);
    ASSERT_NE(config, nullptr) << type;
    EXPECT_NE(dynamic_cast<CLINSerialTransportConfig*>(config), nullptr);
    EXPECT_EQ(config->GetTypeName(), type);
    EXPECT_EQ(config->GetParameter("Port"), "\\\\.\\COM1");
    CLINMaster::DeleteTransportConfig(config);
  }
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
  // Exact names only; the adapter families not built in are unknown like any other name.
  CLINTransportConfig* fenna = master_.CreateTransportConfig("Fenna");
  ASSERT_NE(dynamic_cast<CLINFennaSerialTransportConfig*>(fenna), nullptr);
  EXPECT_EQ(fenna->GetTypeName(), "Fenna");
  EXPECT_EQ(fenna->GetParameter("PowerPulse"), "500");
  CLINMaster::DeleteTransportConfig(fenna);
  // Names are case-sensitive and must match whole. A prefix, another case, a family that is not
  // built in, or the empty string each give null and exactly one RT_ERROR code 3 report quoting
  // the name.
  for (const char* type : {"trbv3", "TRB", "fenna", "qx_lin", ""}) {
    EXPECT_EQ(master_.CreateTransportConfig(type), nullptr) << type;
    EXPECT_EQ(ReportRecorder::Instance().Take(),
              (std::vector<Report>{{RT_ERROR, 3,
                                    "Unknown transport protocol '" + std::string(type) +
                                        "'. Can't create correponding configuration data."}}));
  }
}

TEST_F(LINMasterTest, ConfigurationStrings) {
  CLINTransportConfig* config = master_.ParseConfigString("TRBv3:");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetParameter("InitBaud"), "19200") << "only the type: all defaults";
  CLINMaster::DeleteTransportConfig(config);

  // The text after the first colon is a comma-separated list of Key=Value pairs. A later colon, as
  // in sim:x, stays part of the value.
  config = master_.ParseConfigString("TRBv2:Port=sim:x,BreakMode=COM");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->GetTypeName(), "TRBv2");
  EXPECT_EQ(config->GetParameter("Port"), "sim:x") << "split at the first colon only";
  EXPECT_EQ(config->GetParameter("BreakMode"), "COM");
  CLINMaster::DeleteTransportConfig(config);

  // Two failures stay silent: a string with no colon, and a value the TRBv3 configuration refuses
  // (BreakMode=RTS, where TRBv2 took COM). Only an unknown type is reported.
  EXPECT_EQ(master_.ParseConfigString("TRBv3"), nullptr);
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty()) << "no colon: nothing reported";
  EXPECT_EQ(master_.ParseConfigString("TRBv3:BreakMode=RTS"), nullptr);
  EXPECT_TRUE(ReportRecorder::Instance().Take().empty());
  EXPECT_EQ(master_.ParseConfigString("Nope:Port=COM1"), nullptr);
  EXPECT_EQ(ReportRecorder::Instance().Take().size(), 1u);
}

TEST_F(LINMasterTest, TransportsByTypeName) {
  // Nothing in this test creates a line named sim:master-test, so Open fails with ENOENT and the
  // code 4 report arrives through root_.
  CLINTransport* transport = master_.CreateTransport("TRBv3:Port=sim:master-test,InitBaud=10417");
  ASSERT_NE(transport, nullptr);
  auto* serial = dynamic_cast<CLINSerialTransport*>(transport);
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->GetPortName(), "sim:master-test");
  EXPECT_EQ(serial->GetBaudrate(), 10417u);
  EXPECT_FALSE(transport->IsOpen());
  // Reports of the transport travel through the master.
  EXPECT_FALSE(transport->Open());
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 4, "Win Error: 'No such file or directory'"}}));
  CLINMaster::DeleteTransport(transport);

  CLINTransportConfig* config = master_.CreateTransportConfig("TRBv2");
  // With false the transport does not take the configuration. So the configuration is deleted
  // here, after the transport, and reading its type name in between shows it is still alive.
  transport = master_.CreateTransport(config, false);
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(config->GetTypeName(), "TRBv2") << "kept without the delete flag";
  CLINMaster::DeleteTransport(transport);
  CLINMaster::DeleteTransportConfig(config);

  // A plain CLINTransportConfig named FENNA matches no type, since case counts. CreateTransport
  // reports this with code 2, unlike the code 3 of CreateTransportConfig.
  CLINTransportConfig other("FENNA");
  EXPECT_EQ(master_.CreateTransport(&other, false), nullptr);
  EXPECT_EQ(ReportRecorder::Instance().Take(), (std::vector<Report>{{RT_ERROR, 2, "Unknown transport protocol 'FENNA'."}}));
  transport = master_.CreateTransport("Fenna:Port=sim:master-test,InitBaud=2000000");
  ASSERT_NE(dynamic_cast<CLINFennaSerialTransport*>(transport), nullptr);
  EXPECT_EQ(transport->GetBaudrate(), 2000000u);
  CLINMaster::DeleteTransport(transport);
  // With the delete flag an unknown configuration is deleted too (ASan checks it is not leaked).
  EXPECT_EQ(master_.CreateTransport(new CLINTransportConfig("LIN-X"), true), nullptr);
  ReportRecorder::Instance().Take();

  EXPECT_EQ(master_.CreateTransport("TRBv3:PowerPulse=0"), nullptr) << "a refused parameter leaves nothing behind";
  // Both Delete functions accept null.
  CLINMaster::DeleteTransport(nullptr);
  CLINMaster::DeleteTransportConfig(nullptr);
}

TEST_F(LINMasterTest, SupportedTransports) {
  // names starts with an entry that is absent afterwards, so the call replaces the set's content
  // rather than adding to it.
  std::set<std::string> names{"stale"};
  CLINMaster::GetSupportedTransports(names);
  EXPECT_EQ(names, (std::set<std::string>{"TRBv2", "TRBv3", "Fenna"}));
}

TEST(LINMasterStaticTest, MillisecondsToMicroseconds) {
  // Rounds to the nearest microsecond, with halves going up: 0.0006 ms is 0.6 µs and gives 1,
  // 0.0004 gives 0, and 0.0005 gives 1. Negatives give 0, and values beyond the range saturate at
  // UINT64_MAX.
  const std::pair<double, uint64_t> cases[] = {
      {1.5, 1500}, {0.0006, 1}, {0.0004, 0}, {0.0005, 1}, {0.0, 0}, {-3.0, 0}, {1e30, UINT64_MAX}, {328.0, 328000},
  };
  for (const auto& [ms, us] : cases) EXPECT_EQ(CLINMaster::MillisecondsToMicroseconds(ms), us) << ms;
  // NaN gives 0, like a negative input.
  EXPECT_EQ(CLINMaster::MillisecondsToMicroseconds(std::nan("")), 0u);
}

}  // namespace
