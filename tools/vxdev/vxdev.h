// Shared parts of the vxdev subcommands: the command record and small file
// and number-text helpers. Numbers are printed in the C locale whatever the
// process locale is (main sets the user's locale, as the desktop programs do).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/develop/gldev/gldev.h"

struct DngInfo;
struct DevParams;
struct StabOptions;
struct StabState;

struct VxdevCommand {
    const char *name;
    const char *usage;  // arguments after the name
    // args are the arguments after the name; the result is the exit code
    // (0 success, 1 failure, 2 usage error).
    int (*run)(int argc, char **argv);
};

// Subcommands, one area a file.
int vxdev_cmd_curve(int argc, char **argv);
int vxdev_cmd_lut(int argc, char **argv);
int vxdev_cmd_lutapply(int argc, char **argv);
int vxdev_cmd_color(int argc, char **argv);
int vxdev_cmd_unpack(int argc, char **argv);
int vxdev_cmd_linearize(int argc, char **argv);
int vxdev_cmd_develop(int argc, char **argv);
int vxdev_cmd_resample(int argc, char **argv);
int vxdev_cmd_thumb(int argc, char **argv);
int vxdev_cmd_nmodel(int argc, char **argv);
int vxdev_cmd_stab(int argc, char **argv);
int vxdev_cmd_clip(int argc, char **argv);
int vxdev_cmd_display(int argc, char **argv);
int vxdev_cmd_nrtables(int argc, char **argv);

// Prints printf-style text in the C locale to standard output.
void vxdev_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints "vxdev: <text>" and a line feed to standard error.
void vxdev_fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Reads a whole file; false (with a message printed) on failure.
bool vxdev_read_file(const char *path, std::vector<uint8_t> *out);
// Writes a whole file; false (with a message printed) on failure.
bool vxdev_write_file(const char *path, const void *data, size_t n);
// Reads and parses a DNG (the file kept in *file for its strips); false
// with a message printed.
bool vxdev_load_dng(const char *path, std::vector<uint8_t> *file, DngInfo *info);
// Writes width x height 16-bit values as a binary PGM (big-endian samples);
// false with a message printed.
bool vxdev_write_pgm16(const char *path, uint32_t width, uint32_t height, const uint16_t *px);
// Writes width x height RGB triplets of 16-bit values (rows top first) as a
// binary PPM; false with a message printed.
bool vxdev_write_ppm16(const char *path, int width, int height, const uint16_t *px);
// A pipeline of one slot on a new hidden OpenGL context, or null with a
// message printed.
GlPipeline *vxdev_gpu_pipeline();
// Develops the frame on a hidden OpenGL context's pipeline: uploaded as
// stored when uncompressed, else from samples (the frame unpacked) as 16-bit
// samples; then gldev_develop with the demosaic and the signed flag, hook
// (may be null) called after the unpack; then, when linear is not null, the
// linear image read (RGBA floats, active area). False with a message
// printed.
bool vxdev_gpu_develop(const DngInfo *info, const uint8_t *record, const uint16_t *samples, const DevParams *dp,
                       int demosaic, int signed_linear, GldevUnpackHook hook, void *user, std::vector<float> *linear);
// A decimal number in the C locale ("inf", "nan" and a sign allowed) taking
// the whole text; false when the text is not one.
bool vxdev_parse_double(const char *text, double *out);
// An integer in lo..hi taking the whole text; false otherwise.
bool vxdev_parse_count(const char *text, int lo, int hi, int *out);

// One --stab-smooth S, --stab-zoom Z, --stab-zoom-max M, --stab-zoom-mode
// fixed|dynamic or --stab-ois auto|full at argv[*i] into o (*i moved past its
// value): 1, 0 when argv[*i] is none of them, -1 for a bad or missing value.
int vxdev_stab_option(int argc, char **argv, int *i, StabOptions *o);
// Opens the clip, builds its timeline and sets stabilisation up; everything
// but the state is closed again before returning. 0, or 1 with a message
// printed.
int vxdev_stab_set_up(const char *path, const StabOptions *o, StabState *st);
