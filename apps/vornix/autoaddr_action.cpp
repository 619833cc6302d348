/*
 * Gathers auto-addressing parameters from a command action's options and runs the interface's
 * auto-addressing until it ends. CollectAutoAddrSettings derives the backend from the entry method
 * and reads the NAD range, key, SID and method ID, falling back to defaults and printing warnings.
 * ExecuteAutoAddr passes those settings to RunAA, waits through AwaitAction, releases the action
 * and turns the outcome into a return code: -7 for null arguments, -1 for bad settings, -13 for a
 * failed run, 0 on success.
 */
#include "apps/vornix/autoaddr_action.h"

#include <string>
#include <vector>

#include "apps/vornix/dispatcher.h"
#include "apps/vornix/global_settings.h"
#include "bootloader/core/zor_types.h"
#include "bootloader/interface/interface_action.h"
#include "bootloader/interface/zor_interface.h"
#include "foundation/console.h"
#include "foundation/text.h"

namespace {

constexpr uint16_t kDefaultStartNad = 1;
constexpr uint16_t kDefaultEndNad = 125;
// Keys are settings: a warning names the default key without showing it.
constexpr const char kMaskedKey[] = "********";

// The value of an id option when given (here or inherited), else the global default; prints which
// of the two is used.
uint8_t IdOption(CZORCmdAction* action, const char* name, const char* what, uint8_t global_value) {
  // A given option that fails to parse falls back to the global value. Only the low byte is used,
  // so 0x1A3 becomes 0xA3.
  uint32_t value = 0;
  if (action->IsOptionGiven(name, true) && action->GetOptionUInt(name, &value, true)) {
    ConsolePrintf("\n  > WARNING: The %s 0x%02x is used.\n", what, value & 0xFF);
    return static_cast<uint8_t>(value);
  }
  ConsolePrintf("\n  > WARNING: The default %s 0x%02x is used.\n", what, global_value);
  return global_value;
}

}  // namespace

// Entry method V2 selects backend V2, and the three V1.1 variants select V1.1. Every other value,
// unknown ones included, selects V1.
uint8_t AutoAddrBackendType(uint32_t enter_method) {
  switch (enter_method) {
    case ZOR_EM_V2:
      return ZOR_BACKEND_V2;
    case ZOR_EM_V1_1:
    case ZOR_EM_V1_1_REENT:
    case ZOR_EM_V1_1_SINGLE:
      return ZOR_BACKEND_V1_1;
    default:
      return ZOR_BACKEND_V1;
  }
}

bool CollectAutoAddrSettings(CZORCmdAction* action, uint32_t enter_method, ZORAutoAddrSettings* settings) {
  if (action == nullptr || settings == nullptr) return false;
  *settings = ZORAutoAddrSettings();
  settings->backend_type = AutoAddrBackendType(enter_method);
  const bool v2 = settings->backend_type == ZOR_BACKEND_V2;

  settings->start_nad = kDefaultStartNad;
  settings->end_nad = kDefaultEndNad;
  std::vector<uint32_t> range;
  // The range is used only when the option yields exactly two numbers; otherwise 1..125 stays,
  // without a warning. Each bound is cut to 16 bits.
  if (action->IsOptionGiven("nad-range", true) && action->GetOptionUIntList("nad-range", &range, true) &&
      range.size() == 2) {
    settings->start_nad = static_cast<uint16_t>(range[0]);
    settings->end_nad = static_cast<uint16_t>(range[1]);
  }

  const bool key_given = action->IsOptionGiven("key", true);
  if (key_given && !v2) {
    ConsolePrintf("\n  > WARNING: Option --%s only works in BackendV2. Please use appropriate entry method.\n", "key");
  }
  std::vector<uint32_t> numbers;
  // The key is parsed whether or not it was given, and for every backend. The text is split at '-'
  // and must give exactly as many numbers as the key has bytes; otherwise the whole collection
  // fails.
  if (!SplitToULongList(action->GetOptionValue("key", true), "-", numbers, 0, kTrimLeading | kTrimTrailing, true) ||
      numbers.size() != settings->key.size()) {
    ConsolePrintf("ERROR: Parsing key failed in --%s option.\n", "key");
    return false;
  }
  // Each number is cut to its low byte.
  for (size_t i = 0; i < numbers.size(); ++i) settings->key[i] = static_cast<uint8_t>(numbers[i]);
  if (!key_given && v2) ConsolePrintf("\n  > WARNING: The default Key %s is used.\n", kMaskedKey);

  settings->aa_sid = IdOption(action, "aa-sid", "SID", GlobalSettings.aaSid);
  settings->aa_method_id = IdOption(action, "aa-method-id", "method ID", GlobalSettings.aaMethodId);
  return true;
}

int32_t ExecuteAutoAddr(CZORInterface* zor_interface, CZORCmdAction_AutoAddr* action) {
  if (zor_interface == nullptr || action == nullptr) {
    ConsoleWrite("ERROR: Invalid arguments passed to autoaddr action.\n");
    return -7;
  }
  ZORAutoAddrSettings settings;
  // Any failure in collecting the settings yields -1; CollectAutoAddrSettings has already printed
  // its reason.
  if (!CollectAutoAddrSettings(action, GlobalSettings.enterMethod, &settings)) return -1;
  ConsoleWrite("\n");
  // The interface borrows the key bytes: `settings` outlives the action, which is final before
  // it is released.
  CZORInterfaceAction_RunAA* run =
      zor_interface->RunAA(kZORAutoAddressingSnpd, settings.start_nad, settings.end_nad, settings.key.data(),
                           settings.backend_type, settings.aa_sid, settings.aa_method_id);
  const int32_t state = AwaitAction(run);
  // The action is released only when RunAA returned one; the state has already been read by then.
  if (run != nullptr) zor_interface->ReleaseAction(run);
  if (state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while performing auto adressing. Status %i.\n", state);
    return -13;
  }
  ConsolePrintf("\n  > Auto adressing sequence (NAD: 0x%02x ... 0x%02x) successfully performed.\n", settings.start_nad,
                settings.end_nad);
  return 0;
}
