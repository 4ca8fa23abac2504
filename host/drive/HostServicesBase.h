#pragma once

#include "runtime/IMpHostServices.h"

#include <cstdint>

// The base of a host-services object: the slots the module never calls answer ResultUnsupported,
// so a host writes only the operations it serves (the stand-in host, and the tests' own hosts).
class HostServicesBase : public ovm::IMpHostServices {
public:
    int32_t reservedSlot4() override { return ResultUnsupported; }
    int32_t reservedSlot6() override { return ResultUnsupported; }
    int32_t reservedSlot9() override { return ResultUnsupported; }
    int32_t reservedSlot10() override { return ResultUnsupported; }
    int32_t reservedSlot11() override { return ResultUnsupported; }
    int32_t reservedSlot12() override { return ResultUnsupported; }
    int32_t reservedSlot13() override { return ResultUnsupported; }
    int32_t reservedSlot14() override { return ResultUnsupported; }
    int32_t reservedSlot15() override { return ResultUnsupported; }
    int32_t reservedSlot16() override { return ResultUnsupported; }

protected:
    ~HostServicesBase() = default;
};
