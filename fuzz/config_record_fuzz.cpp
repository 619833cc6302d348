// Configuration-block answers from a device: every record class parses arbitrary answers, and a
// record that parsed keeps its layout's size through a field patch and the write-back request.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bootloader/core/config_block.h"
#include "bootloader/core/config_record.h"

namespace {

template <class Record>
void Exercise(const std::vector<uint8_t>& answer, size_t expected_length) {
  // The same answer and expected length go to each record class in turn.
  Record record = Record::ParseResponse(answer, expected_length);
  if (!record.IsValid()) {
    // A record that did not parse must give an empty write request.
    if (!record.BuildSetConfigRequest(false).empty()) std::abort();
    return;
  }
  const size_t size = record.GetLayout().block_size;
  // A parsed record holds exactly its layout's block size and came from an answer two bytes longer
  // than that block.
  if (record.GetBytes().size() != size || answer.size() != size + 2) std::abort();
  (void)record.GetSerial();
  // The requires-expression compiles the lock steps only for record classes whose SetLock accepts
  // an integer.
  if constexpr (requires { record.SetLock(0); }) {
    (void)record.GetLock();
    record.SetLock(answer.back());
  }
  // The answer's lowest bit chooses the request's flag, and in either case the request is the
  // block plus three bytes.
  const std::vector<uint8_t> request = record.BuildSetConfigRequest((answer[0] & 1) != 0);
  if (request.size() != size + 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> answer(data, data + size);
  // The low two bits of the first byte shorten the expected length by 0 to 3, so a 10-byte answer
  // starting with 0x02 expects 8; an empty answer expects 0.
  const size_t expected = answer.empty() ? 0 : answer.size() - (answer[0] & 0x03);
  Exercise<ZORConfigK46717>(answer, expected);
  Exercise<ZORConfigK47450A>(answer, expected);
  Exercise<ZORConfigK47451A>(answer, expected);
  Exercise<ZORConfigW30615>(answer, expected);
  Exercise<ZORConfigW48087>(answer, expected);
  Exercise<ZORConfigW49132A>(answer, expected);
  Exercise<ZORConfigW46719>(answer, expected);
  Exercise<ZORConfigK30625A>(answer, expected);
  (void)FindConfigLayout(answer);
  return 0;
}
