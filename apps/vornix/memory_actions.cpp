/*
 * Carries out the memory commands (erase, bulk erase, set, prog, verify, read, dump) for the
 * device at one NAD. Each executor first refuses a null action or interface. It then finds the
 * section named by the action's target in the device info and checks that the section can serve
 * the use. Next it picks a page range from the start-page and page-count options in that section's
 * erase, write or read layout, and runs the interface action to its final state. Programming
 * erases the covering erase pages first unless told not to. Verify, read and dump share
 * ReadSectionPages, whose read action stays alive in a ReadActionPtr while its buffer is used.
 * Every executor returns 0 or one of the negative codes below after printing its own message.
 */
#include "apps/vornix/memory_actions.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "apps/vornix/dispatcher.h"
#include "bootloader/core/device_info.h"
#include "bootloader/interface/zor_interface.h"
#include "foundation/console.h"
#include "foundation/ihex.h"
#include "foundation/integrity_check.h"
#include "platform/filesystem.h"

namespace {

// Negative result codes of the executors; 0 means success. kBadValue covers option values and data
// items that are malformed or out of range.
constexpr int32_t kBadValue = -1;
constexpr int32_t kFileFailed = -2;
constexpr int32_t kProcessingFailed = -7;
constexpr int32_t kEraseFailed = -8;
constexpr int32_t kWriteFailed = -9;
constexpr int32_t kReadFailed = -10;
constexpr int32_t kVerifyFailed = -14;

void PrintLine(const std::string& text) { ConsoleWrite(text + "\n"); }

// Lowers ASCII letters only, so the comparison does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-insensitive equality of whole strings, not prefixes.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  // The loop stops at the end of either string, so both must end together. For example, "hexa"
  // against "hex" stops at i=3 with a[3] left over and gives false.
  return i == a.size() && b[i] == '\0';
}

// What an executor wants of a section; picks the lookup messages, the capability and the code.
enum class SectionUse { kErase, kBulkErase, kWrite, kRead, kVerify };

// The code an executor returns when its section lookup fails. Verify shares the write code because
// it selects pages in the write layout.
int32_t LookupCode(SectionUse use) {
  switch (use) {
    case SectionUse::kErase:
    case SectionUse::kBulkErase:
      return kEraseFailed;
    case SectionUse::kWrite:
    case SectionUse::kVerify:
      return kWriteFailed;
    case SectionUse::kRead:
      break;
  }
  return kReadFailed;
}

// The verb for the message about a missing section.
const char* UseVerb(SectionUse use) {
  switch (use) {
    case SectionUse::kErase:
    case SectionUse::kBulkErase:
      return "erased";
    case SectionUse::kWrite:
      return "writen";
    case SectionUse::kRead:
      return "read";
    case SectionUse::kVerify:
      break;
  }
  return "verified";
}

// The device's section named by the action's target, able to serve the use; null after the
// message. *code gets the executor's lookup code.
ZORMemorySectionDesc* LookUpSection(CZORInterface* zor_interface, const CZORCmdAction* action, uint16_t nad,
                                    SectionUse use, int32_t* code) {
  *code = LookupCode(use);
  // An unknown device type at the NAD ends the lookup; *code is already set for the caller.
  const CZORDeviceInfo* info = zor_interface->GetDeviceInfo(nad);
  if (info == nullptr) {
    ConsolePrintf("ERROR: Unknown device type at NAD 0x%02x.\n", nad);
    return nullptr;
  }
  ZORMemorySectionDesc* section = info->FindMemorySection(action->target);
  if (section == nullptr) {
    ConsolePrintf("ERROR: Device does not expose a memory section named '%s' to be %s.\n", action->target.c_str(),
                  UseVerb(use));
    return nullptr;
  }
  // Each use requires its own capability flag. Verify checks no flag here; its read-back through
  // ReadSectionPages checks readability later.
  switch (use) {
    case SectionUse::kErase:
      if (section->erasable) return section;
      ConsolePrintf("ERROR: Device's memory section '%s' is not erasable.\n", section->name.c_str());
      return nullptr;
    case SectionUse::kBulkErase:
      if (section->bulk_erasable) return section;
      ConsolePrintf("ERROR: Device's memory section '%s' is not bulk-erasable.\n", section->name.c_str());
      return nullptr;
    case SectionUse::kWrite:
      if (section->writable) return section;
      ConsolePrintf("ERROR: Device's memory section '%s' is not writable.\n", action->target.c_str());
      return nullptr;
    case SectionUse::kRead:
      if (section->readable) return section;
      ConsolePrintf("ERROR: Device's memory section '%s' is not readable.\n", action->target.c_str());
      return nullptr;
    case SectionUse::kVerify:
      break;
  }
  return section;
}

