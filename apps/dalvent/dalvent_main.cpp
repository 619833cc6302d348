#include <algorithm>
#include <cinttypes>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/dalvent/dalvent.h"
#include "apps/dalvent/signal_assignments.h"
#include "foundation/console.h"
#include "foundation/reporter.h"
#include "foundation/text.h"
#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "lin/ldf/ldf_frame.h"
#include "lin/ldf/ldf_node.h"
#include "lin/transport/lin_master.h"
#include "lin/transport/sequence.h"
#include "lin/transport/sequence_dump.h"
#include "lin/transport/transport.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/stop_signals.h"

namespace dalvent {
namespace {

constexpr const char kProgramVersion[] = "Dalvent v1.0.11";
constexpr const char kDefaultConfig[] = "TRBv3:Port=";
constexpr uint32_t kPollMs = 10;
// After a stop signal a run has kStopGraceUs to end by itself; aborted then, it has kAbortWaitUs
// to end before the transport is closed under it.
constexpr uint64_t kStopGraceUs = 100000;
constexpr uint64_t kAbortWaitUs = 50000;

constexpr int kExitParameter = -1;
constexpr int kExitConnect = -2;
constexpr int kExitLdf = -3;
constexpr int kExitSequence = -4;
constexpr int kExitRun = -5;

// Written by the option parser only; the callbacks read them from the transport's threads after
// that. Reset at every start of the program.
struct Settings {
  bool full_lin_config = false;
  bool loop = false;
  bool non_stop = false;
  uint32_t loop_delay_ms = 0;
  bool dump = false;
  bool full_dump = false;
  bool log = false;
  bool quiet = false;
};
Settings settings;

constexpr const char* kUsage[] = {
    "\nUsage: Dalvent.exe [options ... ] <\\\\.\\COMx> <LDF-file> <Schedule-Table> [ <Signal=Value> <...> ]\n",
    "\n  Options:\n",
    "           --full-lin-config\n",
    "             - The COM-port parameter specifies the full Sarvik config string.\n",
    "           --loop\n",
    "             - Run schedule table in a loop.\n",
    "           --loop-non-stop\n",
    "             - Run schedule table in a loop, ignore processing errors.\n",
    "           --loop-delay <ms>\n",
    "             - Delay between resubmission of schedule table.\n",
    "           --dump\n",
    "             - Show transport sequence data after processing.\n",
    "           --quiet\n",
    "             - Reduce output (i.e. no signal assignment is printed).\n",
    "\n  Return Codes:\n",
    "    0 = Success.\n",
    "    -1 = Wrong/missing parameter.\n",
    "    -2 = Can't connect/open to LIN interface.\n",
    "    -3 = LDF-File reading/parsing failure.\n",
    "    -4 = Transport sequence construction failure.\n",
    "    -5 = Transport sequence execution failure.\n",
};

void PrintBanner() {
  ConsoleWrite("\n   *** LIN-Description-File based Master. ***  \n\n");
  ConsolePrintf("    %s\n", kProgramVersion);
  ConsolePrintf("    %s\n\n", CLINMaster::GetVersionText(true).c_str());
}

bool ReporterCallback(COSAReporter* origin, int type, int /*depth*/, int code, const std::string* message,
                      uint32_t /*user*/) {
  static constexpr const char* kTypes[] = {"ERROR", "WARN", "INFO", "LOG"};
  const char* type_text = type >= 0 && type <= 3 ? kTypes[type] : "???";
  ConsolePrintf("%s %s#%i: '%s'\n", type_text, origin != nullptr ? origin->GetTag().c_str() : "", code,
                message != nullptr ? message->c_str() : "");
  return true;
}

void SequenceDoneCallback(CLINTransport* /*transport*/, CLINTransportSequence* sequence, uintptr_t /*user*/) {
  if (!settings.dump || sequence == nullptr) return;
  std::ostringstream out;
  sequence->Dump(out, settings.full_dump ? kDumpFull : kDumpDataStepsOnly);
  ConsoleWrite(out.str());
}

void AppendBytes(std::string& text, const char* label, const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return;
  text += label;
  std::string item;
  for (uint32_t i = 0; i < length; ++i) {
    FormatString(item, "0x%02x ", data[i]);
    text += item;
  }
  text += "\n";
}

// One console write per entry, so its lines stay together.
bool TransportLogCallback(CLINTransport* /*transport*/, CLINTransportLogEntry* entry, uintptr_t /*user*/) {
  if (entry == nullptr) return false;
  std::string text;
  FormatString(text, "LOG#%05i: Type=%i, Step=%i, Time=%" PRId64 " us \n", static_cast<int>(entry->GetEntryNumber()),
               entry->GetType(), entry->GetStepIndex(), static_cast<int64_t>(entry->GetTime()));
  if (const auto* bus = dynamic_cast<const CLINTransportLogEntry_BusAction*>(entry)) {
    if (bus->GetBreakLength() > 0) {
      std::string line;
      FormatString(line, "           Break=%i bit\n", static_cast<int>(bus->GetBreakLength()));
      text += line;
    }
    AppendBytes(text, "           Tx=", bus->GetTxData(), bus->GetTxLength());
    AppendBytes(text, "           Rx=", bus->GetRxData(), bus->GetRxLength());
  }
  ConsoleWrite(text);
  return false;
}

// 1: an option consumed, 0: no further option, -1: refused (printed).
int ParseOption(int argc, char** argv, int* index) {
  if (*index >= argc || argv[*index] == nullptr) return 0;
  const std::string option = argv[*index];
  if (option.compare(0, 2, "--") != 0) return 0;
  if (option == "--full-lin-config") {
    settings.full_lin_config = true;
  } else if (option == "--loop") {
    settings.loop = true;
    settings.non_stop = false;
  } else if (option == "--loop-non-stop") {
    settings.loop = true;
    settings.non_stop = true;
  } else if (option == "--dump") {
    settings.dump = true;
    settings.full_dump = false;
  } else if (option == "--full-dump") {
    settings.dump = true;
    settings.full_dump = true;
  } else if (option == "--log") {
    settings.log = true;
  } else if (option == "--quiet") {
    settings.quiet = true;
  } else if (option == "--loop-delay") {
    ++*index;
    if (*index >= argc || argv[*index] == nullptr) {
      ConsoleWrite("ERROR: Missing loop delay value.\n");
      return -1;
    }
    const std::string text = argv[*index];
    uint32_t delay = 0;
    if (!text.empty() && !ParseCUnsigned(text, &delay)) {
      ConsoleWrite("ERROR: Invalid loop delay value.\n");
      return -1;
    }
    settings.loop_delay_ms = delay;
  } else {
    ConsolePrintf("ERROR: Unknown option '%s'.\n", option.c_str());
    return -1;
  }
  ++*index;
  return 1;
}

// Everything the program creates after the command line is read, released in one order on every
// exit path: the sequence, the LDF model, the transport's connection, the map and the LDF service,
// the transport itself, then the master and the root reporter. A program stopped by a signal ends
// with "* Done." on every path.
class Session {
 public:
  explicit Session(const platform::Event& stop) : stop_(stop) {}
  ~Session() {
    if (root != nullptr) Teardown(stop_.IsSet());  // not torn down yet
  }

