/*
 * Runs a parsed action list on the bootloader interface. DispatchActions resolves each action's
 * NAD, announces the action and checks the selected device. It then optionally re-enters ZOR mode
 * and calls the executor kExecutors holds for the action's type, stopping at the first non-zero
 * result. Interface work is queued as actions that AwaitAction polls until they finish;
 * WaitForAction also releases them. Source actions read a nested action file and dispatch it
 * recursively with the same NAD, bounded by kMaxSourceDepth.
 */
#include "apps/vornix/dispatcher.h"

#include <cinttypes>
#include <string>
#include <vector>

#include "apps/vornix/autoaddr_action.h"
#include "apps/vornix/config_actions.h"
#include "apps/vornix/config_option_types.h"
#include "apps/vornix/global_settings.h"
#include "apps/vornix/memory_actions.h"
#include "bootloader/core/device_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/core/zor_device.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/interface/zor_interface.h"
#include "foundation/console.h"
#include "foundation/integrity_check.h"
#include "platform/clock.h"

namespace {

// Poll interval of AwaitAction; a finished action is noticed at most about this late.
constexpr uint32_t kPollMs = 10;
// Default NAD meaning none was chosen; actions that need a device refuse it.
constexpr uint16_t kNoNad = 0xFFFF;

void PrintLine(const std::string& text) { ConsoleWrite(text + "\n"); }

// Zero and one both print singular, e.g. "0 page", "1 page", "2 pages".
const char* Plural(uint32_t count) { return count > 1 ? "s" : ""; }

void PrintParameters(const ZORDevice* device, const CZORDeviceInfo* info) {
  const CZORParameterSet* set = nullptr;
  // The device's own parameter set wins; the type's set from its device info is used only when the
  // device is absent or has none.
  if (device != nullptr && device->GetParameters() != nullptr) {
    set = device->GetParameters();
  } else if (info != nullptr) {
    set = info->GetParameters();
  }
  if (set == nullptr) return;
  std::vector<std::string> names;
  set->GetNames(names);
  if (names.empty()) return;
  PrintLine("\n    - Device parameters:\n");
  for (const std::string& name : names) ConsoleWrite(FormatParameterListLine(*set, name));
}

void PrintSections(const CZORDeviceInfo& info) {
  const auto& sections = info.GetMemorySections();
  if (sections.empty()) return;
  PrintLine("\n    - Section map:");
  for (size_t i = 0; i < sections.size(); ++i) {
    const ZORMemorySectionDesc* section = sections[i];
    if (section == nullptr) continue;
    // Indices below 10 get an extra space so names line up with two-digit ones, e.g. "#3:  Name"
    // and "#12: Name".
    ConsolePrintf("\n      #%i: %sName: '%s', Type: %s, Size: %u bytes, Check: '%s'\n", static_cast<int>(i),
                  i < 10 ? " " : "", section->name.c_str(), ZORMemorySectionTypeName(section->type).c_str(),
                  section->size, IntegrityCheckTypeToString(section->check_type).c_str());
    if (section->mapped_in_cpu) ConsolePrintf("           Mapped in CPU memory at 0x%0x\n", section->cpu_address);
    const struct {
      bool enabled;
      const char* what;
      uint32_t count;
      uint32_t size;
    } layouts[] = {{section->readable, "Readable", section->read_page_count, section->read_page_size},
                   {section->writable, "Writable", section->write_page_count, section->write_page_size},
                   {section->erasable, "Erasable", section->erase_page_count, section->erase_page_size}};
    for (const auto& layout : layouts) {
      if (!layout.enabled) continue;
      ConsolePrintf("           %s in %u page%s of %u byte%s\n", layout.what, layout.count, Plural(layout.count),
                    layout.size, Plural(layout.size));
    }
    if (section->bulk_erasable) PrintLine("           Bulk-Erasable");
  }
}

void PrintOptions(const CZORDeviceInfo& info) {
  const auto& options = info.GetConfigOptions();
  if (options.empty()) return;
  PrintLine("\n    - Config options:");
  for (size_t i = 0; i < options.size(); ++i) {
    const ZORConfigOptionDesc* option = options[i];
    if (option == nullptr) continue;
    // Unlike Plural, only a size of exactly 1 is singular here, so 0 prints "0 bytes".
    ConsolePrintf("\n      #%i: %sName: '%s', Type: %s, Size: %i byte%s, Access: %s%s\n", static_cast<int>(i),
                  i < 10 ? " " : "", option->name.c_str(), ConfigOptionTypeToString(option->option_type).c_str(),
                  option->size, option->size == 1 ? "" : "s", option->readable ? "R" : "-",
                  option->writable ? "W" : "-");
  }
}

// How deep the action sits in nested action files: 1 for a source action of the command line.
int SourceDepth(const CZORCmdAction* action) {
  int depth = 0;
  // Counts only source-type actions on the parent chain, the action itself included; e.g. a source
  // action inside a file sourced from the command line gives 2.
  for (const CZORCmdAction* a = action; a != nullptr; a = a->parent) depth += a->type == ZOR_CAT_SOURCE ? 1 : 0;
  return depth;
}

using Executor = int32_t (*)(CZORInterface*, CZORCmdAction*, uint16_t nad);

// These wrappers adapt each executor to the uniform Executor signature; the dynamic_cast yields
// null when the action's class does not match, which ExecuteFind, ExecuteSleep and ExecuteSource
// reject with -7.
int32_t RunSource(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad) {
  return ExecuteSource(zor_interface, dynamic_cast<CZORCmdAction_Source*>(action), nad);
}
int32_t RunFind(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t) {
  return ExecuteFind(zor_interface, dynamic_cast<CZORCmdAction_Find*>(action));
}
int32_t RunSleep(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t) {
  return ExecuteSleep(zor_interface, dynamic_cast<CZORCmdAction_Sleep*>(action));
}
// Global-option and nop actions need no work here and succeed.
int32_t RunNothing(CZORInterface*, CZORCmdAction*, uint16_t) { return 0; }
int32_t RunAutoAddr(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t) {
  return ExecuteAutoAddr(zor_interface, dynamic_cast<CZORCmdAction_AutoAddr*>(action));
}

// A memory-section executor called with its own action class (null when the type check fails).
template <class Action, int32_t (*Execute)(CZORInterface*, Action*, uint16_t)>
int32_t Run(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad) {
  return Execute(zor_interface, dynamic_cast<Action*>(action), nad);
}

// Executors by action type; the dispatcher refuses an action whose slot is empty like one of an
// unknown type.
const Executor kExecutors[] = {
    nullptr,      // 0
    &RunNothing,  // 1 global options
    &RunNothing,  // 2 nop
    &RunSource,   // 3
    &RunFind,     // 4
    &RunSleep,    // 5
    &RunAutoAddr,  // 6
    &Run<CZORCmdAction_Programm, &ExecuteProgram>,    // 7
    &Run<CZORCmdAction_Erase, &ExecuteErase>,         // 8
    &Run<CZORCmdAction_BulkErase, &ExecuteBulkErase>,  // 9
    &Run<CZORCmdAction_Read, &ExecuteRead>,           // 10
    &Run<CZORCmdAction_Dump, &ExecuteDump>,           // 11
    &Run<CZORCmdAction_Set, &ExecuteSet>,             // 12
    &Run<CZORCmdAction_Verify, &ExecuteVerify>,       // 13
    &Run<CZORCmdAction_ConfSet, &ExecuteConfSet>,     // 14
    &Run<CZORCmdAction_ConfGet, &ExecuteConfGet>,     // 15
};

}  // namespace

