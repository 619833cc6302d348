// Verification of a written or erased range of a keyed V2 device: the section's 16-bit check over
// the bytes the range should hold, computed here once, against the CHECK MEMORY answer of one
// device or of every found node after a broadcast.
//
// Runs on the interface's action thread inside a section operation; reports nothing itself (the
// backend reports its failed requests, the executor the failed action) and keeps no state.
#pragma once

#include <cstdint>
#include <vector>

class CZORBackendV2;
class ZORDevice;
struct ZORMemorySectionDesc;

// Every NAD from the owning interface's first to its last found NAD, ascending, at which a device
// is registered (0x7F included when it lies in that range). Empty without an interface or when
// nothing was found. Counted in 32 bits, so a range ending at 0xFFFF cannot wrap.
std::vector<uint16_t> ZORFoundNodeList(const ZORDevice* device);

// With an empty node list the device at `nad` is asked (never 0x7F: false); otherwise every entry
// but 0x7F, in order, must still be a registered device of the owning interface and answer SET KEY
// (with response, the key of `device`) and CHECK MEMORY over [address, address + length) with the
// local value. The first node that fails ends the walk with false; later nodes are not asked. A
// list that holds only 0x7F gives true without a request. The check type must give a two-byte
// value; the key comes from `device`'s "Key" parameter once for all nodes.
bool VerifyMemoryOnNodes(CZORBackendV2* backend, ZORDevice* device, const ZORMemorySectionDesc* section, uint16_t nad,
                         const std::vector<uint16_t>& nodes, uint32_t address, uint32_t length,
                         const uint8_t* reference, uint32_t reference_length, uint64_t response_delay);
