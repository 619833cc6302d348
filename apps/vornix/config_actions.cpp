/*
 * Runs the conf and get actions against one device chosen by its NAD. Both look the named option
 * up in the device's info, check that it may be written or read, queue the interface's write or
 * read and wait for its final state. The set path turns the action's unsigned list into bytes that
 * must fit the option's size. The get path prints the returned bytes as hex and, when the option's
 * type code has an interpretation, passes the same bytes to the option printer.
 */
#include "apps/vornix/config_actions.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/vornix/config_option_printer.h"
#include "apps/vornix/config_option_types.h"
#include "apps/vornix/dispatcher.h"
#include "bootloader/core/device_info.h"
#include "bootloader/interface/interface_action.h"
#include "bootloader/interface/zor_interface.h"
#include "foundation/console.h"
#include "foundation/text.h"

namespace {

// Returned by the set path when the command-line data does not match the option: the argument list
// cannot be read, has the wrong count, or holds an item above 0xFF.
constexpr int32_t kBadValue = -1;
constexpr int32_t kGetFailed = -11;
constexpr int32_t kConfFailed = -12;

}  // namespace

// The checks run in a fixed order: device info, then option name, then the writable flag, then the
// data. No write is queued until every check has passed.
int32_t ExecuteConfSet(CZORInterface* zor_interface, CZORCmdAction_ConfSet* action, uint16_t nad) {
  if (zor_interface == nullptr || action == nullptr) return kConfFailed;
  const CZORDeviceInfo* info = zor_interface->GetDeviceInfo(nad);
  if (info == nullptr) {
    ConsolePrintf("ERROR: Unknown device type at NAD 0x%02x.\n", nad);
    return kConfFailed;
  }
  ZORConfigOptionDesc* option = info->FindConfigOption(action->target);
  if (option == nullptr) {
    ConsolePrintf("ERROR: Device does not expose a configuration option named '%s' to be writen.\n",
                  action->target.c_str());
    return kConfFailed;
  }
  if (!option->writable) {
    ConsolePrintf("ERROR: Device's configuration option '%s' is not writable.\n", option->name.c_str());
    return kConfFailed;
  }
  // The constructor has converted the list once; a failure here reports through the action.
  std::vector<uint32_t> values;
  // A false result means the argument list could not be read. The message is left to the action,
  // so nothing is printed here.
  if (!action->GetArgumentUIntList(0, &values)) return kBadValue;
  // An option of size 0 is a command without data; the command line still needs its argument.
  const uint32_t size = option->size > 0 ? static_cast<uint32_t>(option->size) : 0;
  // With size 0 any count of values is accepted and none are sent. Otherwise the count must match
  // exactly: a 4-byte option given three values is rejected before any byte is checked.
  if (size > 0 && values.size() != size) {
    ConsolePrintf("ERROR: Config option '%s' requires %u bytes of data, while %u bytes provided on command line.\n",
                  option->name.c_str(), size, static_cast<unsigned>(values.size()));
    return kBadValue;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  for (uint32_t i = 0; i < size; ++i) {
    // Each item must fit in one byte. With values 0x12 and 0x1FF, the loop fails at position 1 and
    // returns kBadValue, having written nothing.
    if (values[i] > 0xFF) {
      ConsolePrintf("ERROR: Data item at position %u is out of range.\n", i);
      return kBadValue;
    }
    bytes.push_back(static_cast<uint8_t>(values[i]));
  }
  ConsoleWrite("\n");
  // The write gets the option descriptor, the converted bytes and their count. For a size-0 option
  // the count is 0 and the vector is empty.
  const int32_t state = WaitForAction(zor_interface, zor_interface->ConfOptWrite(nad, option, bytes.data(), size));
  if (state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while performing configuration option write '%s'. Status %i.\n",
                  option->name.c_str(), state);
    return kConfFailed;
  }
  ConsolePrintf("\n  > Configuration option '%s' updated successfully.\n", option->name.c_str());
  return 0;
}

// Same lookup order as ExecuteConfSet, but every failure returns kGetFailed and the readable flag
// is checked instead of the writable one.
int32_t ExecuteConfGet(CZORInterface* zor_interface, CZORCmdAction_ConfGet* action, uint16_t nad) {
  if (zor_interface == nullptr || action == nullptr) return kGetFailed;
  const CZORDeviceInfo* info = zor_interface->GetDeviceInfo(nad);
  if (info == nullptr) {
    ConsolePrintf("ERROR: Unknown device type at NAD 0x%02x.\n", nad);
    return kGetFailed;
  }
  ZORConfigOptionDesc* option = info->FindConfigOption(action->target);
  if (option == nullptr) {
    ConsolePrintf("ERROR: Device does not expose a configuration option named '%s' to be read.\n",
                  action->target.c_str());
    return kGetFailed;
  }
  if (!option->readable) {
    ConsolePrintf("ERROR: Device's configuration option '%s' is not readable.\n", option->name.c_str());
    return kGetFailed;
  }
  ConsoleWrite("\n");
  CZORInterfaceAction_ConfOptRead* read = zor_interface->ConfOptRead(nad, option);
  const int32_t state = AwaitAction(read);
  if (state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while reading configuration option '%s'. Status %i.\n", option->name.c_str(),
                  state);
    // The read action is released on this path as well, after its state is known.
    if (read != nullptr) zor_interface->ReleaseAction(read);
    return kGetFailed;
  }
  // The buffer holds the option's size (none for size 0).
  const uint8_t* value = read->buffer.get();
  // A missing buffer is treated as zero bytes. The hex line is then empty, and the printer turns a
  // null value into its INVALID text.
  const uint32_t size = value != nullptr ? read->buffer_size : 0;
  std::string text;
  FormatString(text, "\n  > Config option '%s' = ", option->name.c_str());
  // Each byte adds " 0x%02x", five characters, plus one for the newline. Three bytes 0x01 0x02
  // 0xff give " 0x01 0x02 0xff".
  text.reserve(text.size() + 5 * static_cast<size_t>(size) + 1);
  char item[8];
  for (uint32_t i = 0; i < size; ++i) {
    std::snprintf(item, sizeof(item), " 0x%02x", value[i]);
    text += item;
  }
  text += '\n';
  ConsoleWrite(text);
  if (IsConfigOptionTypeInterpreted(option->option_type)) {
    ConsolePrintf("    Interpreted as type '%s' = ", ConfigOptionTypeToString(option->option_type).c_str());
    PrintConfigOptionValue(option->option_type, value, size);
  }
  // Released only after printing, because value points into read's buffer and would be read after
  // release otherwise.
  zor_interface->ReleaseAction(read);
  return 0;
}
