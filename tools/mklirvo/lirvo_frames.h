// Coded frames for the .lirvo test-clip writer: generated sample content,
// the coded values of each table kind with the samples a correct decoder
// delivers (the truth), and the slice bytes from the slice encoder. Test
// tooling: std containers; reentrant.
#pragma once
#include <string>
#include <vector>

#include "tools/mklirvo/lirvo_writer.h"

// The table fields a coding uses for its kind (its own when any is set).
void lw_coding_table(const LwFrameCoding &c, float *a, float *b, float *cc, float *d);

// Linear samples (width x height, c.bits bits) of frame `index`.
int lw_frame_samples(const LwFrameCoding &c, int width, int height, u32 index, std::vector<u16> *out, char *err,
                     int errlen);

// Coded values of the samples, and the samples a decoder delivers with
// flags 0 (kind 0: shifted back; kind 2: through the bit-depth map; kind 1:
// the codes themselves). 0, or -1 with a message.
int lw_frame_values(const LwFrameCoding &c, const std::vector<u16> &samples, std::vector<u16> *coded,
                    std::vector<u16> *truth, char *err, int errlen);

// Slices of a frame of coded values as the head's coder fields, rows and
// size say. 0, or -1 with a message.
int lw_encode_frame(const LwFrameCoding &c, const LwFrameHead &head, const std::vector<u16> &coded,
                    std::vector<std::vector<u8>> *slices, char *err, int errlen);

// The writer's encoder for LwClipSpec::coded (user: const LwFrameCoding *):
// sets the head's coder, predictor, layout, mode, shift and table fields,
// codes the frame and writes its truth file when a truth folder is set.
int lw_coded_frame_encoder(void *user, u32 frame_index, LwFrameHead *head, std::vector<std::vector<u8>> *slices,
                           char *err, int errlen);

// 16-bit binary PGM (P5, maxval 65535, big-endian samples).
int lw_write_pgm16(const std::string &path, int width, int height, const u16 *samples, char *err, int errlen);
int lw_read_pgm16(const std::string &path, int *width, int *height, std::vector<u16> *samples, char *err,
                  int errlen);