int32_t AwaitAction(CZORInterfaceAction* action) {
  if (action == nullptr) {
    // A null action still ends the console line before ZOR_AS_FAILED is returned.
    ConsoleWrite("\n");
    return ZOR_AS_FAILED;
  }
  while (!action->IsFinished()) platform::SleepMilliseconds(kPollMs);
  ConsoleWrite("\n");
  return action->GetState();
}

int32_t WaitForAction(CZORInterface* zor_interface, CZORInterfaceAction* action) {
  const int32_t state = AwaitAction(action);
  // The action is released only after it is final, and its state is read before the release.
  if (action != nullptr) zor_interface->ReleaseAction(action);
  return state;
}

void PrintDevices(CZORInterface* zor_interface, bool details) {
  // The counter is 16 bits wide so the loop can pass 0xFF and end; an 8-bit counter would wrap to
  // 0 and never stop.
  for (uint16_t nad = 0; nad <= 0xFF; ++nad) {
    const ZORDevice* device = zor_interface->GetDevice(nad);
    const CZORDeviceInfo* info = zor_interface->GetDeviceInfo(nad);
    // A NAD is listed when either a product device or a type info exists; each missing half prints
    // its own placeholder line.
    if (device == nullptr && info == nullptr) continue;
    ConsolePrintf("\n  > Device NAD: 0x%02x (ZOR: %s)\n", nad, zor_interface->IsInZORMode(nad) ? "Yes" : "No");
    if (device != nullptr) {
      ConsolePrintf("\n    - ID: 0x%04x:0x%04x:0x%02x, Serial: 0x%08lx\n", device->supplier_id, device->function_id,
                    device->variant, static_cast<unsigned long>(device->serial));
    } else {
      PrintLine("\n    - No product info");
    }
    if (info != nullptr) {
      ConsolePrintf("\n    - Device type: %s\n", info->GetTypeName().c_str());
    } else {
      PrintLine("\n    - Device type: >UNKNOWN< (This device can't be used with this tool!)");
    }
    if (!details) continue;
    PrintParameters(device, info);
    // Parameters can still come from the device alone, but sections and options need the type
    // info.
    if (info == nullptr) continue;
    PrintSections(*info);
    PrintOptions(*info);
  }
}

