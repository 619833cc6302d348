/*
 * Runs one whole invocation of the program, from argv to an exit code. VornixMain creates three
 * locals in a fixed order: BuiltInState resets the settings, registers the built-in device types
 * and builds the default product map; TypeParameterSnapshot then records every registered
 * description's type-level parameters; and VornixRun does the work. Run goes from SetUpOptions
 * (global options, .ini file, action list, enter method) to SetUpTransport (config string,
 * transport, low baud rate, open) to RunBootloader (enter ZOR mode, pick a NAD, apply parameters,
 * optional high speed, dispatch the actions, close ZOR mode). The locals are destroyed in reverse
 * order: the run tears itself down, the snapshot writes back the parameters, and the built-in
 * state is rebuilt. Running out of memory anywhere ends with -7.
 */
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/vornix/cmd_action.h"
#include "apps/vornix/console_callbacks.h"
#include "apps/vornix/dispatcher.h"
#include "apps/vornix/global_settings.h"
#include "apps/vornix/usage.h"
#include "apps/vornix/vornix.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/device_registry.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/product_map.h"
#include "bootloader/devices/registry.h"
#include "bootloader/interface/zor_interface.h"
#include "foundation/console.h"
#include "foundation/file.h"
#include "foundation/reporter.h"
#include "lin/transport/lin_master.h"
#include "lin/transport/transport.h"

namespace {

void PrintLine(const std::string& text) { ConsoleWrite(text + "\n"); }

// The value of firstFoundNad when no device was found; selected also keeps it when no device in
// the found range is in ZOR mode.
constexpr uint16_t kNoNad = 0xFFFF;
constexpr uint16_t kFirstStandardNad = 1;
// The range is only used for warnings; a NAD outside it is still used.
constexpr uint16_t kLastStandardNad = 125;
// Stands in for an option that was not given, so that its parameter step has empty text and is
// skipped.
const std::string kNothing;
// The usage text's "Action processing failure"; it is also used for an out-of-memory failure.
constexpr int32_t kActionFailed = -7;
constexpr char kOutOfMemory[] = "ERROR: Out of memory.";

// The type-level parameter values of every registered description as a run found them; put back
// when the run ends, so that --device-param and DeviceParam reach no later run.
class TypeParameterSnapshot {
 public:
  // Covers each registered description and its broadcast description, so the registry must already
  // be filled (BuiltInState does that first in VornixMain).
  TypeParameterSnapshot() {
    for (const auto& info : ZORDeviceInfoRegistry().GetDeviceInfos()) {
      Save(info.get());
      Save(info->GetBroadcastInfo());
    }
  }
  // Writes back only values that differ, and only for names that existed when the snapshot was
  // taken; an exception must not leave the destructor, so an allocation failure ends the restore
  // early.
  ~TypeParameterSnapshot() {
    try {
      for (const Saved& saved : saved_) {
        for (const auto& [name, value] : saved.values) {
          if (saved.set->GetValue(name, "") != value) saved.set->SetValue(name, value);
        }
      }
    } catch (const std::bad_alloc&) {
      // The run's outcome stands; only a later run in this process sees what was not put back.
    }
  }
  TypeParameterSnapshot(const TypeParameterSnapshot&) = delete;
  TypeParameterSnapshot& operator=(const TypeParameterSnapshot&) = delete;

 private:
  // set points into the registered description and is not owned; values holds the name and value
  // pairs in the order GetNames gave them.
  struct Saved {
    CZORParameterSet* set;
    std::vector<std::pair<std::string, std::string>> values;
  };
  // A missing description (such as an absent broadcast description) or one with no parameter set
  // has nothing to record.
  void Save(CZORDeviceInfo* info) {
    if (info == nullptr || info->GetParameters() == nullptr) return;
    Saved saved{info->GetParameters(), {}};
    std::vector<std::string> names;
    saved.set->GetNames(names);
    for (const std::string& name : names) saved.values.emplace_back(name, saved.set->GetValue(name, ""));
    saved_.push_back(std::move(saved));
  }
  std::vector<Saved> saved_;
};

// Settings, console flags and the product map at their built-in state for the life of a run and
// again after it.
class BuiltInState {
 public:
  // Registration must come before the product map is built and before TypeParameterSnapshot reads
  // the registry.
  BuiltInState() {
    ResetGlobalSettings();
    ZORRegisterBuiltInDeviceTypes();
    CreateDefaultProductMap();
  }
  // Device-type registration is left in place; only the product map and the settings are set back,
  // so a later run starts from them.
  ~BuiltInState() {
    try {
      CreateDefaultProductMap();
      ResetGlobalSettings();
    } catch (const std::bad_alloc&) {
      // The next run sets the built-in state up again.
    }
  }
  BuiltInState(const BuiltInState&) = delete;
  BuiltInState& operator=(const BuiltInState&) = delete;
};

// One run of the program. The members are declared in the reverse order of their teardown.
class VornixRun {
 public:
  VornixRun(int argc, char** argv) : argc_(argc), argv_(argv) {}
  ~VornixRun() { TearDown(); }
  VornixRun(const VornixRun&) = delete;
  VornixRun& operator=(const VornixRun&) = delete;