// Addresses in HEX files and dumps count from the section's CPU address when it is mapped, else
// from 0.
uint64_t SectionBase(const ZORMemorySectionDesc& section) {
  return section.mapped_in_cpu ? section.cpu_address : 0;
}

// The start page of the action (0 unless given) within a layout of `count` pages; 0 or -1.
int32_t SelectStartPage(CZORCmdAction* action, uint32_t count, uint32_t* start) {
  *start = 0;
  // A start page that is given but cannot be read as an unsigned number gives kBadValue.
  if (action->IsOptionGiven("start-page", true) && !action->GetOptionUInt("start-page", start, true)) {
    return kBadValue;
  }
  // This also refuses every start when the layout has no pages. The maximum is computed in 64
  // bits, so a count of 0 prints -1 instead of a wrapped value.
  if (*start >= count) {
    ConsolePrintf("ERROR: Specified start page is out of range (max. %i).\n",
                  static_cast<int>(static_cast<int64_t>(count) - 1));
    return kBadValue;
  }
  return 0;
}

// Start page and page count of the action within a layout of `count` pages; 0 or -1.
int32_t SelectPages(CZORCmdAction* action, uint32_t count, uint32_t* start, uint32_t* pages) {
  // Without page-count the range runs to the end of the layout: count 8 and start 3 give 5 pages.
  if (const int32_t result = SelectStartPage(action, count, start); result != 0) return result;
  *pages = count - *start;
  if (action->IsOptionGiven("page-count", true) && !action->GetOptionUInt("page-count", pages, true)) {
    return kBadValue;
  }
  // The sum is taken in 64 bits, so a huge page count cannot wrap past the check. Count 8, start 3
  // and pages 6 give 9 > 8, which is refused with max. 5.
  if (*pages > count || uint64_t{*start} + *pages > count) {
    ConsolePrintf("ERROR: Specified page count is out of range (max. %li).\n",
                  static_cast<long>(static_cast<int64_t>(count) - *start));
    return kBadValue;
  }
  return 0;
}

// Whether pages x page size bytes fit one memory action; prints the refusal otherwise.
bool BufferSizeAcceptable(uint32_t pages, uint32_t page_size) {
  // The product is taken in 64 bits, so large page counts cannot wrap below the limit.
  const uint64_t size = uint64_t{pages} * page_size;
  if (size <= kMaxMemoryActionBytes) return true;
  ConsolePrintf(
      "ERROR: The selected pages hold %" PRIu64 " bytes, more than the %" PRIu64
      " bytes one memory action can hold. Use --page-count to select fewer pages.\n",
      size, kMaxMemoryActionBytes);
  return false;
}

// The data-block check line of a buffer; none for sections without a check algorithm. A check
// that cannot be had for want of memory ends the run like any other lack of memory, rather than
// leaving its line out or printing it without a value.
void PrintDataBlockCheck(const ZORMemorySectionDesc& section, const uint8_t* data, uint32_t size) {
  // The unique_ptr hands the check to DeleteIntegrityCheck on every exit, including the throw
  // below.
  const std::unique_ptr<CIntegrityCheck, void (*)(CIntegrityCheck*)> check(CreateIntegrityCheck(section.check_type),
                                                                            &DeleteIntegrityCheck);
  // Types in this range have an algorithm. A null check for one of them can only mean its
  // allocation failed, while a null check for any other type simply means the section has no check
  // line.
  const bool has_algorithm =
      section.check_type >= kIntegrityCheckKorvaSysROM16 && section.check_type <= kIntegrityCheckCCITTCRC32;
  if (check == nullptr && !has_algorithm) return;
  // A check object whose value buffer is missing counts as a failed allocation too.
  if (check == nullptr || check->value == nullptr) throw std::bad_alloc();
  // The value is only complete after Reset, Update and Finish in this order; CheckValueToString
  // reads it afterwards.
  check->Reset();
  check->Update(data, size);
  check->Finish();
  ConsolePrintf("\n  > Data block check %s.\n", CheckValueToString(*check).c_str());
}

enum class FileFormat { kHex, kBin };

