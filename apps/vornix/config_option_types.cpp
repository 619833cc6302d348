/*
 * Turns a configuration-option type code into its printed name by indexing a table directly with
 * the code, and falls back to a numeric label. The table kNames has one slot per code from 0 to
 * 102, and a null slot marks a code with no name. ConfigOptionTypeToString checks the range and
 * the null slot before it reads the table, so any int32_t value is accepted and always yields a
 * non-empty string. Because the position of a name in the table is its code, the order of the rows
 * is the mapping itself.
 */
#include "apps/vornix/config_option_types.h"

#include <iterator>

namespace {

// Indexed by code; null: no name. Several names occur under more than one code: the codes stay
// distinct because their values are laid out differently or belong to different types.
const char* const kNames[] = {
    "INVALID",                                      // 0
    "BULK",                                         // 1
    "TIME_WINDOW",                                  // 2
    "NAD",                                          // 3
    "NAD",                                          // 4
    "SERIAL",                                       // 5
    "VERSION",                                      // 6
    "BOOL",                                         // 7
    "FBL_PIN_47566B",                               // 8
    "APP_CHK_MODE_47566B",                          // 9
    "PROT_LEVEL",                                   // 10
    "CONFIG_K47450A",                               // 11
    "FBL_POL_MODULE_NUM_PIN_NUM_K47450A",           // 12
    "TIME_WINDOW_K47450A",                          // 13
    "BAUDRATE",                                     // 14
    "PRODUCT_ID",                                   // 15
    "KEY",                                          // 16
    "LOCK_K47450A",                                 // 17
    "STATIC_CONFIG_K47450A",                        // 18
    "BOOTLOADER_INFO_K47450A",                      // 19
    "APP_INFO_K47450A",                             // 20
    "SET_KILL_COOKIE",                              // 21
    "SET_ACTIVE_COOKIE",                            // 22
    "CALC_AND_SET_CRC",                             // 23
    "CALL_PROC",                                    // 24
    "CONFIG_K46717A/B",                             // 25
    "ACCESS_FLAGS_K46717A/B",                       // 26
    "TIME_WINDOW_K46717A/B",                        // 27
    "SNPD_PRESELECTION_THRESHOLD_K46717A/B",        // 28
    "SNPD_SELECTION_THRESHOLD_K46717A/B",           // 29
    "STATIC_CONFIG_K46717A",                        // 30
    "BOOTLOADER_INFO_K46717A/B",                    // 31
    "APP_INFO_K46717A/B",                           // 32
    "READ_EFFECTIVE_ACCESS_FLAGS_K46717A/B",        // 33
    "FTP_KEY_48063",                                // 34
    "CONFIG_F04",                                   // 35
    "ACCESS_FLAGS_F04",                             // 36
    "TIME_WINDOW_F04",                              // 37
    "SNPD_PRESELECTION_THRESHOLD_F04",              // 38
    "SNPD_SELECTION_THRESHOLD_F04",                 // 39
    "STATIC_CONFIG_F08",                            // 40
    "BOOTLOADER_INFO_F01",                          // 41
    "READ_EFFECTIVE_ACCESS_FLAGS_F04",              // 42
    "CALL_PROC_FC0",                                // 43
    "EXCEPTION_TABLE_LOC",                          // 44
    "CONFIG_K47451A",                               // 45
    "STATIC_CONFIG_K47451A",                        // 46
    nullptr,                                        // 47
    "STATIC_CONFIG_K46717B",                        // 48
    "STATIC_CONFIG_F0B",                            // 49
    "BOOTLOADER_INFO_F01",                          // 50
    "STATIC_CONFIG_F0E",                            // 51
    "CONFIG_F09",                                   // 52
    "CONFIG_F09_ACCESS_FLAGS",                      // 53
    "CONFIG_F09_TIME_WINDOW",                       // 54
    "SET_KEY",                                      // 55
    "SET_CURRENT_SPEED",                            // 56
    "SET_MEM_PASSWORDS_F02",                        // 57
    "READ_EFFECTIVE_ACCESS_FLAGS_F07",              // 58
    "DEVICE_ADDRESS_F03",                           // 59
    "CALL_PROC_FC1",                                // 60
    "CALL_PROC_FC2",                                // 61
    "GET_FUNCLET_BUFFER_INFO_F01",                  // 62
    "BOOTLOADER_INFO_F03",                          // 63
    "STATIC_CONFIG_F0F",                            // 64
    "CONFIG_F0A",                                   // 65
    "CONFIG_F0A_ACCESS_FLAGS",                      // 66
    "CONFIG_F0A_TIME_WINDOW",                       // 67
    "CONFIG_F0A_SNPD_PRESELECTION_THRESHOLD",       // 68
    "CONFIG_F0A_SNPD_SELECTION_THRESHOLD",          // 69
    "READ_EFFECTIVE_ACCESS_FLAGS_F08",              // 70
    "CALL_PROC_F81",                                // 71
    "CALL_PROC_F90",                                // 72
    "GET_FUNCLET_BUFFER_INFO_F2",                   // 73
    "CONFIG_CMD_ID_K47528A",                        // 74
    "CONFIG_LIN_AA_TYPE_K47528A",                   // 75
    "CONFIG_SCI_DIVIDER_K47528A",                   // 76
    "CONFIG_SYSROM_CRC_AND_VERSION_K47528A",        // 77
    "CONFIG_IF_TABLE_K47528A",                      // 78
    "CONFIG_FUNCLET_BUFFER_INFO_K47528A",           // 79
    "CONFIG_MTP_PRG_KEY_K47528A",                   // 80
    "CONFIG_MTP_PRG_NOMINAL_AND_MARGIN_CRC_K47528A",  // 81
    "CONFIG_MTP_PRG_LIN_CRC_K47528A",               // 82
    "CONFIG_OTP_PRG_WEAK_AND_LEAKY_CRC_K47528A",    // 83
    "CONFIG_OTP_PRG_NOMINAL_AND_LIN_CRC_K47528A",   // 84
    "CONFIG_LIN_AA_THRESHOLDS_K47528A",             // 85
    "CONFIG_LIN_AA_IPU_K47528A",                    // 86
    "CONFIG_K47528A",                               // 87
    "CALL_PROC_K47528A",                            // 88
    "RESET_NAD_K47528A",                            // 89
    "CONFIG_TIME_WINDOW_SIZE_K47528A",              // 90
    "CONFIG_F0B",                                   // 91
    "CONFIG_F0B_ACCESS_FLAGS",                      // 92
    "CONFIG_F0B_TIME_WINDOW",                       // 93
    "CONFIG_F0B_NAD",                               // 94
    "BOOTLOADER_INFO_F01",                          // 95
    "STATIC_CONFIG_F0E",                            // 96
    "CONFIG_F09",                                   // 97
    "CONFIG_F09_ACCESS_FLAGS",                      // 98
    "CONFIG_F09_TIME_WINDOW",                       // 99
    "CONFIG_F09_SNPD_PRESELECTION_THRESHOLD",       // 100
    "CONFIG_F09_SNPD_SELECTION_THRESHOLD",          // 101
    "READ_EFFECTIVE_ACCESS_FLAGS_F07",              // 102
};

// The count is pinned at 103 so that codes 0 to 102 each have a slot. Inserting or deleting a
// single row would shift the name of every later code by one, and this makes such an edit fail to
// build. An edit that both adds one row and removes another keeps the count, so it still compiles
// and needs checking by hand.
static_assert(std::size(kNames) == 103);

}  // namespace

// Each named code gets a new std::string copied from the table literal. Names are not unique (3
// and 4 both give "NAD", and 41, 50 and 95 share one name), so a caller cannot recover the code
// from the returned name.
std::string ConfigOptionTypeToString(int32_t code) {
  // The && operators short-circuit, so the bounds test runs before kNames[code] is read. A
  // negative code or a code of 103 or more therefore never indexes past the array. The null test
  // then rejects code 47. For example, code 14 passes both tests and returns "BAUDRATE", while
  // code 103 fails the upper bound and falls through.
  if (code >= 0 && code < static_cast<int32_t>(std::size(kNames)) && kNames[code] != nullptr) return kNames[code];
  // This fallback covers code 47 and every code outside the table. For example, code 47 gives
  // "COT_#47", and code -1 gives "COT_#-1" because std::to_string writes the minus sign. A label
  // that starts with "COT_#" therefore means there was no table name for that code.
  return "COT_#" + std::to_string(code);
}