int32_t DispatchActions(CZORInterface* zor_interface, const ZORCmdActionList& actions, uint16_t default_nad) {
  // -7 is the result of every refusal in DispatchActions.
  if (zor_interface == nullptr) return -7;
  for (const auto& action : actions) {
    uint16_t nad = default_nad;
    uint32_t given = 0;
    // A nad option on the action overrides the default; the value is narrowed to 16 bits, and a
    // result above 0xFF is refused below.
    if (action->IsOptionGiven("nad", true) && action->GetOptionUInt("nad", &given, true)) {
      nad = static_cast<uint16_t>(given);
    }
    const std::string word = GetActionTypeName(action.get());
    if (!action->target.empty()) {
      ConsolePrintf("\n\n* Performing action '%s' on '%s' ...\n", word.c_str(), action->target.c_str());
    } else {
      ConsolePrintf("\n\n* Performing action '%s' ...\n", word.c_str());
    }
    // Checks run in this order: NAD given, in range, known type at that NAD, then ZOR mode; any
    // failure stops the whole list.
    if (action->needsDevice) {
      if (nad == kNoNad) {
        ConsoleWrite("ERROR: Action needs a valid NAD number to operate on.");
        return -7;
      }
      if (nad > 0xFF) {
        ConsoleWrite("ERROR: NAD number out of range.");
        return -7;
      }
      const CZORDeviceInfo* info = zor_interface->GetDeviceInfo(nad);
      if (info == nullptr) {
        ConsolePrintf("ERROR: No device found at NAD 0x%02x.", nad);
        return -7;
      }
      if (!zor_interface->IsInZORMode(nad)) {
        ConsolePrintf("ERROR: Device at NAD 0x%02x is not in ZOR mode.", nad);
        return -7;
      }
      ConsolePrintf("\n  > Selected device '%s' at NAD 0x%02x.\n", info->GetTypeName().c_str(), nad);
    }
    // Re-entry uses the global enter method, enter count and power-pulse setting, and it must
    // succeed before the executor runs.
    if (action->reEnterCapable && action->IsOptionGiven("re-enter", true)) {
      ConsoleWrite("\n");
      const int32_t state = WaitForAction(
          zor_interface, zor_interface->ReEnterZOR(static_cast<int32_t>(GlobalSettings.enterMethod),
                                                   GlobalSettings.enterCount, GlobalSettings.noPowerPulse));
      if (state != ZOR_AS_SUCCEEDED) {
        ConsolePrintf("ERROR: Error occured while performing ZOR mode re-enter. Status %i.\n", state);
        return -7;
      }
    }
    const int32_t type = action->type;
    // The type is bounds-checked against the table size, so a type past its end is refused rather
    // than read.
    const Executor executor =
        type >= 1 && type < static_cast<int32_t>(std::size(kExecutors)) ? kExecutors[type] : nullptr;
    if (executor == nullptr) {
      ConsolePrintf("ERROR: Don't know how to process action of type %i.", type);
      return -7;
    }
    // The first non-zero executor result is returned as is, and the remaining actions are skipped.
    if (const int32_t result = executor(zor_interface, action.get(), nad); result != 0) return result;
  }
  return 0;
}

