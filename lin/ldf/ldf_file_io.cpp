/*
 * Loads and stores description files. Read opens the file through the platform layer and hands it
 * to a parser that reports under this object. Write sends the writer's text through a buffer that
 * turns each line end into CR LF before it reaches a binary file stream. Delete frees what Read
 * returned.
 */
#include "lin/ldf/ldf_file_io.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <streambuf>

#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_writer.h"
#include "lin/ldf/parser_interface.h"
#include "platform/filesystem.h"

namespace {

// Passes text on to another buffer with every "\n" turned into "\r\n", so written files carry
// the same line ends on every platform.
class CrLfBuffer : public std::streambuf {
 public:
  // The 4096-byte array is the whole put area; text reaches the target only when the area fills or
  // on sync.
  explicit CrLfBuffer(std::streambuf* target) : target_(target) { setp(buffer_, buffer_ + sizeof(buffer_)); }
  // Flushes what is left, but the result is lost here, which is why Write flushes before this
  // runs.
  ~CrLfBuffer() override { sync(); }

 protected:
  // Called when the put area is full: it drains the area, then stores ch at the start of the reset
  // area.
  int_type overflow(int_type ch) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Drain() && target_->pubsync() == 0 ? 0 : -1; }

 private:
  // For example, "a\nb" reaches the target as "a\r\nb", five bytes.
  bool Drain() {
    for (char* p = pbase(); p != pptr(); ++p) {
      if (*p == '\n' && traits_type::eq_int_type(target_->sputc('\r'), traits_type::eof())) return false;
      if (traits_type::eq_int_type(target_->sputc(*p), traits_type::eof())) return false;
    }
    setp(buffer_, buffer_ + sizeof(buffer_));
    return true;
  }

  std::streambuf* target_;
  char buffer_[4096];
};

}  // namespace

CLDFFileIo::CLDFFileIo(COSAReporter* parent) : COSAReporter("LDFIO", parent) {}

CLDFFileIo::~CLDFFileIo() = default;

CLINDescriptionFile* CLDFFileIo::Read(const std::string& path, const std::function<bool()>& cancelled) {
  // fclose runs on every return, including after a parse that throws.
  const std::unique_ptr<FILE, int (*)(FILE*)> file(platform::OpenRegularFileForReading(path), &std::fclose);
  if (file == nullptr) {
    ReportError(1, "Can't open LDF file '%s' for read.", path.c_str());
    return nullptr;
  }
  // On the stack: a parser that needs no memory of its own can report that memory ran out.
  CLDFParserInterface parser(this);
  parser.SetCancelCheck(cancelled);
  return parser.Parse(file.get());
}

bool CLDFFileIo::Write(CLINDescriptionFile* ldf, const std::string& path) {
  auto writer = std::make_unique<CLDFWriterInterface>(this);
  // Binary mode, so no text-mode translation turns the buffer's "\r\n" into "\r\r\n".
  std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.is_open()) {
    ReportError(1, "Can't open LDF file '%s' for write.", path.c_str());
    return false;
  }
  bool written = false;
  {
    CrLfBuffer buffer(file.rdbuf());
    std::ostream out(&buffer);
    // flush() drains the buffer and syncs the file's buffer; a failed put or sync sets badbit on
    // out, so good() turns false.
    written = writer->Write(ldf, &out) && out.flush().good();
  }
  written = written && file.good();
  file.close();
  return written;
}

void CLDFFileIo::Delete(CLINDescriptionFile* file) { delete file; }
