// The facade's table of backends: one set of functions per backend (NVENC,
// oneVPL, encoder transforms), tried in that order. Each backend file
// provides its table; tests replace tables through enc_backend_set_for_test
// (never called by the programs). Not thread-safe: replace tables only while
// no encoder is being opened.
#pragma once
#include "encoders/hw_encoder.h"

enum EncBackendId { ENC_BACKEND_NVENC = 0, ENC_BACKEND_VPL = 1, ENC_BACKEND_MF = 2, ENC_BACKEND_COUNT = 3 };

// Results: open 0 (object set), 1 not available on this machine or for these
// settings, -1 hard error, with the message in err. The transform backend's
// open, tried last, returns only 0 or -1. probe: NVENC and oneVPL fill
// rows[0] and return 0 (a row), 1 (none) or -1; the transform backend
// returns its row count. Other operations as the enc_ functions.
struct EncBackendOps {
    const char *name; // "NVENC", "oneVPL", "transform"
    int (*open)(void **out, const EncoderSettings *settings, char *err, int errlen);
    int (*probe)(EncoderInfo *rows, int max_rows);
    int (*has_gpu_input)(void *backend);
    int (*submit_frame)(void *backend, const u8 *frame, i64 pts);
    int (*submit_gl_frame)(void *backend, u32 gl_buffer, i64 pts);
    int (*next_packet)(void *backend, EncoderPacket *out);
    int (*finish)(void *backend);
    const char *(*description)(void *backend);
    const char *(*last_error)(void *backend);
    void (*free)(void *backend);
};

// The built backends' tables (the backend files define them).
extern const EncBackendOps enc_nvenc_backend;
extern const EncBackendOps enc_vpl_backend;
extern const EncBackendOps enc_mf_backend;

// The table in use for a backend.
const EncBackendOps *enc_backend_get(EncBackendId id);
// Tests only: use ops for a backend from now on; null restores the built one.
// A handle keeps the table it was opened with.
void enc_backend_set_for_test(EncBackendId id, const EncBackendOps *ops);
