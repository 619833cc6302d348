#include "lin/ldf/ldf_file_io.h"

#include <cstdio>
#include <memory>

#include "lin/ldf/description_file.h"
#include "lin/ldf/parser_interface.h"

CLDFFileIo::CLDFFileIo(COSAReporter* parent) : COSAReporter("LDFIO", parent) {}

CLDFFileIo::~CLDFFileIo() = default;

CLINDescriptionFile* CLDFFileIo::Read(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ReportError(1, "Can't open LDF file '%s' for read.", path.c_str());
    return nullptr;
  }
  auto parser = std::make_unique<CLDFParserInterface>(this);
  CLINDescriptionFile* model = parser->Parse(file);
  std::fclose(file);
  parser.reset();
  return model;
}

void CLDFFileIo::Delete(CLINDescriptionFile* file) { delete file; }
