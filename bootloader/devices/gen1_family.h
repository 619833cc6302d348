// The first-generation device types: the six small 8-bit V1 types (278.41, 278.42, 474.80, 480.61,
// 480.75, 859.14), the 32 KB flash V1 types 467.02 and 474.50, the V1 OTP type 480.63 and the
// V1.1 OTP/MTP type 475.28, with the broadcast partners of 480.61, 859.14, 467.02, 474.50, 480.63
// and 475.28.
//
// Everything a type is lives as data in gen1_family.cpp: its description (sections, options,
// parameters, baud rates) and its facts (commands, areas, waits; gen1_operations.h), which the
// few behaviour classes of gen1_operations.h read. The classes below only carry the names under
// which the rest of the system knows the types and their parts.
#pragma once

#include "bootloader/core/device_info.h"
#include "bootloader/core/internal_info.h"
#include "bootloader/core/parameter_set.h"
#include "bootloader/devices/gen1_operations.h"

// ---- Facts of each description --------------------------------------------------------------------

extern const ZORGen1TypeFacts kZORGen1FactsK27841;
// Each facts object is declared extern so that every file including this header names the one
// shared definition. The device classes below take these objects by name as template arguments, so
// two distinct objects would give two distinct instantiations.
extern const ZORGen1TypeFacts kZORGen1FactsK27842;
extern const ZORGen1TypeFacts kZORGen1FactsK47480;
extern const ZORGen1TypeFacts kZORGen1FactsK48061;
// Each broadcast facts object sits right after the facts of its dedicated type and is used only by
// the matching _Broadcast device class below.
extern const ZORGen1TypeFacts kZORGen1FactsK48061Broadcast;
extern const ZORGen1TypeFacts kZORGen1FactsK48075;
extern const ZORGen1TypeFacts kZORGen1FactsK85914;
extern const ZORGen1TypeFacts kZORGen1FactsK85914Broadcast;
extern const ZORGen1TypeFacts kZORGen1FactsK46702;
extern const ZORGen1TypeFacts kZORGen1FactsK46702Broadcast;
extern const ZORGen1TypeFacts kZORGen1FactsK47450;
extern const ZORGen1TypeFacts kZORGen1FactsK47450Broadcast;
extern const ZORGen1TypeFacts kZORGen1FactsK48063;
extern const ZORGen1TypeFacts kZORGen1FactsK48063Broadcast;
extern const ZORGen1TypeFacts kZORGen1FactsK47528;
extern const ZORGen1TypeFacts kZORGen1FactsK47528Broadcast;

// A named behaviour class: the shared behaviour under the type's own name.
#define ZOR_GEN1_NAMED(Name, Base)                \
  class Name final : public ZORCloneable<Name, Base> { \
   public:                                        \
    using ZORCloneable<Name, Base>::ZORCloneable; \
  }

// A named per-type object with its facts.
#define ZOR_GEN1_DEVICE(Name, kFacts)                             \
  class Name final : public ZORGen1DeviceInfo<Name, kFacts> {     \
   public:                                                        \
    using ZORGen1DeviceInfo<Name, kFacts>::ZORGen1DeviceInfo;     \
  }

// A named parameter set built from its table.
#define ZOR_GEN1_PARAMETERS(Name) \
  class Name : public CZORParameterSet { \
   public:                        \
    Name();                       \
  }

// ---- 8-bit types --------------------------------------------------------------------------------

ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K27841, kZORGen1FactsK27841);
// Each device class passes its own name and its facts to ZORGen1DeviceInfo, inherits that base's
// constructors and is final. It adds no members, so everything that differs per type is the kFacts
// argument.
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K27842, kZORGen1FactsK27842);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K47480, kZORGen1FactsK47480);  // resynchronises before every action
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K48061, kZORGen1FactsK48061);
// The broadcast partner is a separate class with its own facts object, so it and K48061 are two
// separate instantiations of ZORGen1DeviceInfo.
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K48061_Broadcast, kZORGen1FactsK48061Broadcast);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K48075, kZORGen1FactsK48075);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K85914, kZORGen1FactsK85914);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K85914_Broadcast, kZORGen1FactsK85914Broadcast);

// Sections of a family share one base class. ZOR_GEN1_NAMED only makes each a distinct final type
// by passing its own name to ZORCloneable, and it inherits the base constructors.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K27841_Flash, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K27841_EEPROM, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K27841_SFR, CZORGen1V1Section);
// 278.42 has EEPROM and SFR section classes but no flash or ROM section class, unlike the other
// 8-bit types.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K27842_EEPROM, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K27842_SFR, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47480_Flash, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47480_EEPROM, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47480_SFR, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48061_Flash, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48061_EEPROM, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48061_SFR, CZORGen1V1Section);
// Broadcast sections derive from CZORGen1V1BroadcastSection rather than CZORGen1V1Section, and for
// 480.61 only the flash section has a broadcast counterpart.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48061_Broadcast_Flash, CZORGen1V1BroadcastSection);
// 480.75 declares a ROM section in place of the flash section that the other 8-bit types with
// program memory have.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48075_ROM, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48075_EEPROM, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48075_SFR, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K85914_Flash, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K85914_EEPROM, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K85914_SFR, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K85914_Broadcast_Flash, CZORGen1V1BroadcastSection);

// There is one option class per 8-bit type, all on the same V1 option base, and no broadcast
// partner has an option class.
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K27841, CZORGen1V1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K27842, CZORGen1V1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K47480, CZORGen1V1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K48061, CZORGen1V1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K48075, CZORGen1V1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K85914, CZORGen1V1Option);

