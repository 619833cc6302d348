/*
 * Builds the program's banner and its usage text as strings, and prints the usage text. The usage
 * text is put together from two tables, kActions and kOptions, that each hold a synopsis line and
 * a description per entry. The "Global options" lists name options only by their short name and
 * fetch each one's synopsis line from kOptions through OptionLine, so a synopsis is written once
 * and shown in both places. Line appends one line of output, and Entry writes one table entry as
 * two indented lines. PrintUsage sends the finished text to the console.
 */
#include "apps/vornix/usage.h"

#include <cstring>

#include "foundation/console.h"
#include "bootloader/interface/zor_interface.h"
#include "lin/transport/lin_master.h"

namespace {

// One usage item: first is the synopsis line, second is its description; Entry indents them by 11
// and 13 columns so the description sits two columns further in.
struct UsageEntry {
  const char* first;
  const char* second;
};

// Action entries in the order they are listed.
constexpr UsageEntry kActions[] = {
    {"'find' ", "- performs device look-up and prints additional memory section and config option details."},
    {"'source [--nad <x>] <file>'", "- read actions from file."},
    {"'autoaddr [--nad-range <first>,<last>] [--key <\"0x5A-0x3C-0x96-0xE1-0x7B-0x2D-0xC4-0x8F\">] [--aa-sid <x>] "
     "[--aa-method-id <x>]'",
     "- runs auto adressing sequence. If specified, assigns NADs from given range. Otherwise starts at NAD 0x01."},
    {"'sleep <sec>'", "- Waits for specified number of seconds before continuing execution of next action.\n"},
    {"'<memory_section>_prog [--nad <x>] [--start-page <x>] [--page-count <x>] [--no-erase] [--file-format <form>] "
     "<file>'",
     "- writes the file content to prefixed memory section (eventually implies also erase)."},
    {"'<memory_section>_erase [--nad <x>] [--start-page <x>] [--page-count <x>]'", "- erases memory section content."},
    {"'<memory_section>_bulk_erase [--nad <x>]'",
     "- erases the entire memory section content using bulk erase method."},
    {"'<memory_section>_read [--nad <x>] [--start-page <x>] [--page-count <x>] [--file-format <form>] <file>'",
     "- read memory section content and stores it in a file."},
    {"'<memory_section>_verify [--nad <x>] [--start-page <x>] [--page-count <x>] [--file-format <form>] <file>'",
     "- read memory section content and compares it to the specified file."},
    {"'<memory_section>_dump [--nad <x>] [--start-page <x>] [--page-count <x>]'",
     "- read memory section content and prints it on screen."},
    {"'<memory_section>_set [--nad <x>] [--start-page <x>] <data_1>,<data_2>,...<data_n>'",
     "- writes data to specified memory section page.\n"},
    {"'<conf_opt>_get [--nad <x>]'", "- reads current value of prefixed configuration option."},
    {"'<conf_opt>_conf [--nad <x>] <value_1>,<value_2>,...<value_n>'",
     "- changes the value of prefixed configuration option."},
};

// Option entries in the order of the option description.
constexpr UsageEntry kOptions[] = {
    {"--help", "- Print this help text."},
    {"--ini-file <filename>", "- Specify a dedicated .ini file to be used."},
    {"--enter-method <method>",
     "- Select the method to switch devices into bootloader mode (V1, V1_REENT, V1_SINGLE, V2)."},
    {"--enter-count <start_msg_count>",
     "- Allows for specifying the number of start/enter messages used in an initial connection attempt (default: "
     "5)."},
    {"--re-enter", "- Performs a ZOR enter command between each action. Some devices may require this."},
    {"--nad <x>", "- Selects specified device instead of using the first found."},
    {"--nad-range <first>,<last>", "- Scans the specified range instead of the whole NAD set for present devices."},
    {"--start-page <x>", "- Specified first memory section page to process (read/write/erase)."},
    {"--page-count <x>", "- Specified the number of pages to process (read/write/erase)."},
    {"--no-erase", "- If this option is specified, the device will not try to issue an erase before programming."},
    {"--file-format <format>", "- For read/write operations specify the format to use (currently: 'hex' or 'bin')."},
    {"--full-lin-config", "- The COM-port parameter specifies the full Sarvik config string."},
    {"--find-all", "- Performs full NAD range device look-up instead of stopping after first found."},
    {"--high-speed",
     "- Tries to perform LIN communication at higher baudrate (even when more than one device connected)."},
    {"--high-speed-baud <baud>",
     "- Sets new high speed baudrate. Take care of the electrical conditions before choosing high baudrate!"},
    {"--low-speed", "- Forces all LIN communication to be performed at default baud."},
    {"--low-speed-baud <baud>", "- Sets new low speed baudrate."},
    {"--nad-param <nad1>:<par1=val,par2=val,...>::<nad2>:<par1=val,par2=val,...>",
     "- Sets device parameter explicitly for a device a given NAD."},
    {"--device-param <dev_type1>:<par1=val,par2=val,...>::<dev_type2>:<par1=val,par2=val,...>",
     "- Sets device parameter to all devices of a given type."},
    {"--force-bcast-dev", "- Add a broadcast device even if there is only a single device on the bus."},
    {"--force-dev-type <dev-type>", "- Forces a device type. Independent of the connected device."},
    {"--no-power-pulse", "- Disables the power pulse."},
};

// The first line of an option entry, found by the option's name.
const char* OptionLine(const char* name) {
  // Matching needs the entry to start with the name and the next character to be the end or a
  // space, so "--nad" does not stop at "--nad-range <first>,<last>" (the character after "--nad"
  // there is '-') but does match "--nad <x>".
  const size_t length = std::strlen(name);
  for (const UsageEntry& entry : kOptions) {
    if (std::strncmp(entry.first, name, length) == 0 && (entry.first[length] == '\0' || entry.first[length] == ' '))
      return entry.first;
  }
  // A name with no table entry comes back as it was given, so the summary still shows at least the
  // bare option name.
  return name;
}

// Printed in this order under "Return Codes", each indented by four spaces.
const char* const kReturnCodes[] = {
    "0   = Success.",
    "-1  = Wrong/missing parameter.",
    "-2  = Failed to read/write file.",
    "-3  = Wrong LIN config (i.e. wrong port) / Can't setup LIN interface.",
    "-4  = Can't connect/open to LIN interface.",
    "-5  = Can't determine a valid NAD (and/or eventually enable HS mode).",
    "-6  = Closing ZOR mode failed.",
    "-7  = Action processing failure.",
    "-8  = Erase memory section failed.",
    "-9  = Writing memory section failed.",
    "-10 = Read memory section failed.",
    "-11 = Reading configuration option failed.",
    "-12 = Writing configuration option failed.",
    "-13 = Runing auto adressing failed.",
    "-14 = Section data verify failed.",
};

// Always adds a newline, so a text that already ends in '\n' (such as the 'sleep' and '_set'
// descriptions) also leaves a blank line, which separates groups in the action list.
void Line(std::string& out, const std::string& text) {
  out += text;
  out += '\n';
}

// Writes the synopsis line and then the description line of one entry, each with its own fixed
// indent.
void Entry(std::string& out, const UsageEntry& entry) {
  Line(out, std::string(11, ' ') + entry.first);
  Line(out, std::string(13, ' ') + entry.second);
}

}  // namespace

