// Running an action list against the bootloader interface, and the executors of the find, sleep
// and source actions. Main thread only; bus work runs as queued interface actions whose state is
// polled every 10 ms.
#pragma once

#include <cstdint>

#include "apps/vornix/cmd_action.h"

class CZORInterface;
class CZORInterfaceAction;

// Polls the action's state every 10 ms until it is final, prints a line end and returns the final
// state (4 for a null action). The action stays the caller's.
int32_t AwaitAction(CZORInterfaceAction* action);
// AwaitAction, then releases the action.
int32_t WaitForAction(CZORInterface* zor_interface, CZORInterfaceAction* action);

// The found devices from NAD 0 to 255 as main's listing and the find action print them; with
// details also the parameters, the section map and the configuration options.
void PrintDevices(CZORInterface* zor_interface, bool details);

// 0 when every action succeeded, else the first non-zero result; -7 without an interface.
int32_t DispatchActions(CZORInterface* zor_interface, const ZORCmdActionList& actions, uint16_t default_nad);
int32_t ExecuteFind(CZORInterface* zor_interface, CZORCmdAction_Find* action);
int32_t ExecuteSleep(CZORInterface* zor_interface, CZORCmdAction_Sleep* action);
int32_t ExecuteSource(CZORInterface* zor_interface, CZORCmdAction_Source* action, uint16_t nad);

// Nested action files end at this depth ("Sourcing file '%s' has failed.", -2): a file that
// sources itself would otherwise recurse without end.
inline constexpr int kMaxSourceDepth = 16;
