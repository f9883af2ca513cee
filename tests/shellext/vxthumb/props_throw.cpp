// A clip probe that throws a C++ exception, for the guard of the property
// store (this file alone is built with exceptions).
#include <stdexcept>

#include "core/clip/probe/probe.h"

int props_throwing_probe(int, int, int, unsigned, ProbeResult *)
{
    throw std::runtime_error("core fault");
}
