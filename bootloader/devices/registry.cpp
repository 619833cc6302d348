// Every supported device type, listed explicitly: each line constructs one dedicated description
// (with its broadcast partner constructed first, or null) and hands it to the registry. A family
// adds its types here and nowhere else; nothing registers itself.
//
// Order of the types (a family adds its lines at its place):
//   480.61, 480.63, 475.28, 480.75, 278.41, 278.42, 474.80, 467.02, 474.50, 859.14,
//   K474.50A, K467.17A, K467.17B, W306.15A, W306.15B, K474.51A, K474.93A, W480.87A, W480.88A,
//   W467.19A, W467.19C, 467.19, K306.25A, W491.32A.
// For example:
//   registry.Add(new CZORDeviceInfo_K48061(new CZORDeviceInfo_K48061_Broadcast()));
//   registry.Add(new CZORDeviceInfo_K48075(nullptr));
#include "bootloader/devices/registry.h"

#include "bootloader/core/device_registry.h"
#include "bootloader/devices/flash_info_family.h"
#include "bootloader/devices/flash32_family.h"
#include "bootloader/devices/funclet_family.h"
#include "bootloader/devices/gen1_family.h"
#include "bootloader/devices/otp_family.h"

void AddBuiltInDeviceInfos(CZORDeviceInfoRegistry& registry) {
  registry.Add(new CZORDeviceInfo_K48061(new CZORDeviceInfo_K48061_Broadcast()));
  registry.Add(new CZORDeviceInfo_K48063(new CZORDeviceInfo_K48063_Broadcast()));
  registry.Add(new CZORDeviceInfo_K47528(new CZORDeviceInfo_K47528_Broadcast()));
  registry.Add(new CZORDeviceInfo_K48075(nullptr));
  registry.Add(new CZORDeviceInfo_K27841(nullptr));
  registry.Add(new CZORDeviceInfo_K27842(nullptr));
  registry.Add(new CZORDeviceInfo_K47480(nullptr));
  registry.Add(new CZORDeviceInfo_K46702(new CZORDeviceInfo_K46702_Broadcast()));
  registry.Add(new CZORDeviceInfo_K47450(new CZORDeviceInfo_K47450_Broadcast()));
  registry.Add(new CZORDeviceInfo_K85914(new CZORDeviceInfo_K85914_Broadcast()));
  registry.Add(new CZORDeviceInfo_K47450A(new CZORDeviceInfo_K47450A_Broadcast()));
  registry.Add(new CZORDeviceInfo_K46717A(new CZORDeviceInfo_K46717A_Broadcast()));
  registry.Add(new CZORDeviceInfo_K46717B(new CZORDeviceInfo_K46717B_Broadcast()));
  registry.Add(new CZORDeviceInfo_W30615A(nullptr));
  registry.Add(new CZORDeviceInfo_W30615B(nullptr));
  registry.Add(new CZORDeviceInfo_K47451A(new CZORDeviceInfo_K47451A_Broadcast()));
  registry.Add(new CZORDeviceInfo_W47493A(new CZORDeviceInfo_W47493A_Broadcast()));
  registry.Add(new CZORDeviceInfo_W48087A(new CZORDeviceInfo_W48087A_Broadcast()));
  registry.Add(new CZORDeviceInfo_W48088A(new CZORDeviceInfo_W48088A_Broadcast()));
  registry.Add(new CZORDeviceInfo_W46719A(new CZORDeviceInfo_W46719A_Broadcast()));
  registry.Add(new CZORDeviceInfo_W46719C(new CZORDeviceInfo_W46719C_Broadcast()));
  registry.Add(new CZORDeviceInfo_K46719A(new CZORDeviceInfo_K46719A_Broadcast()));
  registry.Add(new CZORDeviceInfo_K30625A(new CZORDeviceInfo_K30625A_Broadcast()));
  registry.Add(new CZORDeviceInfo_W49132A(new CZORDeviceInfo_W49132A_Broadcast()));
}

void ZORRegisterBuiltInDeviceTypes() {
  CZORDeviceInfoRegistry& registry = ZORDeviceInfoRegistry();
  if (!registry.GetDeviceInfos().empty()) return;
  // Filled aside and swapped in: one that runs out of memory leaves the registry empty, since a
  // later call takes a registry that holds descriptions for the whole set.
  CZORDeviceInfoRegistry built;
  AddBuiltInDeviceInfos(built);
  registry.Swap(built);
}