int32_t ExecuteFind(CZORInterface* zor_interface, CZORCmdAction_Find* action) {
  if (zor_interface == nullptr || action == nullptr) {
    PrintLine("ERROR: Invalid arguments passed to find action.");
    return -7;
  }
  PrintLine("\n* Device details:");
  // Find only reprints, with details, the devices the interface already holds; no new query is
  // issued here.
  PrintDevices(zor_interface, true);
  return 0;
}

int32_t ExecuteSleep(CZORInterface* zor_interface, CZORCmdAction_Sleep* action) {
  if (zor_interface == nullptr || action == nullptr) {
    PrintLine("ERROR: Invalid arguments passed to sleep action");
    return -7;
  }
  uint32_t seconds = 0;
  if (!action->GetArgumentUInt(0, &seconds)) {
    PrintLine("ERROR: Can't determine sleep duration.");
    // A missing or non-numeric duration returns -1, not the -7 used for invalid arguments.
    return -1;
  }
  ConsolePrintf("\n* Sleeping for %lu seconds.\n", static_cast<unsigned long>(seconds));
  // Widened to 64 bits before multiplying, so e.g. 5000000 s becomes 5000000000 ms without 32-bit
  // overflow.
  platform::SleepMilliseconds(static_cast<uint64_t>(seconds) * 1000);
  return 0;
}

int32_t ExecuteSource(CZORInterface* zor_interface, CZORCmdAction_Source* action, uint16_t nad) {
  if (zor_interface == nullptr || action == nullptr) {
    PrintLine("ERROR: Invalid arguments passed to source action.");
    return -7;
  }
  const std::string& file_name = action->GetFileName();
  ConsolePrintf("\n* Sourcing file '%s'.\n", file_name.c_str());
  std::unique_ptr<CZORCmdAction> options;
  ZORCmdActionList actions;
  int32_t result = -2;
  // The depth check runs before reading, so the 17th nesting level fails without opening its file;
  // either failure leaves the result at -2.
  if (SourceDepth(action) > kMaxSourceDepth || !ReadActionFile(action, action, file_name, options, actions)) {
    ConsolePrintf("ERROR: Sourcing file '%s' has failed.\n", file_name.c_str());
  } else {
    // Nested actions take the NAD this source action was dispatched with as their default.
    result = DispatchActions(zor_interface, actions, nad);
  }
  // The nested list and its options are freed whether or not dispatch ran.
  ClearActionList(actions);
  options.reset();
  return result;
}
