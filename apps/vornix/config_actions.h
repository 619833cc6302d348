// The executors of the configuration-option actions (conf and get). Each runs on the main
// thread, queues one interface action, waits for it, prints what happened and returns 0 or a
// negative exit code: conf -12 for the lookups and a failed write, -1 for data that does not fit
// the option; get -11 for every failure.
#pragma once

#include <cstdint>

#include "apps/vornix/cmd_action.h"

class CZORInterface;

int32_t ExecuteConfSet(CZORInterface* zor_interface, CZORCmdAction_ConfSet* action, uint16_t nad);
int32_t ExecuteConfGet(CZORInterface* zor_interface, CZORCmdAction_ConfGet* action, uint16_t nad);
