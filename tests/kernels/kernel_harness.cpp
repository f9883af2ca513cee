// The shared harness of the kernel tests (see kernel_harness.h).
#include "tests/kernels/kernel_harness.h"

#include <cstdio>

namespace vxk {

namespace {

// AVX-512BW comes before SHA as well as after it: processors that have the
// one lack the other.
constexpr uint32_t AVX2_SET = VX_CPU_SSE41 | VX_CPU_SSE42 | VX_CPU_POPCNT | VX_CPU_BMI1 | VX_CPU_BMI2 | VX_CPU_AVX2;
// Both levels() and missing_levels() walk this in order. "ref" has to stay first: its empty set
// matches every processor, which makes the first entry of tables() the scalar one.
const Level ladder[] = {
    {"ref", 0},
    {"sse4.1", VX_CPU_SSE41},
    {"sse4.2", VX_CPU_SSE41 | VX_CPU_SSE42 | VX_CPU_POPCNT},
    {"bmi2", VX_CPU_SSE41 | VX_CPU_SSE42 | VX_CPU_POPCNT | VX_CPU_BMI1 | VX_CPU_BMI2},
    {"avx2", AVX2_SET},
    {"avx512bw", AVX2_SET | VX_CPU_AVX512BW},
    {"avx512vnni", AVX2_SET | VX_CPU_AVX512BW | VX_CPU_AVX512_VNNI | VX_CPU_AVX512_VBMI | VX_CPU_AVX512_VBMI2},
    {"avx512popcnt", AVX2_SET | VX_CPU_AVX512BW | VX_CPU_AVX512_VPOPCNTDQ},
    {"sha", AVX2_SET | VX_CPU_SHA},
    {"avx512", AVX2_SET | VX_CPU_SHA | VX_CPU_AVX512BW | VX_CPU_AVX512_VPCLMUL},
};

}  // namespace

// Opens the mask fully before reading the flags, so a mask already in force cannot hide a feature,
// then puts the old one back. A level needs all of its bits, not just some.
std::vector<Level> levels()
{
    const uint32_t prev = vx_cpu_set_mask(~0u);
    const uint32_t have = vx_cpu_flags();
    vx_cpu_set_mask(prev);
    std::vector<Level> out;
    for (const Level &l : ladder)
        if ((have & l.flags) == l.flags)
            out.push_back(l);
    return out;
}

// For w = 8 and long_len = 1031 this gives 0 to 17, then 1031: no full vector, one, two, and each
// possible remainder.
std::vector<size_t> lengths(size_t w, size_t long_len)
{
    std::vector<size_t> out;
    for (size_t n = 0; n <= 2 * w + 1; n++)
        out.push_back(n);
    out.push_back(long_len);
    return out;
}

std::string Where::text() const
{
    return module + " entry " + entry + " level " + level + " input " + input + " length " + std::to_string(length) +
           " offset " + std::to_string(offset);
}

// Nine significant digits tell any two floats apart. The bits are added because same() compares
// bytes, so 0 and -0, or two NaNs, can differ there.
std::string show(float v)
{
    char b[64];
    uint32_t bits;
    memcpy(&bits, &v, 4);
    snprintf(b, sizeof b, "%.9g (0x%08x)", (double)v, bits);
    return b;
}

std::vector<std::string> missing_levels()
{
    const uint32_t prev = vx_cpu_set_mask(~0u);
    const uint32_t have = vx_cpu_flags();
    vx_cpu_set_mask(prev);
    std::vector<std::string> out;
    for (const Level &l : ladder)
        if ((have & l.flags) != l.flags)
            out.push_back(l.name);
    return out;
}

// An empty names list is printed as "none on this processor".
void log_levels(const char *module, const std::vector<std::string> &names)
{
    std::string s, miss;
    for (const std::string &n : names)
        s += (s.empty() ? "" : ", ") + n;
    for (const std::string &n : missing_levels())
        miss += (miss.empty() ? "" : ", ") + n;
    printf("%s: vector levels checked: %s\n", module, s.empty() ? "none on this processor" : s.c_str());
    if (!miss.empty())
        printf("%s: skipped, not on this processor: %s\n", module, miss.c_str());
}

}  // namespace vxk