// The file format: the --file-format option when given here or above, else the file name's
// extension; "a43" means Intel HEX. False after the unknown-format message.
bool DetermineFileFormat(const CZORCmdAction* action, const std::string& file_name, FileFormat* format) {
  // Intel HEX is assumed when there is neither an option nor an extension.
  std::string text = "hex";
  if (action->IsOptionGiven("file-format", true)) {
    text = action->GetOptionValue("file-format", true);
  } else {
    // Only the last path component carries an extension: "./image" has none.
    const size_t slash = file_name.find_last_of("/\\");
    const size_t dot = file_name.rfind('.');
    // "out/fw.bin" gives "bin". In "dir.v2/image" the dot lies before the last slash, so the
    // format stays "hex".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) text = file_name.substr(dot + 1);
  }
  if (EqualsIgnoringCase(text, "a43")) text = "hex";
  if (EqualsIgnoringCase(text, "hex")) {
    *format = FileFormat::kHex;
    return true;
  }
  if (EqualsIgnoringCase(text, "bin")) {
    *format = FileFormat::kBin;
    return true;
  }
  ConsolePrintf("ERROR: Unknown file format '%s'.\n", text.c_str());
  return false;
}

// Loads `size` bytes for the address range from the action's file into `data` (prog and verify).
int32_t LoadImage(CZORCmdAction* action, const ZORMemorySectionDesc& section, uint64_t start_address,
                  uint32_t size, bool verify, std::vector<uint8_t>& data) {
  const std::string& file_name = action->GetFileName();
  FileFormat format = FileFormat::kHex;
  if (!DetermineFileFormat(action, file_name, &format)) return kProcessingFailed;
  if (format == FileFormat::kHex) {
    // In a HEX image, gaps and cells set more than once only raise warnings; loading goes on.
    CIHexFile image(action);
    ConsolePrintf("\n  > Loading HEX file '%s' ... \n", file_name.c_str());
    if (!image.Read(file_name)) {
      PrintLine("ERROR: Failed to read HEX file.");
      return kFileFailed;
    }
    PrintLine("\n  > Memory image constructed successfully.");
    if (!image.IsRangeInitialized(start_address, size)) {
      PrintLine(verify ? "\n  > WARNING: The specified HEX file did not provide initialization values for all memory "
                         "cells, assuming default values!!"
                       : "\n  > WARNING: The specified HEX file did not provide initialization values for all memory "
                         "cells!!");
    }
    if (!image.IsRangeInitializedAtMostOnce(start_address, size)) {
      PrintLine(
          "\n  > WARNING: The specified HEX file provides multiple initialization values for at least one memory "
          "cell!!");
    }
    // GetDataBuffer gives `size` bytes from start_address, with cells the file leaves unset
    // holding the section's fill byte. The bytes are copied into `data` and the buffer is handed
    // back to FreeDataBuffer.
    uint8_t* buffer = image.GetDataBuffer(start_address, size, section.fill_byte);
    if (buffer == nullptr) {
      PrintLine("ERROR: Failed to get data buffer from HEX file.");
      return kProcessingFailed;
    }
    data.assign(buffer, buffer + size);
    CIHexFile::FreeDataBuffer(buffer);
    return 0;
  }
  ConsolePrintf("\n  > Loading binary file '%s' (%u bytes) ... \n", file_name.c_str(), size);
  // A binary file is placed from its first byte at start_address, whatever the start page. The
  // fill bytes only matter if the read below comes up short, which fails anyway.
  data.assign(size, section.fill_byte);
  std::FILE* file = platform::OpenRegularFileForReading(file_name);
  if (file == nullptr) {
    ConsolePrintf("ERROR: Can't open file '%s' for reading.\n", file_name.c_str());
    return kFileFailed;
  }
  // A size of 0 skips fread entirely; 0 bytes read is not short, so an empty image succeeds.
  const size_t read = size == 0 ? 0 : std::fread(data.data(), 1, size, file);
  std::fclose(file);
  // A file shorter than the selected range fails. Bytes past `size` in a longer file are ignored.
  if (read < size) {
    ConsolePrintf(verify ? "ERROR: Can't read sufficient data for requested verify size (Read %i, but required %i).\n"
                         : "ERROR: Can't read sufficient data for requested programming size (Read %i, but required "
                           "%i).\n",
                  static_cast<int>(read), static_cast<int>(size));
    return kProcessingFailed;
  }
  return 0;
}

