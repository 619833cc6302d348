// The built-in device types. Programs call ZORRegisterBuiltInDeviceTypes() once at start-up,
// before they look up a type or build the product map; tests that need the real types do the same.
#pragma once

class CZORDeviceInfoRegistry;

// Adds one dedicated description of every supported type to the registry, each constructed with
// its new broadcast partner or null.
void AddBuiltInDeviceInfos(CZORDeviceInfoRegistry& registry);

// Fills the process-wide registry with the built-in types unless it holds descriptions already.
void ZORRegisterBuiltInDeviceTypes();
