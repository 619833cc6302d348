/*
 * Gives the base behaviour objects their defaults and the baud-rate lookup tables. The default
 * Sync succeeds, while each single-page and option operation fails. ErasePages, ReadPages and
 * WritePages check the range against the geometry of the descriptor that owner holds under
 * section_id, then call the per-page virtuals one page at a time under a child progress indicator.
 */
#include "bootloader/core/internal_info.h"

#include "bootloader/core/device_info.h"
#include "bootloader/core/progress_indicator.h"

CZORIDInfo_BaudrateMap::CZORIDInfo_BaudrateMap(std::span<const ZORBaudrateDivider> table) {
  for (const ZORBaudrateDivider& row : table) AddBaudrate(row.baudrate, row.divider);
}

// A baud rate repeated in the table keeps its last divider: rows {9600, 5} and {9600, 6} leave 6.
void CZORIDInfo_BaudrateMap::AddBaudrate(uint32_t baudrate, uint16_t divider) { map_[baudrate] = divider; }

// divider may be null to test only whether the baud rate is known.
bool CZORIDInfo_BaudrateMap::GetDivider(uint32_t baudrate, uint16_t* divider) const {
  const auto it = map_.find(baudrate);
  if (it == map_.end()) return false;
  if (divider != nullptr) *divider = it->second;
  return true;
}

CZORIDInfo_BaudrateMapV2::CZORIDInfo_BaudrateMapV2(std::span<const ZORBaudrateMapEntry> table) {
  for (const ZORBaudrateMapEntry& row : table) AddBaudrate(row.baudrate, row.value);
}

void CZORIDInfo_BaudrateMapV2::AddBaudrate(uint32_t baudrate, int32_t value) { map_[baudrate] = value; }

bool CZORIDInfo_BaudrateMapV2::GetBaudrateValue(uint32_t baudrate, int32_t* value) const {
  const auto it = map_.find(baudrate);
  if (it == map_.end()) return false;
  if (value != nullptr) *value = it->second;
  return true;
}

// Copies only the base part, so a subclass that does not override Clone gets a plain base object
// back.
CZORInternalDeviceInfo* CZORInternalDeviceInfo::Clone() const { return new CZORInternalDeviceInfo(*this); }

// Sync succeeds with nothing to do; SetBaudrate below fails.
bool CZORInternalDeviceInfo::Sync(CZORInterfaceAction* /*action*/) { return true; }

bool CZORInternalDeviceInfo::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t /*baud_value*/) { return false; }

CZORInternalMemorySectionInfo* CZORInternalMemorySectionInfo::Clone() const {
  return new CZORInternalMemorySectionInfo(*this);
}

// With these single-page defaults the page loops below fail at their first page.
bool CZORInternalMemorySectionInfo::BulkErase(CZORProgressIndicator* /*progress*/) { return false; }

bool CZORInternalMemorySectionInfo::ErasePage(uint32_t /*page*/, CZORProgressIndicator* /*progress*/) {
  return false;
}

bool CZORInternalMemorySectionInfo::ReadPage(uint32_t /*page*/, uint8_t* /*destination*/, uint32_t /*size*/,
                                             CZORProgressIndicator* /*progress*/) {
  return false;
}

bool CZORInternalMemorySectionInfo::WritePage(uint32_t /*page*/, const uint8_t* /*data*/, uint32_t /*size*/,
                                              CZORProgressIndicator* /*progress*/) {
  return false;
}

