// Prints an in-memory LDF as LDF text: the header, then every section whose collection is not
// empty, in a fixed order and layout. The writer judges nothing: a missing reference prints as
// "!INVALID!" and null entries of collections are passed over. It reports nothing ("LDFW" is
// there for its children) and leaves the stream's error state to the caller.
#pragma once

#include <ostream>
#include <string>

#include "foundation/reporter.h"

class CLINDescriptionFile;
class CLDFScheduleTableCommand;
class CLDFScheduleTableFrameCommand;
class CLDFSignalInitializer;

class CLDFWriterInterface : public COSAReporter {
 public:
  explicit CLDFWriterInterface(COSAReporter* parent);
  ~CLDFWriterInterface() override;

  // False, writing nothing, when either argument is null; otherwise writes and returns true.
  // Both pointers stay stored after the call; the LDF must not change while it is written.
  bool Write(CLINDescriptionFile* ldf, std::ostream* out);

 private:
  void WriteHeader();
  void WriteNodes();
  void WriteComposite();
  void WriteSignals();
  void WriteDiagnosticSignals();
  void WriteFrames();
  void WriteSporadicFrames();
  void WriteEventTriggeredFrames();
  void WriteDiagnosticFrames();
  void WriteNodeAttributes();
  void WriteScheduleTables();
  void WriteSignalGroups();
  void WriteSignalEncodingTypes();
  void WriteSignalRepresentations();

  // The command part of one schedule-table line (without the delay part).
  std::string WriteFrameCommand(const CLDFScheduleTableFrameCommand* command);
  std::string WriteSpecialCommand(const CLDFScheduleTableCommand* command);
  static std::string WriteInitValue(const CLDFSignalInitializer* initializer);

  // One line at the indentation level, ended by the stream's end-of-line manipulator.
  void Line(int level, const std::string& text);
  void OpenSection(const char* keyword);
  void CloseSection();

  std::ostream* out_ = nullptr;
  CLINDescriptionFile* ldf_ = nullptr;
};
