// ps_dump: prints the parameter sets of an Annex-B file as our codecs read
// them, one "name = value" line per element under the standard's element
// names (array elements with their index, as in delta_scale[3]), each set
// under a title line ("Video Parameter Set", "Sequence Parameter Set",
// "Picture Parameter Set").
#pragma once
#include <cstdint>
#include <cstdio>

struct DumpOut {
    FILE *f;
};

static inline void dump_title(DumpOut *o, const char *title) { fprintf(o->f, "%s\n", title); }
static inline void dump_u(DumpOut *o, const char *name, uint64_t v) { fprintf(o->f, "%s = %llu\n", name, (unsigned long long)v); }
static inline void dump_i(DumpOut *o, const char *name, int64_t v) { fprintf(o->f, "%s = %lld\n", name, (long long)v); }
// name[i] = v
static inline void dump_ui(DumpOut *o, const char *name, int i, uint64_t v)
{
    fprintf(o->f, "%s[%d] = %llu\n", name, i, (unsigned long long)v);
}
static inline void dump_ii(DumpOut *o, const char *name, int i, int64_t v)
{
    fprintf(o->f, "%s[%d] = %lld\n", name, i, (long long)v);
}

// The H.264 half: dumps one SPS (type 7) or PPS (type 8) NAL unit, header
// included. Returns 0, or -1 when our codec refused it (a line says so).
int ps_dump_h264_unit(DumpOut *o, const uint8_t *nal, uint64_t length);
// The HEVC half: dumps one parameter-set NAL unit (header included); other
// units are passed over. Returns 0, or -1 when our codec refused it.
int ps_dump_hevc_unit(DumpOut *o, const uint8_t *nal, uint64_t length);