namespace {

enum class PageOp { kErase, kRead, kWrite };

// The shared page loop. A child indicator of progress counts the pages and leaves its parent
// when the loop returns. Pages are counted in 64 bits so that a range running past the end of
// the 32-bit page space fails at the page count instead of wrapping to page 0.
template <typename PageFn>
bool RunPageLoop(CZORInternalMemorySectionInfo& self, PageOp op, uint32_t first_page, uint32_t page_count,
                 const void* buffer, uint32_t buffer_size, CZORProgressIndicator* progress, PageFn&& page_fn) {
  CZORProgressIndicator child(progress, 0.0);
  // The geometry comes from the descriptor registered under this behaviour's section_id, so a
  // behaviour without owner or a matching id fails here.
  const ZORMemorySectionDesc* section = self.owner != nullptr ? self.owner->GetMemorySection(self.section_id) : nullptr;
  if (section == nullptr) return false;
  bool enabled = false;
  uint32_t geometry_count = 0;
  uint32_t page_size = 0;
  switch (op) {
    case PageOp::kErase:
      enabled = section->erasable;
      geometry_count = section->erase_page_count;
      page_size = section->erase_page_size;
      break;
    case PageOp::kRead:
      enabled = section->readable;
      geometry_count = section->read_page_count;
      page_size = section->read_page_size;
      break;
    case PageOp::kWrite:
      enabled = section->writable;
      geometry_count = section->write_page_count;
      page_size = section->write_page_size;
      break;
  }
  if (!enabled) return false;
  // Zero pages succeed with full progress before the buffer check, so ReadPages(0, 0, nullptr, 0,
  // p) returns true.
  if (page_count == 0) {
    child.SetProgress(1.0);
    return true;
  }
  if (op != PageOp::kErase && buffer == nullptr) return false;
  child.SetStepSize(1, page_count, 0);
  uint64_t offset = 0;
  uint64_t remaining = buffer_size;
  for (uint64_t i = 0; i < page_count; ++i) {
    const uint64_t page = uint64_t{first_page} + i;
    // The buffer must hold each next page: read pages of 64 bytes into a 100-byte buffer with
    // count 2 reads page one, then fails with 36 bytes left; pages already done stay done.
    if (op != PageOp::kErase && remaining < page_size) return false;
    // With 512 pages, first_page 510 and count 4 handle 510 and 511, then fail at 512; first_page
    // 0xFFFFFFFF and count 2 fail at 0x100000000 instead of wrapping.
    if (page >= geometry_count) return false;
    // page is below geometry_count here, so it fits in 32 bits.
    if (!page_fn(static_cast<uint32_t>(page), offset, page_size, &child)) return false;
    child.Step();
    // Erase has no buffer, so its offset and remaining stay at zero.
    if (op != PageOp::kErase) {
      offset += page_size;
      remaining -= page_size;
    }
  }
  child.SetProgress(1.0);
  return true;
}

}  // namespace

bool CZORInternalMemorySectionInfo::ErasePages(uint32_t first_page, uint32_t page_count,
                                               CZORProgressIndicator* progress) {
  // Erase passes no buffer and size 0; the lambda ignores offset and size.
  return RunPageLoop(*this, PageOp::kErase, first_page, page_count, nullptr, 0, progress,
                     [this](uint32_t page, uint64_t, uint32_t, CZORProgressIndicator* child) {
                       return ErasePage(page, child);
                     });
}

bool CZORInternalMemorySectionInfo::ReadPages(uint32_t first_page, uint32_t page_count, uint8_t* destination,
                                              uint32_t destination_size, CZORProgressIndicator* progress) {
  return RunPageLoop(*this, PageOp::kRead, first_page, page_count, destination, destination_size, progress,
                     [this, destination](uint32_t page, uint64_t offset, uint32_t size, CZORProgressIndicator* child) {
                       // offset is the sum of the page sizes already read, so each page lands
                       // right after the one before.
                       return ReadPage(page, destination + offset, size, child);
                     });
}

bool CZORInternalMemorySectionInfo::WritePages(uint32_t first_page, uint32_t page_count, const uint8_t* data,
                                               uint32_t data_size, CZORProgressIndicator* progress) {
  return RunPageLoop(*this, PageOp::kWrite, first_page, page_count, data, data_size, progress,
                     [this, data](uint32_t page, uint64_t offset, uint32_t size, CZORProgressIndicator* child) {
                       return WritePage(page, data + offset, size, child);
                     });
}

CZORInternalConfigOptionInfo* CZORInternalConfigOptionInfo::Clone() const {
  return new CZORInternalConfigOptionInfo(*this);
}

// Option reads and writes fail by default as well.
bool CZORInternalConfigOptionInfo::Read(uint8_t* /*destination*/, uint32_t /*size*/,
                                        CZORProgressIndicator* /*progress*/) {
  return false;
}

bool CZORInternalConfigOptionInfo::Write(const uint8_t* /*data*/, uint32_t /*size*/,
                                         CZORProgressIndicator* /*progress*/) {
  return false;
}
