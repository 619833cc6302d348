// Vornix's banner and usage text.
#pragma once

#include <string>

// The banner lines printed at every start.
std::string VornixBannerText();
// The whole usage text, generated from one table of actions and options.
std::string VornixUsageText();
void PrintUsage();
