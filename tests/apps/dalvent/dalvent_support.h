// Runs Dalvent through its entry point with argv and captures its whole console output; the bus
// fixture adds a simulated TRB box with the slaves of an LDF on virtual time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/dalvent/dalvent.h"
#include "foundation/console.h"
#include "foundation/reporter.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "lin/transport/lin_master.h"
#include "platform/stop_signals.h"
#include "sim/ldf_slaves.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/virtual_time.h"
#include "tests/support/wait_for.h"

namespace dalvent_test {

struct Outcome {
  int code = 0;
  std::string text;
};

// DalventMain with "Dalvent" and the arguments as its argv.
inline int CallDalvent(const std::vector<std::string>& args) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back("Dalvent");
  for (const std::string& arg : args) storage.push_back(arg);
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return DalventMain(static_cast<int>(storage.size()), argv.data());
}

inline Outcome RunDalvent(const std::vector<std::string>& args) {
  ConsoleCapture capture;
  Outcome outcome;
  outcome.code = CallDalvent(args);
  outcome.text = capture.Text();
  return outcome;
}

// Raises the stop signal and waits until the route has handed it on. Time stands still meanwhile:
// the calling thread belongs to the test and does not wait on the platform.
inline void RaiseStopSignal(int signal_number) {
  const uint64_t delivered = platform::DeliveredStopSignals();
  std::raise(signal_number);
  const auto deadline = std::chrono::steady_clock::now() + test_support::kTestTimeout;
  while (platform::DeliveredStopSignals() == delivered && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GT(platform::DeliveredStopSignals(), delivered);
}

inline std::string Banner() {
  return "\n   *** LIN-Description-File based Master. ***  \n\n    Dalvent v1.0.11\n    " +
         CLINMaster::GetVersionText(true) + "\n\n";
}

// The lines up to the compile of `table` from the test LDF at `path` on the bus fixture's port.
inline std::string SetupLines(const std::string& path, const std::string& table) {
  return Banner() +
         "\n* Using LIN-transport type: TRBv3\n"
         "\n* LIN-Transport parameter set:\n\n"
         "  > BreakMode=TRB\n  > InitBaud=19200\n  > Port=sim:dalvent\n  > PowerMode=TRB\n  > PowerPulse=328\n"
         "\n* Connecting LIN-Interface...\n"
         "\n* LIN-Master interface connection established.\n"
         "\n* Reading LDF File '" + path + "'...\n"
         "\n* Impersonate master node 'Mx'.\n"
         "\n* Creating transport sequence for schedule table '" + table + "'...\n";
}

// The slave listing after a run with the slaves' initial values.
inline constexpr char kSlaveListing[] =
    "\n* Signals published by slaves:\n"
    "\n  > Slave 'Door'\n\n"
    "    > DoorErr = 0 (off)\n"
    "    > DoorPos = 5 (2.5 mm)\n"
    "\n  > Slave 'Seat'\n\n"
    "    > SeatPos = 291\n";

// In the process's scratch folder, named after the running test as well so that the tests of one
// process never share a file.
inline std::string WriteTempFile(const std::string& name, const std::string& text) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string path = test_support::ScratchPath(
      (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() + "." : "") + name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Two slaves with encoded, plain and wide signals (tests/data/ldf/own/dalvent.ldf).
inline const std::string kLdfPath = LINSUITE_TESTDATA_DIR "/ldf/own/dalvent.ldf";

inline std::string LdfText() {
  std::ifstream source(kLdfPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
}

// The test LDF with one more table, "Long", whose first slot lasts 2^31-1 ms (the delay
// saturates), written to the scratch folder under `name`; its path.
inline std::string WriteLongDelayLdf(const std::string& name) {
  std::string text = LdfText();
  const std::string tables = "Schedule_tables {\n";
  text.insert(text.find(tables) + tables.size(), "  Long { MFrm delay 4294967296 ms; DoorFrm delay 10 ms; }\n");
  const std::string path = test_support::ScratchPath(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The bus, a TRB box on "sim:dalvent" and the slaves of an LDF, on virtual time.
class DalventBus {
 public:
  static constexpr const char* kPort = "sim:dalvent";

  DalventBus() = default;
  ~DalventBus() {
    if (slaves_ != nullptr) slaves_->Detach();
  }
  DalventBus(const DalventBus&) = delete;
  DalventBus& operator=(const DalventBus&) = delete;

  // Puts the slaves of the test LDF on the bus and returns its path.
  std::string UseLdf() {
    UseLdfFile(kLdfPath);
    return kLdfPath;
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

 protected:
  test_support::VirtualTime virtual_time_;
  sim::LinBus bus_;
  sim::TrbBox box_{&bus_};
  sim::SimulatedLine line_{kPort, &box_};
  std::unique_ptr<sim::LdfSlaveSet> slaves_;
};

class DalventBusTest : public ::testing::Test, public DalventBus {};

}  // namespace dalvent_test
