// The executors of the memory-section actions (prog, verify, read, dump, set, erase, bulk_erase)
// and the routines they share. Each runs on the main thread, turns its action into queued
// interface actions, waits for each, prints what happened and returns 0 or a negative exit code.
//
// Page layouts: a section is erased, written and read in three independent page layouts; the byte
// address of page p of a layout is the section's base (its CPU address when CPU-mapped, else 0)
// plus p times that layout's page size. Sizes and addresses are computed in 64 bits.
#pragma once

#include <cstdint>
#include <string>

#include "apps/vornix/cmd_action.h"

class CIntegrityCheck;
class CZORInterface;
class CZORInterfaceAction_MemSectionRead;
struct ZORMemorySectionDesc;

// The largest data buffer one memory action may hold; a larger selection is refused before any
// bus traffic (it would only come from a flat view of a 32-bit device without --page-count).
inline constexpr uint64_t kMaxMemoryActionBytes = 16 * 1024 * 1024;

int32_t ExecuteProgram(CZORInterface* zor_interface, CZORCmdAction_Programm* action, uint16_t nad);
int32_t ExecuteVerify(CZORInterface* zor_interface, CZORCmdAction_Verify* action, uint16_t nad);
int32_t ExecuteRead(CZORInterface* zor_interface, CZORCmdAction_Read* action, uint16_t nad);
int32_t ExecuteDump(CZORInterface* zor_interface, CZORCmdAction_Dump* action, uint16_t nad);
int32_t ExecuteSet(CZORInterface* zor_interface, CZORCmdAction_Set* action, uint16_t nad);
int32_t ExecuteErase(CZORInterface* zor_interface, CZORCmdAction_Erase* action, uint16_t nad);
int32_t ExecuteBulkErase(CZORInterface* zor_interface, CZORCmdAction_BulkErase* action, uint16_t nad);

// Erases erase pages [first_page, first_page + page_count); 0 or -8.
int32_t EraseSectionPages(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad,
                          ZORMemorySectionDesc* section, uint32_t first_page, uint32_t page_count);
// Programs write pages [first_page, first_page + page_count) with data (exactly those pages),
// erasing the erase pages that hold them first unless the section is not erasable or --no-erase
// is in effect; nothing is written after a failed erase. 0, -8 or -9.
int32_t ProgramSectionPages(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad,
                            ZORMemorySectionDesc* section, const uint8_t* data, uint32_t size, uint32_t first_page,
                            uint32_t page_count);
// Looks the action's section up, selects read pages by --start-page/--page-count and reads them.
// On 0 the caller owns *read_action (buffer and size inside) and releases it with
// CZORInterface::ReleaseAction; on -1 or -10 there is nothing to release.
int32_t ReadSectionPages(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad,
                         ZORMemorySectionDesc** section, CZORInterfaceAction_MemSectionRead** read_action,
                         uint64_t* start_address);

// "<check name>=0x1234" and the like; the value as the data-block check line shows it.
std::string CheckValueToString(const CIntegrityCheck& check);
// Sixteen bytes a line: address, hex columns, text column. Nothing for length 0.
void HexDump(const uint8_t* data, uint32_t length, uint64_t start_address);
