// Reads an Intel HEX file into an image and writes the image out again: the work a conversion
// tool does, for timing against other tools (see ihex_vs_srec_cat.sh).
#include <cstdio>
#include <string>

#include "foundation/ihex.h"
#include "foundation/reporter.h"

namespace {
bool PrintReport(COSAReporter* origin, int type, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s %s %d: %s\n", origin->GetTag().c_str(), ReportTypeToString(type).c_str(), code,
               message->c_str());
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.hex OUTPUT.hex\n", argv[0]);
    return 2;
  }
  COSAReporter root("MAIN", PrintReport, 0);
  CIHexFile image(&root);
  if (!image.Read(argv[1]) || !image.Write(argv[2])) return 1;
  return 0;
}
