// Reads LDF files into CLINDescriptionFile objects, writes them back as LDF text and releases them. Reports through the
// reporter tagged "LDFIO" under the parent given at construction; the reader reports its own
// problems under "LDFP" below it. Only one read runs in a process at a time.
#pragma once

#include <functional>
#include <string>

#include "foundation/reporter.h"

class CLINDescriptionFile;

class CLDFFileIo : public COSAReporter {
 public:
  explicit CLDFFileIo(COSAReporter* parent);
  ~CLDFFileIo() override;

  // A new description file owned by the caller, or null (nothing partial is handed out). The
  // cancel check, when given, is asked before every block read from the file (see
  // CLDFParserInterface::SetCancelCheck).
  CLINDescriptionFile* Read(const std::string& path, const std::function<bool()>& cancelled = {});
  // Creates or truncates the file and writes the LDF with CR LF line ends; true when the whole
  // text reached the file.
  bool Write(CLINDescriptionFile* ldf, const std::string& path);
  // Deletes the description file; null is ignored.
  static void Delete(CLINDescriptionFile* file);
};