// Owns a finished or failed read action until the executor is done with its buffer.
struct ReadActionReleaser {
  // The interface that created the read action and must release it.
  CZORInterface* zor_interface;
  void operator()(CZORInterfaceAction_MemSectionRead* action) const { zor_interface->ReleaseAction(action); }
};
using ReadActionPtr = std::unique_ptr<CZORInterfaceAction_MemSectionRead, ReadActionReleaser>;

// On failure ReadSectionPages leaves the read action null. The pointer then holds nothing, and
// unique_ptr never calls the releaser on null.
ReadActionPtr ReadPages(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad,
                        ZORMemorySectionDesc** section, uint64_t* start_address, int32_t* result) {
  CZORInterfaceAction_MemSectionRead* read = nullptr;
  *result = ReadSectionPages(zor_interface, action, nad, section, &read, start_address);
  return ReadActionPtr(read, ReadActionReleaser{zor_interface});
}

// True after the message when the action or the interface is null; each executor then returns
// kProcessingFailed.
bool Refused(const char* word, const void* action, const CZORInterface* zor_interface) {
  if (action != nullptr && zor_interface != nullptr) return false;
  ConsolePrintf("ERROR: Invalid arguments passed to %s action.\n", word);
  return true;
}

}  // namespace

int32_t EraseSectionPages(CZORInterface* zor_interface, CZORCmdAction* /*action*/, uint16_t nad,
                          ZORMemorySectionDesc* section, uint32_t first_page, uint32_t page_count) {
  // The range is checked in the erase layout, with the sum in 64 bits. A page count of 0 at a
  // valid first page passes.
  if (first_page >= section->erase_page_count || uint64_t{first_page} + page_count > section->erase_page_count) {
    PrintLine("ERROR: Invalid arguments passed to memory section erase method");
    return kEraseFailed;
  }
  ConsoleWrite("\n");
  // WaitForAction takes the action MemSectionErase starts and gives its final state; only
  // ZOR_AS_SUCCEEDED counts as done.
  const int32_t state =
      WaitForAction(zor_interface, zor_interface->MemSectionErase(nad, section, first_page, page_count));
  if (state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while performing '%s' erase. Status %i.\n", section->name.c_str(), state);
    return kEraseFailed;
  }
  // The singular message is used for one page or none.
  if (page_count < 2) {
    ConsolePrintf("\n  > Page %u in memory section '%s' successfully erased.\n", first_page, section->name.c_str());
  } else {
    ConsolePrintf("\n  > Pages %u...%u in memory section '%s' successfully erased.\n", first_page,
                  first_page + page_count - 1, section->name.c_str());
  }
  return 0;
}

int32_t ProgramSectionPages(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad,
                            ZORMemorySectionDesc* section, const uint8_t* data, uint32_t size, uint32_t first_page,
                            uint32_t page_count) {
  // The check line covers the data to be written and is printed before anything is erased.
  PrintDataBlockCheck(*section, data, size);
  // Erasing precedes the write unless the section is not erasable or no-erase is given.
  if (section->erasable && !action->IsOptionGiven("no-erase", true)) {
    // The warning appears only for a partial write in a section whose erase and write layouts
    // differ.
    const bool whole_section = first_page == 0 && page_count >= section->write_page_count;
    const bool same_layout = section->write_page_size == section->erase_page_size &&
                             section->write_page_count == section->erase_page_count;
    if (!whole_section && !same_layout) {
      PrintLine(
          "\n  > WARNING: Device has different page layouts for erasing and programming. Erasing may affect more "
          "data than actually written.");
    }
    // The written bytes are mapped to erase pages, rounding the end up. Write pages of 64 bytes,
    // erase pages of 512, first_page 10 and size 128 give first_byte 640, first_erase 1 and
    // end_erase (640+128+511)/512 = 2, so only erase page 1 is erased.
    const uint64_t first_byte = uint64_t{first_page} * section->write_page_size;
    const uint64_t erase_size = section->erase_page_size;
    const uint64_t first_erase = erase_size == 0 ? 0 : first_byte / erase_size;
    // An erase page size of 0 makes the end UINT64_MAX, which the check below always refuses.
    const uint64_t end_erase = erase_size == 0 ? UINT64_MAX : (first_byte + size + erase_size - 1) / erase_size;
    // The written range must end within the erase layout; the message offers a manual erase
    // instead.
    if (end_erase > section->erase_page_count) {
      PrintLine(
          "ERROR: Can't map write pages to erase pages. Use --no-erase option and provide an explicit erase "
          "command with suitable page range.");
      return kEraseFailed;
    }
    // Both values fit 32 bits because end_erase is at most erase_page_count. EraseSectionPages
    // checks the range again.
    const int32_t erased = EraseSectionPages(zor_interface, action, nad, section, static_cast<uint32_t>(first_erase),
                                             static_cast<uint32_t>(end_erase - first_erase));
    if (erased != 0) return erased;
  }
  ConsoleWrite("\n");
  // Writes `size` bytes over the selected write pages; the same state rules apply as for erasing.
  const int32_t state = WaitForAction(
      zor_interface, zor_interface->MemSectionWrite(nad, section, data, size, first_page, page_count));
  if (state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while performing memory section programming. Status %i.\n", state);
    return kWriteFailed;
  }
  if (page_count < 2) {
    ConsolePrintf("\n  > Page %u in memory section '%s' successfully programmed.\n", first_page,
                  section->name.c_str());
  } else {
    ConsolePrintf("\n  > Pages %u...%u in memory section '%s' successfully programmed.\n", first_page,
                  first_page + page_count - 1, section->name.c_str());
  }
  return 0;
}

