// The entry point of the LIN library: its version, transport configurations and transports created
// by type name, and their deletion. Every transport it creates reports through it ("LM").
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "foundation/reporter.h"
#include "lin/transport/transport.h"
#include "lin/transport/transport_config.h"

class CLINMaster : public COSAReporter {
 public:
  explicit CLINMaster(COSAReporter* parent);
  ~CLINMaster() override;

  // 0x01020001 (1.2.1).
  static uint32_t GetVersion();
  // "v1.2.1", or with `full` a one-line banner that begins "Sarvik v1.2.1".
  static const std::string& GetVersionText(bool full);
  // Empties the set and fills it with the listed transport type names.
  static void GetSupportedTransports(std::set<std::string>& names);

  // A configuration of the type's class with its defaults; null (reported, code 3) for an unknown
  // type name. Names compare exactly.
  CLINTransportConfig* CreateTransportConfig(const std::string& type_name);
  // "type:key=value,...": null without ":" (not reported), for an unknown type (reported once) or a
  // parameter list that does not parse (the configuration is deleted).
  CLINTransportConfig* ParseConfigString(const std::string& text);
  // A transport of the configuration's type, not yet open; null (reported, code 2) for an unknown
  // type. With delete_config the configuration is deleted in every case.
  CLINTransport* CreateTransport(CLINTransportConfig* config, bool delete_config);
  CLINTransport* CreateTransport(const std::string& config_string);

  // Close, then delete; null is accepted.
  static void DeleteTransport(CLINTransport* transport);
  static void DeleteTransportConfig(CLINTransportConfig* config);

  // ms * 1000 rounded to the nearest whole number, halves away from zero. Negative or not-a-number
  // values give 0, values beyond the range the largest value.
  static uint64_t MillisecondsToMicroseconds(double milliseconds);
};
