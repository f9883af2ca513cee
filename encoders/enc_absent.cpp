// The backend this build has no code for yet (oneVPL). It answers as it
// would on a machine without its runtime: "not available" (1), no row. A
// backend's own file replaces its table here when it is built.
#include "encoders/enc_backend.h"

static int no_gpu_input(void *) { return 0; }
static int no_frame(void *, const u8 *, i64) { return -1; }
static int no_gl_frame(void *, u32, i64) { return -1; }
static int no_packet(void *, EncoderPacket *) { return 0; }
static int no_finish(void *) { return -1; }
static const char *no_text(void *) { return ""; }
static void no_free(void *) {}

static int vpl_open(void **out, const EncoderSettings *s, char *err, int errlen)
{
    *out = nullptr;
    vx_err(err, errlen, "%s", s->rate_mode == 2 ? "oneVPL: no lossless" : "oneVPL: no Intel hardware implementation");
    return 1;
}

static int no_row(EncoderInfo *, int) { return 1; }

#define ABSENT_OPS(NAME, OPEN, PROBE) \
    {NAME, OPEN, PROBE, no_gpu_input, no_frame, no_gl_frame, no_packet, no_finish, no_text, no_text, no_free}

const EncBackendOps enc_vpl_backend = ABSENT_OPS("oneVPL", vpl_open, no_row);