// On success the caller owns *read_action and must release it; on failure *read_action is null and
// any action created here has been released. *section is set as soon as the section is found, even
// if a later step fails.
int32_t ReadSectionPages(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad,
                         ZORMemorySectionDesc** section, CZORInterfaceAction_MemSectionRead** read_action,
                         uint64_t* start_address) {
  *read_action = nullptr;
  int32_t code = 0;
  ZORMemorySectionDesc* found = LookUpSection(zor_interface, action, nad, SectionUse::kRead, &code);
  if (found == nullptr) return code;
  *section = found;
  uint32_t start = 0;
  uint32_t pages = 0;
  // Pages are selected in the read layout, which can differ from the write layout verify uses.
  if (const int32_t result = SelectPages(action, found->read_page_count, &start, &pages); result != 0) return result;
  if (!BufferSizeAcceptable(pages, found->read_page_size)) return kReadFailed;
  ConsoleWrite("\n");
  CZORInterfaceAction_MemSectionRead* read = zor_interface->MemSectionRead(nad, found, start, pages);
  // AwaitAction keeps the action alive so its buffer can be used. The action may be null, which is
  // why the release below is guarded.
  const int32_t state = AwaitAction(read);
  if (state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while performing memory section read. Status %i.\n", state);
    if (read != nullptr) zor_interface->ReleaseAction(read);
    return kReadFailed;
  }
  // An action can succeed without a buffer; this is treated as a read failure.
  if (read->buffer == nullptr) {
    PrintLine("ERROR: No data buffer allocated after read.");
    zor_interface->ReleaseAction(read);
    return kReadFailed;
  }
  if (pages < 2) {
    ConsolePrintf("\n  > Page %lu in memory section '%s' successfully read-out.\n", static_cast<unsigned long>(start),
                  found->name.c_str());
  } else {
    ConsolePrintf("\n  > Pages %lu...%lu in memory section '%s' successfully read-out.\n",
                  static_cast<unsigned long>(start), static_cast<unsigned long>(start) + pages - 1,
                  found->name.c_str());
  }
  // The check covers the buffer exactly as returned, buffer_size bytes long.
  PrintDataBlockCheck(*found, read->buffer.get(), read->buffer_size);
  *read_action = read;
  *start_address = SectionBase(*found) + uint64_t{start} * found->read_page_size;
  return 0;
}

// Erases a page range chosen in the section's erase layout.
int32_t ExecuteErase(CZORInterface* zor_interface, CZORCmdAction_Erase* action, uint16_t nad) {
  if (Refused("erase", action, zor_interface)) return kProcessingFailed;
  int32_t code = 0;
  ZORMemorySectionDesc* section = LookUpSection(zor_interface, action, nad, SectionUse::kErase, &code);
  if (section == nullptr) return code;
  uint32_t start = 0;
  uint32_t pages = 0;
  if (const int32_t result = SelectPages(action, section->erase_page_count, &start, &pages); result != 0) {
    return result;
  }
  return EraseSectionPages(zor_interface, action, nad, section, start, pages);
}