  void Teardown(bool print_done) {
    if (sequence != nullptr && transport != nullptr) transport->DeleteSequence(sequence);
    sequence = nullptr;
    CLDFFileIo::Delete(ldf);
    ldf = nullptr;
    if (transport != nullptr) transport->Close();
    // After a failed compile the map may name variables of a sequence that is gone: drop the
    // entries without looking at them.
    signal_vars.clear();
    file_io.reset();
    CLINMaster::DeleteTransport(transport);
    transport = nullptr;
    if (print_done) ConsoleWrite("\n* Done.\n");
    master.reset();
    root.reset();
  }

  std::unique_ptr<COSAReporter> root;
  std::unique_ptr<CLINMaster> master;
  CLINTransport* transport = nullptr;
  std::unique_ptr<CLDFFileIo> file_io;
  CLINDescriptionFile* ldf = nullptr;
  LDFSignalVarMap signal_vars;
  CLINTransportSequence* sequence = nullptr;

 private:
  const platform::Event& stop_;
};

void PrintResult(CLINTransportSequence* sequence) {
  const int32_t state = sequence->GetState();
  const auto time = static_cast<int64_t>(sequence->GetStateTime());
  if (state == TSS_SUCCESS) {
    if (!settings.quiet) ConsolePrintf("\n  > Successfully processed schedule table within %" PRId64 " us\n", time);
    return;
  }
  const int32_t step = sequence->GetStateStep();
  CLINTransportSequenceLabel* label = sequence->FindLabelAtStep(step);
  ConsolePrintf("\n  > Processing FAILED with status %s in sequence step #%i (%s) at %" PRId64 " us\n",
                SequenceStateToString(state).c_str(), step, label != nullptr ? label->GetName().c_str() : "", time);
}

// Polls until the run is handed back, the time end_us is reached or `stop` (when given) is set;
// true when the run is over. A transport that closed underneath runs nothing: the sequence is
// taken back (TSS_IGNORED).
bool WaitForRun(CLINTransport* transport, CLINTransportSequence* sequence, uint64_t end_us,
                platform::Event* stop) {
  while (sequence->IsQueued()) {
    if (!transport->IsOpen() && transport->RemoveQueuedSequence(sequence)) return true;
    const uint64_t now = platform::NowMicroseconds();
    if (now >= end_us || (stop != nullptr && stop->IsSet())) return false;
    const uint64_t pause = std::min<uint64_t>(uint64_t{kPollMs} * 1000, end_us - now);
    if (stop != nullptr) {
      platform::SleepUnlessSignalled(*stop, pause);
    } else {
      platform::SleepMicroseconds(pause);
    }
  }
  return true;
}

// A run still going after a stop signal gets its grace time, then the transport's abort; one that
// ignores the abort is stopped with the transport, which hands it back aborted.
void EndRunAfterStop(CLINTransport* transport, CLINTransportSequence* sequence) {
  if (WaitForRun(transport, sequence, platform::NowMicroseconds() + kStopGraceUs, nullptr)) return;
  transport->AbortSequence(sequence->GetTag(), 0);
  if (WaitForRun(transport, sequence, platform::NowMicroseconds() + kAbortWaitUs, nullptr)) return;
  transport->Close();
}

// Runs the sequence until the loop settings or a stop signal end it; the state of the last run.
// A stop before the first run starts none (TSS_ABORTED).
int32_t RunLoop(Session& session, platform::Event& stop) {
  CLINTransport* transport = session.transport;
  CLINTransportSequence* sequence = session.sequence;
  int32_t state = TSS_ABORTED;
  while (!stop.IsSet()) {
    if (!settings.quiet) ConsoleWrite("\n* Processing transport sequence...\n");
    transport->StartSequence(sequence);
    if (!WaitForRun(transport, sequence, platform::kInfiniteUs, &stop)) EndRunAfterStop(transport, sequence);
    state = sequence->GetState();
    PrintResult(sequence);
    PrintSlaveSignals(session.signal_vars, settings.quiet);
    if (settings.loop) platform::SleepUnlessSignalled(stop, uint64_t{settings.loop_delay_ms} * 1000);
    if (!settings.loop || (!settings.non_stop && state != TSS_SUCCESS)) break;
  }
  return state;
}

int Run(int argc, char** argv, platform::Event& stop) {
  PrintBanner();
  if (argc <= 1) {
    for (const char* line : kUsage) ConsoleWrite(line);
    return kExitParameter;
  }
  int index = 1;
  int parsed = 0;
  while ((parsed = ParseOption(argc, argv, &index)) == 1) {
  }
  if (parsed < 0) return kExitParameter;
  if (index >= argc) {
    ConsoleWrite("ERROR: Missing COM-Port argument.\n");
    return kExitParameter;
  }
  if (index + 1 >= argc) {
    ConsoleWrite("ERROR: Missing LDF-File argument.\n");
    return kExitParameter;
  }
  if (index + 2 >= argc) {
    ConsoleWrite("ERROR: Missing schedule table argument.\n");
    return kExitParameter;
  }
  const std::string port = argv[index];
  const std::string ldf_path = argv[index + 1];
  const std::string table_name = argv[index + 2];
  const int first_assignment = index + 3;

  Session session(stop);
  session.root = std::make_unique<COSAReporter>("MAIN", &ReporterCallback, 0);
  session.master = std::make_unique<CLINMaster>(session.root.get());

  std::string config_string = kDefaultConfig;
  if (settings.full_lin_config) {
    config_string = port;
  } else {
    config_string += port;
  }
  CLINTransportConfig* config = session.master->ParseConfigString(config_string);
  if (config == nullptr) {
    ConsoleWrite("ERROR: Can't process specified lin-config string. Invalid transport? Wrong parameters?\n");
    return kExitLdf;
  }
  ConsolePrintf("\n* Using LIN-transport type: %s\n", config->GetTypeName().c_str());
  if (!settings.quiet) {
    ConsoleWrite("\n* LIN-Transport parameter set:\n\n");
    std::set<std::string> names;
    config->GetParameterNames(names);
    for (const std::string& name : names) {
      ConsolePrintf("  > %s=%s\n", name.c_str(), config->GetParameter(name).c_str());
    }
  }
  session.transport = session.master->CreateTransport(config, true);
  if (session.transport == nullptr) {
    ConsoleWrite("ERROR: Can't create a LIN-transport according to the given parameter set.\n");
    return kExitConnect;
  }
  session.transport->SetSequenceDoneCallback(&SequenceDoneCallback, 0);
  if (settings.log) {
    session.transport->SetLogEntryCallback(&TransportLogCallback, 0);
    session.transport->SetLogMask(0xFFFFFFFFu);
  }
  ConsoleWrite("\n* Connecting LIN-Interface...\n");
  session.transport->SetOpenCancelEvent(&stop);
  if (!session.transport->Open()) {
    ConsoleWrite("ERROR: Can't connect the LIN-transport according to the given parameter set.\n");
    return kExitConnect;
  }
  ConsoleWrite("\n* LIN-Master interface connection established.\n");

  session.file_io = std::make_unique<CLDFFileIo>(session.root.get());
  ConsolePrintf("\n* Reading LDF File '%s'...\n", ldf_path.c_str());
  const auto stopped = [&stop] { return stop.IsSet(); };
  session.ldf = session.file_io->Read(ldf_path, stopped);
  if (session.ldf == nullptr) {
    ConsoleWrite("ERROR: Creating LDF file representation failed.\n");
    return kExitLdf;
  }
  CLDFMasterNode* master_node = session.ldf->GetMasterNode();
  if (master_node == nullptr) {
    ConsoleWrite("ERROR: LDF file does not specify a master node.\n");
    return kExitLdf;
  }
  ConsolePrintf("\n* Impersonate master node '%s'.\n", master_node->GetName().c_str());
  CLDFScheduleTable* table = session.ldf->FindScheduleTable(table_name);
  if (table == nullptr) {
    ConsolePrintf("ERROR: Can't find schedule table '%s' in LDF file.\n", table_name.c_str());
    return kExitLdf;
  }
  ConsolePrintf("\n* Creating transport sequence for schedule table '%s'...\n", table->GetName().c_str());
  session.sequence =
      session.master->CreateTransportSequence(session.transport, table, &session.signal_vars, stopped);
  if (session.sequence == nullptr) {
    CLDFFileIo::Delete(session.ldf);
    session.ldf = nullptr;
    session.signal_vars.clear();
    ConsoleWrite("ERROR: Can't construct transport sequence.\n");
    return kExitSequence;
  }

  if (first_assignment < argc) {
    ConsoleWrite("\n* Updating signal values according to command line:\n\n");
    if (!ApplySignalAssignments(argc, argv, first_assignment, settings.quiet, session.ldf, session.sequence)) {
      return kExitParameter;
    }
  }
  PrintMasterSignals(session.signal_vars, session.ldf, settings.quiet);
  if (settings.quiet) {
    ConsoleWrite(settings.loop ? "\n* Processing transport sequence in a loop...\n"
                               : "\n* Processing transport sequence...\n");
  }
  const int32_t last_state = RunLoop(session, stop);
  session.Teardown(true);
  return last_state == TSS_SUCCESS ? 0 : kExitRun;
}

}  // namespace
}  // namespace dalvent

int DalventMain(int argc, char** argv) {
  dalvent::settings = dalvent::Settings{};
  try {
    platform::Event stop(platform::Event::Mode::kManualReset);
    platform::StopSignalRoute route(&stop);
    return dalvent::Run(argc, argv, stop);
  } catch (const std::bad_alloc&) {
    // The session has torn down on the way out. The LDF reader and the schedule compiler hold
    // their own failures; this is the last resort for the rest.
    ConsoleWrite("ERROR: Out of memory.\n");
    return dalvent::kExitSequence;
  }
}