  int32_t Run();

 private:
  int32_t SetUpOptions();
  int32_t SetUpTransport();
  int32_t RunBootloader();
  void TearDown();

  int argc_;
  char** argv_;
  std::unique_ptr<COSAReporter> root_;
  std::unique_ptr<CZORCmdAction> global_;
  ZORCmdActionList actions_;
  std::string port_;
  std::unique_ptr<CLINMaster> master_;
  CLINTransport* transport_ = nullptr;  // made and deleted through the master
  std::unique_ptr<CZORInterface> interface_;
  // Set only when CloseZOR succeeded; together with result_ == 0 it decides whether TearDown
  // prints "Done".
  bool closed_ = false;
  // Written by RunBootloader and read by TearDown, which runs from the destructor after Run has
  // returned.
  int32_t result_ = 0;
};

// Any early return still ends in TearDown through the destructor, which only undoes the steps that
// were done.
int32_t VornixRun::Run() {
  ConsoleWrite(VornixBannerText());
  if (argc_ < 2) {
    PrintUsage();
    return -1;
  }
  root_ = std::make_unique<COSAReporter>("MAIN", &ConsoleReportCallback, 0);
  if (const int32_t code = SetUpOptions(); code != 0) return code;
  // SetUpOptions returns 0 after printing the usage for --help, so the run stops here with 0
  // before any transport is made.
  if (global_->IsOptionGiven("help", true)) return 0;
  master_ = std::make_unique<CLINMaster>(root_.get());
  if (const int32_t code = SetUpTransport(); code != 0) return code;
  result_ = RunBootloader();
  return result_;
}

int32_t VornixRun::SetUpOptions() {
  int next = 0;
  // On success, next indexes the first argument after the global options, where the actions (and
  // possibly the port) begin.
  if (!ParseGlobalOptions(root_.get(), argc_, argv_, next, nullptr, global_)) {
    PrintLine("ERROR: Parsing of global options in command line failed.");
    return -1;
  }
  if (global_->IsOptionGiven("help", true)) {
    PrintUsage();
    return 0;
  }
  const bool ini_given = global_->IsOptionGiven("ini-file", true);
  // Without --ini-file the file is looked for next to the executable.
  GlobalSettings.iniPath =
      ini_given ? global_->GetOptionValue("ini-file", true) : GetExecutableDirectory() + "Vornix.ini";
  if (!ReadIniFile(!ini_given)) {
    PrintLine("ERROR: Can't setup initial configuration from .ini file.");
    return -1;
  }
  // A LIN config from the .ini file replaces the trailing port argument, so one fewer argument is
  // required and the action builder is told not to take a port.
  const bool ini_lin_config = !GlobalSettings.linConfig.empty();
  const int left = argc_ - next;
  if (ini_lin_config && left < 1) {
    PrintLine("ERROR: At least one action needed. Try 'nop' if nothing has to be performed.");
    return -1;
  }
  if (!ini_lin_config && left < 2) {
    PrintLine("ERROR: At least one action and the COM port needed. Try 'nop' action if nothing has to be performed.");
    return -1;
  }
  if (!BuildCommandLineActions(root_.get(), !ini_lin_config, next, argc_, argv_, global_.get(), actions_, port_)) {
    PrintLine("ERROR: Parsing of command line failed.");
    return -1;
  }
  // --full-dump also turns on dump output.
  GlobalSettings.dumpEnabled = global_->IsOptionGiven("dump", true) || global_->IsOptionGiven("full-dump", true);
  GlobalSettings.fullDump = global_->IsOptionGiven("full-dump", true);
  GlobalSettings.logEnabled = global_->IsOptionGiven("log", true);
  if (global_->IsOptionGiven("enter-method", true)) {
    const std::string& word = global_->GetOptionValue("enter-method", true);
    GlobalSettings.enterMethod = ParseEnterMethod(word);
    // 0 is what ParseEnterMethod gives for a word it does not know.
    if (GlobalSettings.enterMethod == 0) {
      ConsolePrintf("ERROR: Unknown enter method '%s' specified in command line.\n", word.c_str());
      return -1;
    }
  }
  // An enter method is required, either from the .ini file or from --enter-method; 0 means neither
  // gave one.
  if (GlobalSettings.enterMethod == 0) {
    PrintLine("ERROR: No enter method specified (add --enter-method option the command line).");
    return -1;
  }
  if (global_->IsOptionGiven("enter-count", true)) {
    uint32_t count = 0;
    if (!global_->GetOptionUInt("enter-count", &count, true)) {
      PrintLine("ERROR: Invalid --enter-count value specified in command line.");
      return -1;
    }
    // The count accepted is 1 to 100000; any value outside that range is refused with -1.
    if (count < 1 || count > 100000) {
      PrintLine("ERROR: Invalid --enter-count value out of range.");
      return -1;
    }
    GlobalSettings.enterCount = count;
  }
  return 0;
}

int32_t VornixRun::SetUpTransport() {
  std::string config_text;
  // Precedence: an .ini LIN config wins over everything; otherwise --full-lin-config takes the
  // port argument as the whole config string; otherwise the port is appended to a fixed transport
  // prefix.
  if (!GlobalSettings.linConfig.empty()) {
    config_text = GlobalSettings.linConfig;
    if (global_->IsOptionGiven("full-lin-config", true)) {
      PrintLine("WARNING: --full-lin-config option ignored, since LIN config specified in .ini file.");
    }
  } else if (global_->IsOptionGiven("full-lin-config", true)) {
    config_text = port_;
  } else {
    config_text = "TRBv3:Port=" + port_;
  }
  CLINTransportConfig* config = master_->ParseConfigString(config_text);
  if (config == nullptr) {
    PrintLine("ERROR: Can't process specified lin-config string. Invalid transport? Wrong parameters?");
    return -3;
  }
  ConsolePrintf("\n* Using LIN-transport type: %s\n", config->GetTypeName().c_str());
  PrintLine("\n* LIN-Transport parameter set:\n");
  std::set<std::string> names;
  config->GetParameterNames(names);
  for (const std::string& name : names) {
    ConsolePrintf("  > %s=%s\n", name.c_str(), config->GetParameter(name).c_str());
  }
  // The transport belongs to the master's factory and is freed with CLINMaster::DeleteTransport in
  // TearDown, not by delete.
  transport_ = master_->CreateTransport(config, true);
  if (transport_ == nullptr) {
    PrintLine("ERROR: Can't create a LIN-transport according to the given parameter set.");
    return -4;
  }
  transport_->SetSequenceDoneCallback(&SequenceDoneCallback, 0);
  if (global_->IsOptionGiven("log", true)) {
    transport_->SetLogEntryCallback(&TransportLogCallback, 0);
    transport_->SetLogMask(0xFFFFFFFFu);
  }
  // The .ini default unless --low-speed-baud is given; a value that does not parse is -1, while a
  // rate the transport refuses is -3.
  uint32_t low_baud = GlobalSettings.lowSpeedBaud;
  if (global_->IsOptionGiven("low-speed-baud", true) && !global_->GetOptionUInt("low-speed-baud", &low_baud, true)) {
    PrintLine("ERROR: Can't determine low speed baudrate.");
    return -1;
  }
  // The baud rate is set before Open, so the connection opens at the default speed.
  if (!transport_->SetBaudrate(low_baud)) {
    ConsolePrintf("ERROR: Failed to set default baudrate to %u bps.\n", low_baud);
    return -3;
  }
  PrintLine("\n* Connecting LIN-Interface...");
  if (!transport_->Open()) {
    PrintLine("ERROR: Can't connect the LIN-transport according to the given parameter set.");
    return -4;
  }
  PrintLine("\n  > LIN-Master interface connection established.");
  return 0;
}

int32_t VornixRun::RunBootloader() {
  // The interface keeps the transport pointer, which is why TearDown destroys the interface before
  // deleting the transport.
  interface_ = std::make_unique<CZORInterface>(transport_, root_.get());
  interface_->SetActionCallback(&ProgressCallback, nullptr);

  uint16_t first = GlobalSettings.firstNad;
  uint16_t last = GlobalSettings.lastNad;
  bool find_all = GlobalSettings.findAll || global_->IsOptionGiven("find-all", true);
  // --nad-range needs exactly two values; --nad below then overrides it with a single NAD (for
  // example --nad 0x10 gives first = last = 0x10).
  if (global_->IsOptionGiven("nad-range", true)) {
    std::vector<uint32_t> range;
    if (!global_->GetOptionUIntList("nad-range", &range, true) || range.size() != 2) {
      ConsolePrintf("ERROR: Failed extract values from --%s option.\n", "nad-range");
      return -1;
    }
    first = static_cast<uint16_t>(range[0]);
    last = static_cast<uint16_t>(range[1]);
  }
  if (global_->IsOptionGiven("nad", true)) {
    uint32_t nad = 0;
    if (!global_->GetOptionUInt("nad", &nad, true)) {
      ConsolePrintf("ERROR: Failed extract values from --%s option.\n", "nad");
      return -1;
    }
    first = last = static_cast<uint16_t>(nad);
  }
  const bool force_broadcast = GlobalSettings.forceBroadcastDevice || global_->IsOptionGiven("force-bcast-dev", true);
  // Only a warning: for example --nad 0x7E gives first = last = 126 and the single-NAD form of the
  // message, and the scan still goes ahead.
  if (first == 0 || last > kLastStandardNad) {
    if (first == last) {
      ConsolePrintf("\n  > WARNING: Specified NAD 0x%02x out of LIN standard NAD range 0x%02x...0x%02x\n", first,
                    kFirstStandardNad, kLastStandardNad);
    } else {
      ConsolePrintf("\n  > WARNING: Specified NAD range 0x%02x...0x%02x out of LIN standard NAD range 0x%02x...0x%02x\n",
                    first, last, kFirstStandardNad, kLastStandardNad);
    }
  }
  if (first == last) {
    ConsolePrintf("\n* Switching devices to ZOR mode and looking for a device present at NAD 0x%02x ...\n", first);
  } else {
    ConsolePrintf("\n* Switching devices to ZOR mode and looking for devices present in NAD range 0x%02x...0x%02x ...\n",
                  first, last);
  }
  std::string forced_type = GlobalSettings.forcedDeviceType;
  // An empty --force-dev-type value keeps the type from the .ini file.
  if (global_->IsOptionGiven("force-dev-type", true) && !global_->GetOptionValue("force-dev-type", true).empty()) {
    forced_type = global_->GetOptionValue("force-dev-type", true);
  }
  bool no_power_pulse = GlobalSettings.noPowerPulse;
  if (global_->IsOptionGiven("no-power-pulse", true)) {
    no_power_pulse = true;
    PrintLine("\n  > WARNING: Power pulse was deactivated. ");
  }
  // Written back so that the rest of the run sees the command-line choice.
  GlobalSettings.noPowerPulse = no_power_pulse;
  if (!forced_type.empty()) ConsolePrintf("\n  > WARNING: The Device Type \"%s\" is forced. \n", forced_type.c_str());
  ConsoleWrite("\n");

  const int32_t method = static_cast<int32_t>(GlobalSettings.enterMethod);
  const int32_t enter_state =
      WaitForAction(interface_.get(), interface_->EnterZOR(method, GlobalSettings.enterCount, first, last, !find_all,
                                                           force_broadcast, forced_type, no_power_pulse));
  if (enter_state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Entering ZOR mode failed with status %i.\n", enter_state);
    return -5;
  }

  uint16_t selected = kNoNad;
  // The default NAD for the actions is the lowest NAD in the found range that is in ZOR mode; if
  // none is, it stays kNoNad.
  if (interface_->firstFoundNad != kNoNad) {
    for (uint32_t nad = interface_->firstFoundNad; nad <= interface_->lastFoundNad; ++nad) {
      if (interface_->IsInZORMode(static_cast<uint16_t>(nad))) {
        selected = static_cast<uint16_t>(nad);
        break;
      }
    }
  }
  const size_t found = interface_->GetDevices().size();
  // Finding no device is only a warning; the run goes on to the actions.
  if (found > 0) {
    ConsolePrintf("\n  > Found %i device%s.\n", static_cast<int>(found), found == 1 ? "" : "s");
    PrintDevices(interface_.get(), false);
  } else {
    ConsoleWrite("\n  > WARNING: No device found. Any device connected? Devices may not support ZOR mode? LIN adapter "
                 "COM-port OK?");
    if (!global_->IsOptionGiven("full-lin-config", true)) ConsoleWrite(" Using at least LIN converter box V3?");
    ConsoleWrite("\n");
  }

  const struct {
    const std::string& text;
    const char* heading;
    bool nad_form;
  } parameter_steps[] = {
      {GlobalSettings.nadParam, "\n* Changing NAD based device parameters (ini)", true},
      {global_->IsOptionGiven("nad-param", true) ? global_->GetOptionValue("nad-param", true) : kNothing,
       "\n* Changing NAD based device parameters (command line)", true},
      {GlobalSettings.deviceParam, "\n* Changing device type based parameters (ini)", false},
      {global_->IsOptionGiven("device-param", true) ? global_->GetOptionValue("device-param", true) : kNothing,
       "\n* Changing device type based parameters (command line)", false},
  };
  // Applied in the listed order (ini before command line, NAD-based before type-based), so a later
  // step can override an earlier one; any failure ends the run with -1 before any action runs.
  for (const auto& step : parameter_steps) {
    if (step.text.empty()) continue;
    PrintLine(step.heading);
    const bool applied = step.nad_form ? ApplyNADParameters(step.text, interface_.get(), root_.get())
                                       : ApplyDeviceTypeParameters(step.text, interface_.get(), root_.get());
    if (!applied) {
      PrintLine(step.nad_form ? "ERROR: Updating NAD based device parameters failed."
                              : "ERROR: Updating device type based parameters failed.");
      return -1;
    }
  }

  // --low-speed vetoes high speed and --high-speed forces it; otherwise the .ini setting takes
  // effect only with exactly one device and no --re-enter (for example, two devices found with
  // high speed set in the .ini file stay at low speed).
  const bool high_speed = !global_->IsOptionGiven("low-speed", true) &&
                          (global_->IsOptionGiven("high-speed", true) ||
                           (GlobalSettings.useHighSpeed && found == 1 && !global_->IsOptionGiven("re-enter", true)));
  if (high_speed) {
    uint32_t baud = GlobalSettings.highSpeedBaud;
    if (global_->IsOptionGiven("high-speed-baud", true) && !global_->GetOptionUInt("high-speed-baud", &baud, true)) {
      PrintLine("ERROR: Can't determine high speed baudrate.");
      return -1;
    }
    ConsolePrintf("\n* Switching to HS mode (%u bps).\n", baud);
    bool unsupported = false;
    if (interface_->firstFoundNad != kNoNad) {
      for (uint32_t nad = interface_->firstFoundNad; nad <= interface_->lastFoundNad; ++nad) {
        const CZORDeviceInfo* info = interface_->GetDeviceInfo(static_cast<uint16_t>(nad));
        if (info != nullptr && !info->IsBaudrateSupported(static_cast<int32_t>(baud))) {
          ConsolePrintf("\n  > WARNING: Device at NAD 0x%02x does not support a baudrate of %u bps.\n", nad, baud);
          unsupported = true;
        }
      }
    }
    // A device that cannot use the rate only leaves the bus at low speed with a warning; it is not
    // an error.
    if (!unsupported) {
      ConsoleWrite("\n");
      const int32_t state = WaitForAction(interface_.get(), interface_->SetBaudrate(static_cast<int32_t>(baud)));
      if (state != ZOR_AS_SUCCEEDED) {
        ConsolePrintf("ERROR: Switching to high speed mode failed with status %i.\n", state);
        return -5;
      }
    }
  }

  try {
    // An allocation failure in the actions still falls through to the close below, like a failed
    // action, so the devices are not left in ZOR mode.
    result_ = DispatchActions(interface_.get(), actions_, selected);
  } catch (const std::bad_alloc&) {
    // The devices are in ZOR mode: close it as after any failed action.
    PrintLine(kOutOfMemory);
    result_ = kActionFailed;
  }

  PrintLine("\n\n* Closing ...\n");
  // Closing is tried after any action result; a failed close becomes -6 only when nothing failed
  // before it.
  const int32_t close_state = WaitForAction(interface_.get(), interface_->CloseZOR(method));
  if (close_state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while closing ZOR mode. Status %i.\n", close_state);
    if (result_ == 0) result_ = -6;
  } else {
    PrintLine("\n  > Closed.");
    closed_ = true;
  }
  return result_;
}

void VornixRun::TearDown() {
  // The transport is closed first and the interface destroyed before the transport is deleted,
  // because the interface holds the transport pointer; clearing transport_ makes a second call
  // skip this block.
  if (transport_ != nullptr) {
    transport_->Close();
    interface_.reset();
    CLINMaster::DeleteTransport(transport_);
    transport_ = nullptr;
    if (closed_ && result_ == 0) PrintLine("\n* Done.");
  }
  master_.reset();
  ClearActionList(actions_);
  global_.reset();
  root_.reset();
}

}  // namespace

int VornixMain(int argc, char** argv) {
  try {
    // Declaration order matters: types are registered before the snapshot reads them, and on exit
    // the run tears down first, the snapshot then restores parameters, and the built-in state is
    // rebuilt last.
    const BuiltInState built_in;
    const TypeParameterSnapshot parameters;
    VornixRun run(argc, argv);
    return run.Run();
  } catch (const std::bad_alloc&) {
    PrintLine(kOutOfMemory);
    return kActionFailed;
  }
}