// Needs no page selection: one interface action erases the whole section.
int32_t ExecuteBulkErase(CZORInterface* zor_interface, CZORCmdAction_BulkErase* action, uint16_t nad) {
  if (Refused("bulk_erase", action, zor_interface)) return kProcessingFailed;
  int32_t code = 0;
  ZORMemorySectionDesc* section = LookUpSection(zor_interface, action, nad, SectionUse::kBulkErase, &code);
  if (section == nullptr) return code;
  ConsoleWrite("\n");
  const int32_t state = WaitForAction(zor_interface, zor_interface->MemSectionBulkErase(nad, section));
  if (state != ZOR_AS_SUCCEEDED) {
    ConsolePrintf("ERROR: Error occured while performing '%s' bulk erase. Status %i.\n", section->name.c_str(),
                  state);
    return kEraseFailed;
  }
  ConsolePrintf("\n  > Memory section '%s' successfully bulk erased.\n", section->name.c_str());
  return 0;
}

// Writes the byte list of argument 0 from the start page. The page count follows from the list
// length instead of an option.
int32_t ExecuteSet(CZORInterface* zor_interface, CZORCmdAction_Set* action, uint16_t nad) {
  if (Refused("set", action, zor_interface)) return kProcessingFailed;
  int32_t code = 0;
  ZORMemorySectionDesc* section = LookUpSection(zor_interface, action, nad, SectionUse::kWrite, &code);
  if (section == nullptr) return code;
  uint32_t start = 0;
  if (const int32_t result = SelectStartPage(action, section->write_page_count, &start); result != 0) return result;
  std::vector<uint32_t> values;
  if (!action->GetArgumentUIntList(0, &values)) return kBadValue;
  const uint64_t page_size = section->write_page_size;
  // The list is rounded up to whole pages. A page size of 16 and 20 values give 1 full page plus a
  // remainder, so 2 pages, with the warning below.
  uint64_t pages = page_size == 0 ? 0 : values.size() / page_size;
  // A page size of 0 also lands here and is then refused by the range check that follows.
  if (page_size == 0 || values.size() % page_size != 0) {
    PrintLine(
        "\n  > WARNING: Command line data set does not cover a complete memory section page. Filling up with "
        "default value.");
    ++pages;
  }
  // start is promoted to 64 bits, so start + pages cannot wrap.
  if (page_size == 0 || pages > section->write_page_count || start + pages > section->write_page_count) {
    ConsolePrintf("ERROR: Specified data set requires a page count of %lu pages, which is out of range (max. %li).\n",
                  static_cast<unsigned long>(pages), static_cast<long>(int64_t{section->write_page_count} - start));
    return kBadValue;
  }
  const uint64_t size = pages * page_size;
  // The narrowing is exact because pages is at most write_page_count.
  if (!BufferSizeAcceptable(static_cast<uint32_t>(pages), section->write_page_size)) return kWriteFailed;
  std::vector<uint8_t> data(size, section->fill_byte);
  // Each value must fit a byte; positions count from 0. Bytes after the list keep the fill byte.
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] > 0xFF) {
      ConsolePrintf("ERROR: Data item at position %u is out of range.\n", static_cast<unsigned>(i));
      return kBadValue;
    }
    data[i] = static_cast<uint8_t>(values[i]);
  }
  return ProgramSectionPages(zor_interface, action, nad, section, data.data(), static_cast<uint32_t>(size), start,
                             static_cast<uint32_t>(pages));
}

// The write pages an action selects and the image for them from its file (prog and verify).
struct SelectedImage {
  // The section found for the use; null until the lookup succeeds.
  ZORMemorySectionDesc* section = nullptr;
  uint32_t start = 0;
  uint32_t pages = 0;
  uint32_t size = 0;
  // The address of the first selected byte, counted from SectionBase.
  uint64_t address = 0;
  std::vector<uint8_t> data;
};

// Shared by prog and verify. It looks up the section, selects pages in the write layout, bounds
// the size, works out the address and loads the file bytes for that range.
int32_t SelectImage(CZORInterface* zor_interface, CZORCmdAction* action, uint16_t nad, SectionUse use,
                    SelectedImage* image) {
  int32_t code = 0;
  image->section = LookUpSection(zor_interface, action, nad, use, &code);
  if (image->section == nullptr) return code;
  const ZORMemorySectionDesc& section = *image->section;
  if (const int32_t result = SelectPages(action, section.write_page_count, &image->start, &image->pages);
      result != 0) {
    return result;
  }
  if (!BufferSizeAcceptable(image->pages, section.write_page_size)) return kWriteFailed;
  image->size = image->pages * section.write_page_size;
  image->address = SectionBase(section) + uint64_t{image->start} * section.write_page_size;
  return LoadImage(action, section, image->address, image->size, use == SectionUse::kVerify, image->data);
}

