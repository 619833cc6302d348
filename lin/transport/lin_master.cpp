/*
 * Builds transport configurations and transports by type name through one static table of factory
 * pairs. ParseConfigString splits a configuration string into a type name and parameters, creates
 * a configuration of that type and lets it parse the parameters. CreateTransport then looks the
 * configuration's type name up again and hands the configuration to that row's transport factory.
 * Both lookups scan the table in order and compare names exactly, so an unknown name fails at
 * either step with its own error code.
 */
#include "lin/transport/lin_master.h"

#include <cmath>
#include <cstring>

#include "lin/transport/qx/qx_transport.h"
#include "lin/transport/fenna/fenna_transport.h"
#include "lin/transport/trb/trb_transport.h"

namespace {

// One row per transport family. Further families are added here.
struct TransportType {
  const char* name;
  bool listed;  // offered by GetSupportedTransports
  // Receives the name that was looked up, so rows that share a factory, as TRBv2 and TRBv3 do,
  // each pass their own name.
  CLINTransportConfig* (*create_config)(const std::string& type_name);
  CLINTransport* (*create_transport)(CLINTransportConfig* config, COSAReporter* parent);
};

CLINTransportConfig* CreateSerialConfig(const std::string& type_name) { return new CLINSerialTransportConfig(type_name); }
CLINTransport* CreateSerialTransport(CLINTransportConfig* config, COSAReporter* parent) {
  return new CLINSerialTransport(config, parent);
}

CLINTransportConfig* CreateQXConfig(const std::string& type_name) { return new CLINQXMasterTransportConfig(type_name); }
CLINTransport* CreateQXTransport(CLINTransportConfig* config, COSAReporter* parent) {
  return new CLINQXMasterTransport(config, parent);
}
CLINTransportConfig* CreateFennaConfig(const std::string& type_name) {
  return new CLINFennaSerialTransportConfig(type_name);
}
CLINTransport* CreateFennaTransport(CLINTransportConfig* config, COSAReporter* parent) {
  return new CLINFennaSerialTransport(config, parent);
}

// QX_LIN is not listed, so GetSupportedTransports leaves it out, yet FindTransportType still
// matches it and it can be created by name.
constexpr TransportType kTransportTypes[] = {
    {"TRBv2", true, &CreateSerialConfig, &CreateSerialTransport},
    {"TRBv3", true, &CreateSerialConfig, &CreateSerialTransport},
    {"Fenna", true, &CreateFennaConfig, &CreateFennaTransport},
    {"QX_LIN", false, &CreateQXConfig, &CreateQXTransport},
};

// Returns a pointer into the static table, valid for the program's lifetime, or null when no row's
// name equals the argument.
const TransportType* FindTransportType(const std::string& name) {
  for (const TransportType& type : kTransportTypes) {
    if (name == type.name) return &type;
  }
  return nullptr;
}

}  // namespace

CLINMaster::CLINMaster(COSAReporter* parent) : COSAReporter("LM", parent) {}

CLINMaster::~CLINMaster() = default;

uint32_t CLINMaster::GetVersion() { return 0x01020001; }

const std::string& CLINMaster::GetVersionText(bool full) {
  static const std::string short_text = "v1.2.1";
  static const std::string banner = "Sarvik v1.2.1 - LIN transport library (TRB converter box, QX and Fenna adapters)";
  return full ? banner : short_text;
}

void CLINMaster::GetSupportedTransports(std::set<std::string>& names) {
  names.clear();
  for (const TransportType& type : kTransportTypes) {
    // The set sorts the names and would merge duplicates.
    if (type.listed) names.insert(type.name);
  }
}

CLINTransportConfig* CLINMaster::CreateTransportConfig(const std::string& type_name) {
  const TransportType* type = FindTransportType(type_name);
  if (type == nullptr) {
    ReportError(kLINReportRefused, "Unknown transport protocol '%s'. Can't create correponding configuration data.",
                type_name.c_str());
    return nullptr;
  }
  return type->create_config(type_name);
}

CLINTransportConfig* CLINMaster::ParseConfigString(const std::string& text) {
  std::string type_name;
  std::string parameters;
  if (!SplitConfigString(text, type_name, parameters)) return nullptr;
  // Owned by the guard so that a configuration whose parameters fail to parse is deleted before
  // null is returned; release hands it to the caller only on success.
  std::unique_ptr<CLINTransportConfig> config(CreateTransportConfig(type_name));
  if (config == nullptr || !config->ParseParameters(parameters)) return nullptr;
  return config.release();
}

CLINTransport* CLINMaster::CreateTransport(CLINTransportConfig* config, bool delete_config) {
  if (config == nullptr) return nullptr;
  // Also when making the transport runs out of memory.
  const std::unique_ptr<CLINTransportConfig> deleted(delete_config ? config : nullptr);
  if (const TransportType* type = FindTransportType(config->GetTypeName())) return type->create_transport(config, this);
  ReportError(kLINReportUnknownTransport, "Unknown transport protocol '%s'.", config->GetTypeName().c_str());
  return nullptr;
}

CLINTransport* CLINMaster::CreateTransport(const std::string& config_string) {
  CLINTransportConfig* config = ParseConfigString(config_string);
  if (config == nullptr) return nullptr;
  // delete_config is true, so the parsed configuration is freed whether or not a transport is
  // made.
  return CreateTransport(config, true);
}

void CLINMaster::DeleteTransport(CLINTransport* transport) {
  if (transport == nullptr) return;
  // Closed before deletion so that the transport is shut down before its destructor runs.
  transport->Close();
  delete transport;
}

void CLINMaster::DeleteTransportConfig(CLINTransportConfig* config) { delete config; }

uint64_t CLINMaster::MillisecondsToMicroseconds(double milliseconds) {
  // For example 1.0005 ms gives 1000.5, which rounds to 1001 µs; -0.0004 ms gives -0.4, which
  // rounds to -0.
  const double us = std::round(milliseconds * 1000.0);  // halves away from zero
  // The negated test also catches NaN, since every comparison with NaN is false, and -0 or
  // negatives become 0.
  if (!(us > 0.0)) return 0;
  // The literal rounds to 2^64 as a double; casting anything at or above it would overflow, so it
  // clamps. For example 2e16 ms gives 2e19 µs, which yields UINT64_MAX.
  if (us >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(us);
}
