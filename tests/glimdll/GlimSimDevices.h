#pragma once
// Simulated devices for GlimDLL's tests and benchmark: no test framework.
#include "GlimSim.h"

#include <cstdint>
#include <vector>

namespace glimtest {

struct Dev {
    const std::vector<uint8_t> *descriptor;
    uint16_t vid = 0x0b05;
    uint16_t pid = 0x1973;
    int mi = -1;
    int interfaces = 1;
    uint16_t version = 0;
    const char *product = nullptr;
};

// The device id, or 0.
inline int addDevice(const Dev &d, bool announce)
{
    GlimSimDeviceSpec spec{};
    spec.busType = 3;
    spec.vendorId = d.vid;
    spec.productId = d.pid;
    spec.version = d.version;
    spec.interfaceNumber = d.mi;
    spec.numInterfaces = d.interfaces;
    spec.descriptor = d.descriptor->data();
    spec.descriptorLength = uint32_t(d.descriptor->size());
    spec.product = d.product;
    return GlimSimAddDevice(&spec, announce ? 1 : 0);
}

} // namespace glimtest