// Programs the file's bytes for the selected write pages, erasing first as ProgramSectionPages
// decides.
int32_t ExecuteProgram(CZORInterface* zor_interface, CZORCmdAction_Programm* action, uint16_t nad) {
  if (Refused("prog", action, zor_interface)) return kProcessingFailed;
  SelectedImage image;
  if (const int32_t result = SelectImage(zor_interface, action, nad, SectionUse::kWrite, &image); result != 0) {
    return result;
  }
  return ProgramSectionPages(zor_interface, action, nad, image.section, image.data.data(), image.size, image.start,
                             image.pages);
}

// Loads the expected bytes in the write layout, then reads back with the same options in the read
// layout.
int32_t ExecuteVerify(CZORInterface* zor_interface, CZORCmdAction_Verify* action, uint16_t nad) {
  if (Refused("verify", action, zor_interface)) return kProcessingFailed;
  SelectedImage image;
  if (const int32_t result = SelectImage(zor_interface, action, nad, SectionUse::kVerify, &image); result != 0) {
    return result;
  }
  const uint32_t length = image.size;
  const uint64_t expected_address = image.address;
  const std::vector<uint8_t>& expected = image.data;
  ZORMemorySectionDesc* read_section = nullptr;
  uint64_t read_address = 0;
  int32_t result = 0;
  const ReadActionPtr read = ReadPages(zor_interface, action, nad, &read_section, &read_address, &result);
  if (result != 0) return result;
  // The addresses differ when the layouts do. With start page 2, write pages of 256 bytes give
  // 0x200, while read pages of 128 bytes give 0x100.
  if (read_address != expected_address) {
    PrintLine("ERROR: Missmatching base address in verify command.");
    return kProcessingFailed;
  }
  // Never compare past what was read back: smaller read pages can leave it shorter.
  if (read->buffer_size < length) {
    ConsolePrintf("ERROR: Read-back data of %u bytes does not cover the %u bytes to be verified.\n",
                  read->buffer_size, length);
    return kProcessingFailed;
  }
  ConsolePrintf("\n  > Comparing %u byte%s at 0x%04" PRIx64 " ... ", length, length == 1 ? " located" : "s starting",
                expected_address);
  uint32_t differences = 0;
  // Every differing byte is counted instead of stopping at the first. Read-back bytes past
  // `length` are ignored.
  for (uint32_t i = 0; i < length; ++i) differences += read->buffer[i] != expected[i] ? 1 : 0;
  if (differences == 0) {
    PrintLine("OK");
    return 0;
  }
  ConsolePrintf("\n\nERROR: Read-back data differs in %u location%s!\n", differences, differences == 1 ? "" : "s");
  return kVerifyFailed;
}

// Saves the whole read buffer to the action's file in the chosen format.
int32_t ExecuteRead(CZORInterface* zor_interface, CZORCmdAction_Read* action, uint16_t nad) {
  if (Refused("read", action, zor_interface)) return kProcessingFailed;
  ZORMemorySectionDesc* section = nullptr;
  uint64_t start_address = 0;
  int32_t result = 0;
  const ReadActionPtr read = ReadPages(zor_interface, action, nad, &section, &start_address, &result);
  if (result != 0) return result;
  const std::string& file_name = action->GetFileName();
  FileFormat format = FileFormat::kHex;
  if (!DetermineFileFormat(action, file_name, &format)) return kProcessingFailed;
  if (format == FileFormat::kHex) {
    CIHexFile image(action);
    ConsolePrintf("\n  > Writing HEX file '%s' ... \n", file_name.c_str());
    // The HEX records are placed at the read start address, so the file keeps the section's
    // addresses.
    if (!image.SetDataBuffer(start_address, read->buffer_size, read->buffer.get()) || !image.Write(file_name)) {
      PrintLine("ERROR: Error occured while writing IHEX file.");
      return kFileFailed;
    }
    return 0;
  }
  ConsolePrintf("\n  > Writing binary file '%s' (%u bytes) ... \n", file_name.c_str(), read->buffer_size);
  // Mode "wb" creates the file or empties an existing one.
  std::FILE* file = std::fopen(file_name.c_str(), "wb");
  if (file == nullptr) {
    ConsolePrintf("ERROR: Can't open file '%s' for writing.\n", file_name.c_str());
    return kFileFailed;
  }
  const size_t written = std::fwrite(read->buffer.get(), 1, read->buffer_size, file);
  // A failed close loses buffered bytes just as a short write does.
  const bool closed = std::fclose(file) == 0;
  if (written != read->buffer_size || !closed) {
    ConsolePrintf("ERROR: Written less data than expected to file '%s'.\n", file_name.c_str());
    return kFileFailed;
  }
  return 0;
}

