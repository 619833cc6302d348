// The CONFIG block of the V2 devices on the wire: the layout table that ties each configuration
// record class to its record tag, block size and option type, and pure functions that build the
// read-conf and set-conf requests and take the block out of a read-conf answer.
//
// Read-conf answer: [0xFB, record tag, block bytes]. Set-conf request: [0xBB, 0x12, record tag,
// block bytes]; its no-response form carries 0x92. Tag 9 serves two layouts of different sizes:
// the length tells them apart, so every check below compares tag and length together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bootloader/core/zor_types.h"

inline constexpr uint8_t kZORV2PositiveResponse = 0xFB;
inline constexpr uint8_t kZORV2ReadConf = 0x11;
inline constexpr uint8_t kZORV2SetConf = 0x12;

struct ZORConfigLayout {
  const char* record_class;
  uint8_t tag;          // record tag of read-conf and set-conf
  size_t block_size;    // bytes of the block
  uint32_t cot;         // config option type of the CONFIG option
  const char* cot_name; // the option type as printed

  // Read-conf answer including 0xFB and the tag.
  constexpr size_t AnswerSize() const { return block_size + 2; }
};

inline constexpr ZORConfigLayout kZORLayoutK46717{
    .record_class = "ZORConfigK46717", .tag = 2, .block_size = 13, .cot = 25, .cot_name = "CONFIG_K46717A/B"};
inline constexpr ZORConfigLayout kZORLayoutK47450A{
    .record_class = "ZORConfigK47450A", .tag = 1, .block_size = 28, .cot = 11, .cot_name = "CONFIG_K47450A"};
inline constexpr ZORConfigLayout kZORLayoutK47451A{
    .record_class = "ZORConfigK47451A", .tag = 5, .block_size = 28, .cot = 45, .cot_name = "CONFIG_K47451A"};
inline constexpr ZORConfigLayout kZORLayoutW30615{
    .record_class = "ZORConfigW30615", .tag = 4, .block_size = 25, .cot = 35, .cot_name = "CONFIG_F04"};
inline constexpr ZORConfigLayout kZORLayoutW48087{
    .record_class = "ZORConfigW48087", .tag = 9, .block_size = 15, .cot = 52, .cot_name = "CONFIG_F09"};
inline constexpr ZORConfigLayout kZORLayoutW46719{
    .record_class = "ZORConfigW46719", .tag = 10, .block_size = 13, .cot = 65, .cot_name = "CONFIG_F0A"};
inline constexpr ZORConfigLayout kZORLayoutK30625A{
    .record_class = "ZORConfigK30625A", .tag = 11, .block_size = 18, .cot = 91, .cot_name = "CONFIG_F0B"};
inline constexpr ZORConfigLayout kZORLayoutW49132A{
    .record_class = "ZORConfigW49132A", .tag = 9, .block_size = 20, .cot = 97, .cot_name = "CONFIG_F09"};

inline constexpr const ZORConfigLayout* kZORConfigLayouts[] = {
    &kZORLayoutK46717, &kZORLayoutK47450A, &kZORLayoutK47451A, &kZORLayoutW30615,
    &kZORLayoutW48087, &kZORLayoutW46719,  &kZORLayoutK30625A, &kZORLayoutW49132A,
};

// [0xBB, 0x11].
std::vector<uint8_t> BuildReadConfigRequest();

// [0xBB, 0x12 (0x92 when no_response), tag, block...]. An empty block gives an empty request:
// a set-conf without data is never sent.
std::vector<uint8_t> BuildSetConfigRequest(uint8_t tag, const std::vector<uint8_t>& block, bool no_response);

// Copies the block out of a read-conf answer of the given layout. Accepted only when the answer
// is positive (byte 0 0xFB), carries the layout's tag, has exactly the layout's answer size, and
// the caller's expected total length is that size too. On refusal *block is left empty.
bool ExtractConfigBlock(const ZORConfigLayout& layout, const std::vector<uint8_t>& answer, size_t expected_length,
                        std::vector<uint8_t>* block);

// Accepts option bytes of the layout's CONFIG option: the option type and the size must be the
// layout's, and the buffer must hold exactly that many bytes.
bool CheckConfigOptionBytes(const ZORConfigLayout& layout, uint32_t cot, const std::vector<uint8_t>& bytes,
                            size_t size);

// The layout whose tag and answer size match a read-conf answer, or null.
const ZORConfigLayout* FindConfigLayout(const std::vector<uint8_t>& answer);