ZOR_GEN1_PARAMETERS(CZORParameterSet_K48061);
ZOR_GEN1_PARAMETERS(CZORParameterSet_K48061_Broadcast);
ZOR_GEN1_PARAMETERS(CZORParameterSet_K85914_Broadcast);

// ---- 32 KB flash types ----------------------------------------------------------------------------

ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K46702, kZORGen1FactsK46702);
// As with the 8-bit types, each device class here differs from its partner only in the facts
// object it passes.
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K46702_Broadcast, kZORGen1FactsK46702Broadcast);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K47450, kZORGen1FactsK47450);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K47450_Broadcast, kZORGen1FactsK47450Broadcast);

// The 32 KB flash types declare no EEPROM section class, only flash and SFR plus a broadcast flash
// section.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K46702_Flash, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K46702_SFR, CZORGen1V1Section);
// This class and its 474.50 counterpart are spelled CZORIntMSInfo_ rather than
// CZORInternalMemorySectionInfo_ like their neighbours, so any code naming them must use this
// exact spelling.
ZOR_GEN1_NAMED(CZORIntMSInfo_K46702_Broadcast_Flash, CZORGen1V1BroadcastSection);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47450_Flash, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47450_SFR, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORIntMSInfo_K47450_Broadcast_Flash, CZORGen1V1BroadcastSection);

ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K46702, CZORGen1V1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K47450, CZORGen1V1Option);

// Only the broadcast partners of 467.02 and 474.50 get parameter sets; the dedicated types have
// none declared here.
ZOR_GEN1_PARAMETERS(CZORParameterSet_K46702_Broadcast);
ZOR_GEN1_PARAMETERS(CZORParameterSet_K47450_Broadcast);

// ---- OTP types ------------------------------------------------------------------------------------

ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K48063, kZORGen1FactsK48063);
// Device classes for both OTP types follow the same pattern; the differences between 480.63 and
// 475.28 are in their facts objects and in the section and option bases below.
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K48063_Broadcast, kZORGen1FactsK48063Broadcast);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K47528, kZORGen1FactsK47528);
ZOR_GEN1_DEVICE(CZORInternalDeviceInfo_K47528_Broadcast, kZORGen1FactsK47528Broadcast);

// 480.63 has OTP, FTP and SFR sections, and its broadcast partner covers only the OTP section.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48063_OTP, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48063_FTP, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48063_SFR, CZORGen1V1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K48063_Broadcast_OTP, CZORGen1V1BroadcastSection);
// 475.28 uses the V1_1 section base throughout, while 480.63, also an OTP type, stays on the V1
// base.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47528_OTP, CZORGen1V1_1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47528_EEPROM, CZORGen1V1_1Section);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47528_SFR, CZORGen1V1_1Section);
// 475.28 is the only type whose broadcast partner covers two sections, OTP and EEPROM, each on
// CZORGen1V1_1BroadcastSection.
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47528_Broadcast_OTP, CZORGen1V1_1BroadcastSection);
ZOR_GEN1_NAMED(CZORInternalMemorySectionInfo_K47528_Broadcast_EEPROM, CZORGen1V1_1BroadcastSection);

// 480.63 keeps the V1 option base even though its sections are OTP.
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K48063, CZORGen1V1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K47528, CZORGen1V1_1Option);
// 475.28 is the only type with more than one option class; both extra ones share the V1_1 option
// base of its main option class.
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K47528_CallProc, CZORGen1V1_1Option);
ZOR_GEN1_NAMED(CZORInternalConfigOptionInfo_K47528_ResetNAd, CZORGen1V1_1Option);

// Both OTP types and both of their broadcast partners have a parameter set, the only group in
// which every device class does.
ZOR_GEN1_PARAMETERS(CZORParameterSet_K48063);
ZOR_GEN1_PARAMETERS(CZORParameterSet_K48063_Broadcast);
ZOR_GEN1_PARAMETERS(CZORParameterSet_K47528);
ZOR_GEN1_PARAMETERS(CZORParameterSet_K47528_Broadcast);

#undef ZOR_GEN1_NAMED
#undef ZOR_GEN1_DEVICE
#undef ZOR_GEN1_PARAMETERS

// ---- Descriptions: each dedicated one takes over its broadcast partner (may be null) -------------

#define ZOR_GEN1_DESCRIPTION(Name, Base, ...) \
  class Name : public Base {                  \
   public:                                    \
    explicit Name(__VA_ARGS__);               \
  }

// The variadic macro arguments become the constructor's parameter list. Dedicated descriptions
// take a pointer to their broadcast partner; 278.41, 278.42, 474.80 and 480.75 take one too,
// although this file declares no broadcast partner for them.
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K27841, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K27842, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K47480, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K48061, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
// With no extra argument, the macro yields an explicit default constructor, so broadcast
// descriptions are built without a partner.
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K48061_Broadcast, CZORDedicatedDeviceInfo);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K48075, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K85914, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K85914_Broadcast, CZORDedicatedDeviceInfo);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K46702, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
// The broadcast descriptions of 467.02 and 474.50 derive from CZORDeviceInfo directly, while every
// other broadcast description here derives from CZORDedicatedDeviceInfo.
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K46702_Broadcast, CZORDeviceInfo);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K47450, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K47450_Broadcast, CZORDeviceInfo);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K48063, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K48063_Broadcast, CZORDedicatedDeviceInfo);
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K47528, CZORDedicatedDeviceInfo, CZORDeviceInfo* broadcast);
// This macro, like the class macros above, is undefined right after its last use, so none of them
// leaks into files that include this header.
ZOR_GEN1_DESCRIPTION(CZORDeviceInfo_K47528_Broadcast, CZORDedicatedDeviceInfo);

#undef ZOR_GEN1_DESCRIPTION
