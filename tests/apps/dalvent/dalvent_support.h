// Runs Dalvent through its entry point with argv and captures its whole console output; the bus
// fixture adds a simulated TRB box with the slaves of an LDF on virtual time.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/dalvent/dalvent.h"
#include "foundation/console.h"
#include "foundation/reporter.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "lin/transport/lin_master.h"
#include "sim/ldf_slaves.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "tests/support/virtual_time.h"

namespace dalvent_test {

struct Outcome {
  int code = 0;
  std::string text;
};

inline Outcome RunDalvent(const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("Dalvent");
  for (const std::string& arg : args) storage.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ConsoleCapture capture;
  Outcome outcome;
  outcome.code = DalventMain(static_cast<int>(storage.size()), argv.data());
  outcome.text = capture.Text();
  return outcome;
}

inline std::string Banner() {
  return "\n   *** LIN-Description-File based Master. ***  \n\n    Dalvent v1.0.11\n    " +
         CLINMaster::GetVersionText(true) + "\n\n";
}

// Named after the running test as well: CTest runs the tests of this program in parallel processes.
inline std::string WriteTempFile(const std::string& name, const std::string& text) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string path =
      ::testing::TempDir() + (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() + "." : "") + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Two slaves with encoded, plain and wide signals; tables for a run, diagnostics, an
// event-triggered frame and a frame whose signals the master does not publish.
inline constexpr const char* kLdf = R"(LIN_description_file;
LIN_protocol_version = "2.1";
LIN_language_version = "2.1";
LIN_speed = 19.2 kbps;
Nodes { Master: Mx, 5 ms, 0 ms; Slaves: Door, Seat; }
Signals {
  Lamp: 2, 1, Mx, Door;
  Flag: 1, 0, Mx, Door;
  Level: 8, 0x10, Mx, Door, Seat;
  Wide: 16, 0, Mx, Seat;
  Far: 4, 0, Mx, Seat;
  DoorPos: 8, 5, Door, Mx;
  DoorErr: 1, 0, Door, Mx;
  SeatPos: 12, 0x123, Seat, Mx;
}
Diagnostic_signals {
  MasterReqB0: 8, 0; MasterReqB1: 8, 0; MasterReqB2: 8, 0; MasterReqB3: 8, 0;
  MasterReqB4: 8, 0; MasterReqB5: 8, 0; MasterReqB6: 8, 0; MasterReqB7: 8, 0;
  SlaveRespB0: 8, 0; SlaveRespB1: 8, 0; SlaveRespB2: 8, 0; SlaveRespB3: 8, 0;
  SlaveRespB4: 8, 0; SlaveRespB5: 8, 0; SlaveRespB6: 8, 0; SlaveRespB7: 8, 0;
}
Frames {
  MFrm: 0x10, Mx, 4 { Lamp, 0; Flag, 2; Level, 8; Wide, 16; }
  MFar: 0x12, Mx, 1 { Far, 0; }
  DoorFrm: 0x20, Door, 2 { DoorPos, 0; DoorErr, 8; }
  SeatFrm: 0x21, Seat, 2 { SeatPos, 0; }
}
Event_triggered_frames { Evt: DoorOnly, 0x30, DoorFrm; }
Diagnostic_frames {
  MasterReq: 0x3c { MasterReqB0, 0; MasterReqB1, 8; MasterReqB2, 16; MasterReqB3, 24;
    MasterReqB4, 32; MasterReqB5, 40; MasterReqB6, 48; MasterReqB7, 56; }
  SlaveResp: 0x3d { SlaveRespB0, 0; SlaveRespB1, 8; SlaveRespB2, 16; SlaveRespB3, 24;
    SlaveRespB4, 32; SlaveRespB5, 40; SlaveRespB6, 48; SlaveRespB7, 56; }
}
Node_attributes {
  Door { LIN_protocol = "2.1"; configured_NAD = 0x21; product_id = 0x1234, 0x5678, 1; }
  Seat { LIN_protocol = "2.1"; configured_NAD = 0x22; product_id = 0x1234, 0x5679, 1; }
}
Schedule_tables {
  Run { MFrm delay 10 ms; DoorFrm delay 10 ms; SeatFrm delay 10 ms; }
  Over { MFrm { Level = 7 } delay 10 ms; }
  Diag { MasterReq delay 10 ms; SlaveResp delay 10 ms; }
  Events { Evt delay 10 ms; }
  DoorOnly { DoorFrm delay 10 ms; }
}
Signal_encoding_types {
  Dig2Bit { logical_value, 0, "off"; logical_value, 1, "on"; logical_value, 2, "error"; }
  Position { physical_value, 0, 200, 0.5, 0, "mm"; }
}
Signal_representation { Dig2Bit: Lamp, DoorErr; Position: DoorPos; }
)";

class DalventBusTest : public ::testing::Test {
 protected:
  static constexpr const char* kPort = "sim:dalvent";

  ~DalventBusTest() override {
    if (slaves_ != nullptr) slaves_->Detach();
  }

  // Writes the LDF, puts its slaves on the bus and returns its path.
  std::string UseLdf(const std::string& text, const std::string& name = "dalvent_test.ldf") {
    const std::string path = WriteTempFile(name, text);
    UseLdfFile(path);
    return path;
  }
  void UseLdfFile(const std::string& path) {
    if (slaves_ != nullptr) slaves_->Detach();
    slaves_.reset();
    COSAReporter quiet("TEST", nullptr);
    CLDFFileIo file_io(&quiet);
    CLINDescriptionFile* ldf = file_io.Read(path);
    if (ldf == nullptr) return;
    slaves_ = std::make_unique<sim::LdfSlaveSet>(*ldf);
    CLDFFileIo::Delete(ldf);
    slaves_->Attach(&bus_);
  }
  sim::LdfSlave* Slave(const std::string& name) { return slaves_ != nullptr ? slaves_->Find(name) : nullptr; }

  test_support::VirtualTime virtual_time_;
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  sim::SimulatedLine line_{kPort, &box_};
  std::unique_ptr<sim::LdfSlaveSet> slaves_;
};

}  // namespace dalvent_test
