/*
 * Formats transport and bootloader-interface events as console text. A finished sequence is dumped
 * through its own Dump. A transport log entry becomes a header line, plus break-length and hex
 * byte lines when it is a bus action. A progress action becomes one carriage-return-terminated
 * line. Each callback returns without writing when its GlobalSettings flag is off or its argument
 * is null.
 */
#include "apps/vornix/console_callbacks.h"

#include <cinttypes>
#include <sstream>
#include <string>

#include "apps/vornix/global_settings.h"
#include "foundation/console.h"
#include "foundation/text.h"
#include "bootloader/interface/zor_interface.h"
#include "lin/transport/sequence.h"
#include "lin/transport/transport.h"

void SequenceDoneCallback(CLINTransport* /*transport*/, CLINTransportSequence* sequence, uintptr_t /*user*/) {
  if (!GlobalSettings.dumpEnabled || sequence == nullptr) return;
  std::ostringstream out;
  // fullDump selects the complete dump over data steps only; the text is built in a stream so it
  // reaches the console in one write.
  sequence->Dump(out, GlobalSettings.fullDump ? kDumpFull : kDumpDataStepsOnly);
  ConsoleWrite(out.str());
}

bool TransportLogCallback(CLINTransport* /*transport*/, CLINTransportLogEntry* entry, uintptr_t /*user*/) {
  if (!GlobalSettings.logEnabled || entry == nullptr) return false;
  std::string text;
  FormatString(text, "LOG#%05i: Type=%i, Step=%i, Time=%" PRIu64 " us \n", static_cast<int>(entry->GetEntryNumber()),
               entry->GetType(), entry->GetStepIndex(), entry->GetTime());
  const auto* bus = dynamic_cast<const CLINTransportLogEntry_BusAction*>(entry);
  if (bus != nullptr) {
    if (bus->GetBreakLength() != 0) {
      std::string line;
      FormatString(line, "           Break=%i bit\n", static_cast<int>(bus->GetBreakLength()));
      text += line;
    }
    // Appends one labelled line of bytes, e.g. Tx bytes 0x3c and 0x01 give "Tx=0x3c 0x01 "; an
    // empty or null buffer adds nothing, so an action without received bytes prints no Rx line.
    const auto bytes = [&text](const char* label, const uint8_t* data, uint32_t length) {
      if (length == 0 || data == nullptr) return;
      text += label;
      for (uint32_t i = 0; i < length; ++i) {
        std::string item;
        FormatString(item, "0x%02x ", data[i]);
        text += item;
      }
      text += "\n";
    };
    bytes("           Tx=", bus->GetTxData(), bus->GetTxLength());
    bytes("           Rx=", bus->GetRxData(), bus->GetRxLength());
  }
  ConsoleWrite(text);
  // false is returned whether or not the entry was written.
  return false;
}

void ProgressCallback(CZORInterface* /*zor_interface*/, CZORInterfaceAction* action, void* /*user*/) {
  if (action == nullptr) return;
  // Ends in a carriage return without a newline, so each report overwrites the previous one on the
  // same line; the progress fraction is scaled to percent, e.g. 0.375 prints 37.5%.
  ConsolePrintf("  > %s ... (%.1f%%)  \r", action->GetDisplayName().c_str(), action->GetTotalProgress() * 100.0);
}