// Fixed lines plus the version texts reported by the LIN master and the ZOR library, ending in a
// blank line; it is written before any argument is examined.
std::string VornixBannerText() {
  std::string text = "\n   *** LIN ZOR Flash Programming Utility. ***  \n\n";
  text += "    Vornix v1.2.90\n";
  text += "    " + CLINMaster::GetVersionText(true) + "\n";
  text += std::string("    ") + GetZORLibVersionString(true) + "\n";
  text += "    IHexLib v1.0.8\n\n";
  return text;
}

// Sections in order: the usage line, actions, hints, the global option summary, options allowed in
// action files, the full option description and the return codes.
std::string VornixUsageText() {
  const std::string indent(11, ' ');
  std::string out;
  Line(out,
       "\nUsage: Vornix.exe [options ... ] <action_1> [opt...] [args...] [ <action_2> [opts...] [args...] ] ... "
       "[ <\\\\.\\COMx> ]* ");
  Line(out, "\n  Actions:");
  for (const UsageEntry& entry : kActions) Entry(out, entry);
  Line(out,
       "\n  Hint: Use 'find' action to get the list of memory sections and configuration options offered by a "
       "particular device.");
  Line(out, "        A typical memory section related action example would be: 'flash_prog your_hex_file.hex'.\n");
  Line(out, "\n  [...]* If using .ini file based LIN configuration, this final parameter has to be omitted.");
  Line(out, "\n  Global options:");
  // Only names appear here; OptionLine supplies each synopsis, so the order of this list, not the
  // table's, sets the order of the summary.
  for (const char* name : {"--help", "--ini-file", "--full-lin-config", "--find-all", "--re-enter", "--enter-method",
                           "--enter-count", "--nad", "--nad-range", "--start-page", "--page-count", "--file-format",
                           "--high-speed", "--high-speed-baud", "--low-speed", "--low-speed-baud"}) {
    Line(out, indent + OptionLine(name));
  }
  // These two are written out here in a shorter form than their table synopsis, which spells out
  // two repeated groups in full.
  Line(out, indent + "--nad-param <nad>:<par1=val,par2=val,...>::...");
  Line(out, indent + "--device-param <dev_type>:<par1=val,par2=val,...>::...");
  Line(out, indent + OptionLine("--force-bcast-dev"));
  Line(out, indent + OptionLine("--no-power-pulse"));
  Line(out, "\n  Global options in action files:");
  // The subset of options that the summary lists as allowed inside action files.
  for (const char* name : {"--nad", "--start-page", "--page-count", "--file-format"}) {
    Line(out, indent + OptionLine(name));
  }
  Line(out, "\n  Option description:");
  for (const UsageEntry& entry : kOptions) Entry(out, entry);
  // An empty Line adds a blank line, and the heading after it starts with its own newline, which
  // leaves extra space before the return codes.
  Line(out, "");
  Line(out, "\n  Return Codes:");
  for (const char* code : kReturnCodes) Line(out, std::string(4, ' ') + code);
  return out;
}

// Builds the entire text on each call and writes it to the console in one piece.
void PrintUsage() { ConsoleWrite(VornixUsageText()); }
