// Configuration options of K474.50A and K474.51A. Most options are fields of the 28-byte CONFIG
// record: a read fetches the record and picks the field out, a write forces device and bus to
// 19200 bit/s, fetches the record, patches the field and writes the whole record back. The other
// options read their own record (static configuration, bootloader information, application
// information) or send one command (the cookie commands, CALL PROCEDURE).
//
// The behaviour classes serve both types: what differs (record tags, the CONFIG layout, the rate
// at which the speed switch is answered, whether a written rate switches the bus, the memory id of
// CALL PROCEDURE) comes from the type's protocol facts (v2_device_facts.h), and an option is known
// by its descriptor's name, so the twins' different option ids need no table of their own. The
// class names the programs use are thin subclasses.
//
// Every operation but the bootloader-information read sends SET KEY first, with the key built
// afresh from the "Key" parameter; a key that does not parse fails the operation before anything
// is sent. Nothing is reported here: the V2 backend reports failed requests and the interface's
// executors the failed option. The one text is the 19200 warning of a CONFIG write.
#pragma once

#include <cstdint>

#include "bootloader/core/internal_info.h"

struct ZORConfigOptionDesc;
struct ZORV2DeviceFacts;

// Shared entry checks of the family's options.
class CZORFlashInfoOptionInfo : public CZORInternalConfigOptionInfo {
 public:
  using CZORInternalConfigOptionInfo::CZORInternalConfigOptionInfo;

 protected:
  // A bound device with V2 backend and facts, this option's descriptor and exactly its size;
  // null otherwise. *facts is set on success.
  const ZORConfigOptionDesc* Entry(uint32_t size, const ZORV2DeviceFacts** facts) const;
  // Entry, then the parameter set and SET KEY with the device key.
  const ZORConfigOptionDesc* KeyedEntry(uint32_t size, const ZORV2DeviceFacts** facts);
};

// "CONFIG" and its fields.
class CZORFlashInfoConfigOptionInfo : public CZORFlashInfoOptionInfo {
 public:
  using CZORFlashInfoOptionInfo::CZORFlashInfoOptionInfo;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

// "STATIC_CONFIG" (read-only).
class CZORFlashInfoStaticConfigOptionInfo : public CZORFlashInfoOptionInfo {
 public:
  using CZORFlashInfoOptionInfo::CZORFlashInfoOptionInfo;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
};

// "BOOTLOADER_INFO" (read-only, without the key).
class CZORFlashInfoBootloaderInfoOptionInfo : public CZORFlashInfoOptionInfo {
 public:
  using CZORFlashInfoOptionInfo::CZORFlashInfoOptionInfo;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
};

// "APP_INFO" (read) and the cookie commands "KILL_COOKIE", "ACTIVE_COOKIE", "CALC_AND_SET_CRC"
// (write): 1 asks for the command, any other value asks for nothing.
class CZORFlashInfoAppInfoOptionInfo : public CZORFlashInfoOptionInfo {
 public:
  using CZORFlashInfoOptionInfo::CZORFlashInfoOptionInfo;
  bool Read(uint8_t* destination, uint32_t size, CZORProgressIndicator* progress) override;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

// "CALL_PROC" (write-only): the 16-bit address, answered after "CallProcProcessTime".
class CZORFlashInfoCallProcOptionInfo : public CZORFlashInfoOptionInfo {
 public:
  using CZORFlashInfoOptionInfo::CZORFlashInfoOptionInfo;
  bool Write(const uint8_t* data, uint32_t size, CZORProgressIndicator* progress) override;
};

#define ZOR_FLASH_INFO_OPTION_CLASS(Name, Base)                                              \
  class Name final : public ZORCloneable<Name, Base> {                                       \
   public:                                                                                   \
    Name(CZORDeviceInfo* info, uint32_t id) : ZORCloneable<Name, Base>(info, id) {}          \
  }

ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47450A_Config, CZORFlashInfoConfigOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47450A_StaticConfig, CZORFlashInfoStaticConfigOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47450A_BootloaderInfo, CZORFlashInfoBootloaderInfoOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47450A_AppInfo, CZORFlashInfoAppInfoOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47450A_CallProc, CZORFlashInfoCallProcOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47451A_Config, CZORFlashInfoConfigOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47451A_StaticConfig, CZORFlashInfoStaticConfigOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47451A_BootloaderInfo, CZORFlashInfoBootloaderInfoOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47451A_AppInfo, CZORFlashInfoAppInfoOptionInfo);
ZOR_FLASH_INFO_OPTION_CLASS(CZORInternalConfigOptionInfo_K47451A_CallProc, CZORFlashInfoCallProcOptionInfo);

#undef ZOR_FLASH_INFO_OPTION_CLASS
