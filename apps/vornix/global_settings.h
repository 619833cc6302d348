// Vornix's settings: built-in defaults, then the .ini file, then the command line; the .ini
// reader; the appliers of device parameters per NAD and per device type.
//
// The settings are process-wide because the console callbacks read them; VornixMain resets them
// at the start of every run. Main thread only, except the three console flags, which are set
// before any callback is registered and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class COSAReporter;
class CZORInterface;
namespace platform {
class Profile;
}

struct VornixGlobalSettings {
  uint32_t highSpeedBaud = 57600;
  uint32_t lowSpeedBaud = 19200;
  uint8_t aaMethodId = 0x02;
  uint8_t aaSid = 0xB5;
  uint16_t lastNad = 125;
  uint16_t firstNad = 1;
  bool useHighSpeed = true;
  uint32_t enterCount = 5;
  std::string forcedDeviceType;
  std::string nadParam;
  std::string deviceParam;
  std::string linConfig;
  std::string iniPath;
  uint32_t enterMethod = 0;  // none
  bool noPowerPulse = false;
  bool forceBroadcastDevice = false;
  bool findAll = false;
  bool logEnabled = false;
  bool fullDump = false;
  bool dumpEnabled = false;
};

extern VornixGlobalSettings GlobalSettings;

// Back to the built-in defaults, console flags off.
void ResetGlobalSettings();

// "V1" 1, "V1_REENT" 2, "V1_SINGLE" 3, "V2" 4, "V1.1" 5, "V1.1_REENT" 6, "V1.1_SINGLE" 7, else 0;
// exact and case-sensitive.
uint32_t ParseEnterMethod(const std::string& text);

// "supplier,function,variant" with fields of one character or more, each trimmed and read as an
// unsigned number in automatic base; the IDs keep their low 16, 16 and 8 bits.
bool ParseProductMapKey(const std::string& key, uint16_t& supplier, uint16_t& function, uint8_t& variant);

// The value of a key of the parsed .ini file (0 and an empty text when the key is missing, its
// value empty or longer than the profile buffer can grow to).
uint32_t GetProfileString(const std::string& section, const std::string& key, const std::string& default_text,
                          std::string& out, const platform::Profile& profile);
// The key names of a section in file order; returns their count.
uint32_t GetProfileSectionKeys(const std::string& section, std::vector<std::string>& out,
                               const platform::Profile& profile);

// Reads GlobalSettings.iniPath into the settings and the product map. The file is parsed once per
// call, so a later run sees the file as it is then. Prints its own messages; false at the first
// error (what was read before stays).
bool ReadIniFile(bool optional);

// "<nad>:<par=val,...>::..." and "<dev_type>:<par=val,...>::...". True when every entry applied;
// entries applied before a failing one stay applied.
bool ApplyNADParameters(const std::string& text, CZORInterface* zor_interface, COSAReporter* parent);
bool ApplyDeviceTypeParameters(const std::string& text, CZORInterface* zor_interface, COSAReporter* parent);
