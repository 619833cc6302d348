// Name texts of the sequence model's enumerations, as the sequence dump and the programs print
// them. Codes outside a table give a prefix and the code as signed decimal ("VC_#-1").
#pragma once

#include <cstdint>
#include <string>

std::string CRCTypeToString(int32_t type);
std::string CompareTypeToString(int32_t compare);
std::string OperatorToString(int32_t op);
std::string SequenceStateToString(int32_t state);
std::string StepTypeToString(int32_t type);