// Prints the read buffer as a hex dump addressed from the read start.
int32_t ExecuteDump(CZORInterface* zor_interface, CZORCmdAction_Dump* action, uint16_t nad) {
  if (Refused("dump", action, zor_interface)) return kProcessingFailed;
  ZORMemorySectionDesc* section = nullptr;
  uint64_t start_address = 0;
  int32_t result = 0;
  const ReadActionPtr read = ReadPages(zor_interface, action, nad, &section, &start_address, &result);
  if (result != 0) return result;
  ConsoleWrite("\n");
  HexDump(read->buffer.get(), read->buffer_size, start_address);
  return 0;
}

// Formats a check value. The 16- and 32-bit types take their bytes as little-endian, so 0x34 0x12
// gives "=0x1234"; MD5 prints its bytes in order. Values too short for their type, and unknown
// types, fall back to "ZORICT_#<type>=" followed by the raw bytes in hex.
std::string CheckValueToString(const CIntegrityCheck& check) {
  const uint8_t* value = check.value;
  // A missing value buffer is treated as an empty value.
  const uint32_t length = value == nullptr ? 0 : check.value_length;
  auto bytes = [&]() {
    std::string text;
    // Two hex digits plus the terminating NUL.
    char digits[3];
    for (uint32_t i = 0; i < length; ++i) {
      std::snprintf(digits, sizeof(digits), "%02x", value[i]);
      text += digits;
    }
    return text;
  };
  char number[32];
  switch (check.type) {
    case kIntegrityCheckKorvaSysROM16:
    case kIntegrityCheckKorvaBIST16Short:
    case kIntegrityCheckCCITTCRC16:
    case kIntegrityCheckRuvBIST16:
      if (length < 2) break;
      std::snprintf(number, sizeof(number), "=0x%04x", static_cast<unsigned>(value[0] | (value[1] << 8)));
      return IntegrityCheckTypeToString(check.type).append(number);
    case kIntegrityCheckKorvaBIST32:
      if (length < 4) break;
      std::snprintf(number, sizeof(number), "=0x%08lx",
                    static_cast<unsigned long>(value[0] | (value[1] << 8) | (value[2] << 16) |
                                               (static_cast<uint32_t>(value[3]) << 24)));
      return IntegrityCheckTypeToString(check.type).append(number);
    case kIntegrityCheckMD5Sum:
      return IntegrityCheckTypeToString(check.type).append("=").append(bytes());
    default:
      break;
  }
  std::snprintf(number, sizeof(number), "ZORICT_#%u=", check.type);
  return std::string(number).append(bytes());
}

// Prints 16 bytes per row: the address, the bytes in hex, then a text column.
void HexDump(const uint8_t* data, uint32_t length, uint64_t start_address) {
  if (data == nullptr) return;
  // The offset is 64 bits wide, so stepping by 16 cannot wrap at the end of a 32-bit length.
  for (uint64_t offset = 0; offset < length; offset += 16) {
    char cell[24];
    std::snprintf(cell, sizeof(cell), "%04" PRIx64 ": ", start_address + offset);
    std::string line = cell;
    std::string text;
    for (uint64_t i = offset; i < offset + 16; ++i) {
      if (i < length) {
        std::snprintf(cell, sizeof(cell), "%02x ", data[i]);
        line += cell;
        // Only bytes with both 0x20 and 0x40 clear (0x00-0x1F, 0x80-0x9F) become '.'; all others
        // print as their own character. 0x0A gives '.' and 0x41 gives 'A'.
        text += (data[i] & 0x60) != 0 ? static_cast<char>(data[i]) : '.';
      } else {
        // A short last row is padded so its text column lines up with full rows.
        line += "   ";
        text += ' ';
      }
    }
    ConsoleWrite(line + " : " + text + "\n");
  }
}
