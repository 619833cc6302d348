// The console callbacks Vornix registers: report lines (foundation's ConsoleReportCallback),
// sequence dumps and transport log lines on the transport's threads, progress lines on the
// interface's thread. They read only the console flags of GlobalSettings and take no lock of
// their own (console output is serialised by foundation/console.h).
#pragma once

#include <cstdint>

class CLINTransport;
class CLINTransportSequence;
class CLINTransportLogEntry;
class CZORInterface;
class CZORInterfaceAction;

void SequenceDoneCallback(CLINTransport* transport, CLINTransportSequence* sequence, uintptr_t user);
bool TransportLogCallback(CLINTransport* transport, CLINTransportLogEntry* entry, uintptr_t user);
void ProgressCallback(CZORInterface* zor_interface, CZORInterfaceAction* action, void* user);
