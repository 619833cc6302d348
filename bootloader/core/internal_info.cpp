#include "bootloader/core/internal_info.h"

#include "bootloader/core/device_info.h"
#include "bootloader/core/progress_indicator.h"

CZORIDInfo_BaudrateMap::CZORIDInfo_BaudrateMap(std::span<const ZORBaudrateDivider> table) {
  for (const ZORBaudrateDivider& row : table) AddBaudrate(row.baudrate, row.divider);
}

void CZORIDInfo_BaudrateMap::AddBaudrate(uint32_t baudrate, uint16_t divider) { map_[baudrate] = divider; }

bool CZORIDInfo_BaudrateMap::GetDivider(uint32_t baudrate, uint16_t* divider) const {
  const auto it = map_.find(baudrate);
  if (it == map_.end()) return false;
  if (divider != nullptr) *divider = it->second;
  return true;
}

CZORIDInfo_BaudrateMapV2::CZORIDInfo_BaudrateMapV2(std::span<const ZORBaudrateValue> table) {
  for (const ZORBaudrateValue& row : table) AddBaudrate(row.baudrate, row.value);
}

void CZORIDInfo_BaudrateMapV2::AddBaudrate(uint32_t baudrate, int32_t value) { map_[baudrate] = value; }

bool CZORIDInfo_BaudrateMapV2::GetBaudrateValue(uint32_t baudrate, int32_t* value) const {
  const auto it = map_.find(baudrate);
  if (it == map_.end()) return false;
  if (value != nullptr) *value = it->second;
  return true;
}

CZORInternalDeviceInfo* CZORInternalDeviceInfo::Clone() const { return new CZORInternalDeviceInfo(*this); }

bool CZORInternalDeviceInfo::Sync(CZORInterfaceAction* /*action*/) { return true; }

bool CZORInternalDeviceInfo::SetBaudrate(CZORInterfaceAction* /*action*/, int32_t /*baudValue*/) { return false; }

CZORInternalMemorySectionInfo* CZORInternalMemorySectionInfo::Clone() const {
  return new CZORInternalMemorySectionInfo(*this);
}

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
bool RunPageLoop(CZORInternalMemorySectionInfo& self, PageOp op, uint32_t firstPage, uint32_t pageCount,
                 const void* buffer, uint32_t bufferSize, CZORProgressIndicator* progress, PageFn&& pageFn) {
  CZORProgressIndicator child(progress, 0.0);
  const ZORMemorySectionDesc* section = self.owner != nullptr ? self.owner->GetMemorySection(self.sectionId) : nullptr;
  if (section == nullptr) return false;
  bool enabled = false;
  uint32_t geometryCount = 0;
  uint32_t pageSize = 0;
  switch (op) {
    case PageOp::kErase:
      enabled = section->erasable;
      geometryCount = section->erasePageCount;
      pageSize = section->erasePageSize;
      break;
    case PageOp::kRead:
      enabled = section->readable;
      geometryCount = section->readPageCount;
      pageSize = section->readPageSize;
      break;
    case PageOp::kWrite:
      enabled = section->writable;
      geometryCount = section->writePageCount;
      pageSize = section->writePageSize;
      break;
  }
  if (!enabled) return false;
  if (pageCount == 0) {
    child.SetProgress(1.0);
    return true;
  }
  if (op != PageOp::kErase && buffer == nullptr) return false;
  child.SetStepSize(1, pageCount, 0);
  uint64_t offset = 0;
  uint64_t remaining = bufferSize;
  for (uint64_t i = 0; i < pageCount; ++i) {
    const uint64_t page = uint64_t{firstPage} + i;
    if (op != PageOp::kErase && remaining < pageSize) return false;
    if (page >= geometryCount) return false;
    if (!pageFn(static_cast<uint32_t>(page), offset, pageSize, &child)) return false;
    child.Step();
    if (op != PageOp::kErase) {
      offset += pageSize;
      remaining -= pageSize;
    }
  }
  child.SetProgress(1.0);
  return true;
}

}  // namespace

bool CZORInternalMemorySectionInfo::ErasePages(uint32_t firstPage, uint32_t pageCount,
                                               CZORProgressIndicator* progress) {
  return RunPageLoop(*this, PageOp::kErase, firstPage, pageCount, nullptr, 0, progress,
                     [this](uint32_t page, uint64_t, uint32_t, CZORProgressIndicator* child) {
                       return ErasePage(page, child);
                     });
}

bool CZORInternalMemorySectionInfo::ReadPages(uint32_t firstPage, uint32_t pageCount, uint8_t* destination,
                                              uint32_t destinationSize, CZORProgressIndicator* progress) {
  return RunPageLoop(*this, PageOp::kRead, firstPage, pageCount, destination, destinationSize, progress,
                     [this, destination](uint32_t page, uint64_t offset, uint32_t size, CZORProgressIndicator* child) {
                       return ReadPage(page, destination + offset, size, child);
                     });
}

bool CZORInternalMemorySectionInfo::WritePages(uint32_t firstPage, uint32_t pageCount, const uint8_t* data,
                                               uint32_t dataSize, CZORProgressIndicator* progress) {
  return RunPageLoop(*this, PageOp::kWrite, firstPage, pageCount, data, dataSize, progress,
                     [this, data](uint32_t page, uint64_t offset, uint32_t size, CZORProgressIndicator* child) {
                       return WritePage(page, data + offset, size, child);
                     });
}

CZORInternalConfigOptionInfo* CZORInternalConfigOptionInfo::Clone() const {
  return new CZORInternalConfigOptionInfo(*this);
}

bool CZORInternalConfigOptionInfo::Read(uint8_t* /*destination*/, uint32_t /*size*/,
                                        CZORProgressIndicator* /*progress*/) {
  return false;
}

bool CZORInternalConfigOptionInfo::Write(const uint8_t* /*data*/, uint32_t /*size*/,
                                         CZORProgressIndicator* /*progress*/) {
  return false;
}
