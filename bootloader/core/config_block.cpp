/*
 * Builds the V2 configuration requests and checks read-conf answers against the layout table. Each
 * check compares the tag and the length together, because one tag can belong to two layouts of
 * different sizes.
 */
#include "bootloader/core/config_block.h"

std::vector<uint8_t> BuildReadConfigRequest() { return {kZORV2Service, kZORV2ReadConf}; }

std::vector<uint8_t> BuildSetConfigRequest(uint8_t tag, const std::vector<uint8_t>& block, bool no_response) {
  if (block.empty()) return {};
  std::vector<uint8_t> request;
  request.reserve(block.size() + 3);
  request.push_back(kZORV2Service);
  // The no-response flag is ORed into the set-conf code. It does not replace the code, so the
  // device still sees set-conf, only without an answer.
  request.push_back(static_cast<uint8_t>(kZORV2SetConf | (no_response ? kZORV2NoResponse : 0)));
  request.push_back(tag);
  request.insert(request.end(), block.begin(), block.end());
  return request;
}

bool ExtractConfigBlock(const ZORConfigLayout& layout, const std::vector<uint8_t>& answer, size_t expected_length,
                        std::vector<uint8_t>* block) {
  if (block == nullptr) return false;
  block->clear();
  // For K46717 (13-byte block) only a 15-byte answer is accepted. The caller's expected length
  // must also be 15.
  if (answer.size() < 2 || answer.size() != layout.AnswerSize() || expected_length != layout.AnswerSize())
    return false;
  if (answer[0] != kZORV2PositiveResponse || answer[1] != layout.tag) return false;
  block->assign(answer.begin() + 2, answer.end());
  return true;
}

bool CheckConfigOptionBytes(const ZORConfigLayout& layout, uint32_t cot, const std::vector<uint8_t>& bytes,
                            size_t size) {
  return cot == layout.cot && size == layout.block_size && bytes.size() == size;
}

const ZORConfigLayout* FindConfigLayout(const std::vector<uint8_t>& answer) {
  if (answer.size() < 2 || answer[0] != kZORV2PositiveResponse) return nullptr;
  // Takes the first layout in table order that matches both tag and size. A 22-byte answer with
  // tag 9 picks W49132A, and a 17-byte one picks W48087.
  for (const ZORConfigLayout* layout : kZORConfigLayouts) {
    if (layout->tag == answer[1] && layout->AnswerSize() == answer.size()) return layout;
  }
  return nullptr;
}
