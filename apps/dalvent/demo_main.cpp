// dalvent-demo: Dalvent on the simulated bus, for users without an adapter. It registers the port
// "sim:demo" with a simulated TRB converter box and the LIN bus, puts the slaves of the LDF named
// on the command line on it (values as the LDF initialises them), and runs Dalvent with the same
// arguments in real time:
//
//   dalvent-demo [options ...] sim:demo <LDF-file> <Schedule-Table> [ <Signal=Value> <...> ]
#include <memory>
#include <string>

#include "apps/dalvent/dalvent.h"
#include "foundation/reporter.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "sim/ldf_slaves.h"
#include "sim/lin_bus.h"
#include "sim/simulated_port.h"
#include "sim/trb_box.h"

namespace {

// The LDF argument as Dalvent finds it: after the options and the port; empty when there is none.
std::string LdfArgument(int argc, char** argv) {
  int index = 1;
  while (index < argc && std::string(argv[index]).compare(0, 2, "--") == 0) {
    if (std::string(argv[index]) == "--loop-delay") ++index;
    ++index;
  }
  return index + 1 < argc ? argv[index + 1] : std::string();
}

// Dalvent reports a file it cannot read itself; the demo then runs an empty bus.
std::unique_ptr<sim::LdfSlaveSet> SlavesOf(const std::string& path) {
  if (path.empty()) return nullptr;
  COSAReporter quiet("DEMO", nullptr);
  CLDFFileIo file_io(&quiet);
  CLINDescriptionFile* ldf = file_io.Read(path);
  if (ldf == nullptr) return nullptr;
  auto slaves = std::make_unique<sim::LdfSlaveSet>(*ldf);
  CLDFFileIo::Delete(ldf);
  return slaves;
}

}  // namespace

int main(int argc, char** argv) {
  sim::LinBus bus;
  sim::TrbBox box(&bus);
  sim::SimulatedLine line("sim:demo", &box);
  std::unique_ptr<sim::LdfSlaveSet> slaves = SlavesOf(LdfArgument(argc, argv));
  if (slaves != nullptr) slaves->Attach(&bus);
  const int code = DalventMain(argc, argv);
  if (slaves != nullptr) slaves->Detach();
  return code & 0xFF;
}
