// A clip probe that throws a C++ exception, for the guard of the shell
// pictures (this file alone is built with exceptions).
#include <stdexcept>

#include "core/clip/probe/probe.h"

int throwing_probe(int, int, int, unsigned, ProbeResult *)
{
    throw std::runtime_error("core fault");
}
