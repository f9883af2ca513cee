// .cube LUTs (a 1D table, a 3D table or both): the parser, per-pixel
// sampling and the converter's file loader with the file's SHA-256.
// A CubeLut lives in the caller's storage and owns its two tables until
// lut_clear; once filled it is only read, by any number of threads at once.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest accepted sizes and file length.
constexpr int LUT_1D_SIZE_MAX = 65536;
constexpr int LUT_3D_SIZE_MAX = 65;
constexpr size_t LUT_FILE_BYTES_MAX = 64u << 20;

struct CubeLut {
    int32_t size_1d;         // 0: no 1D table
    float *table_1d;         // size_1d rows of red, green, blue
    float domain_1d_min[3];
    float domain_1d_max[3];
    int32_t size_3d;         // 0: no 3D table
    float *table_3d;         // entry (r, g, b) at row r + n * (g + n * b): red fastest
    float domain_3d_min[3];
    float domain_3d_max[3];
    char title[128];
    // FNV-1a over the sizes, both tables and the domains; never 0 for a parsed
    // LUT. Compared by whoever uploads the tables, to see that the LUT changed.
    uint32_t identity;
};

// Parses length bytes of .cube text. The record is zeroed first (tables it
// held are not freed: lut_clear it before reuse). 0 on success; -1 with the
// message in err ("line N: ..." for faults found on a line), and the record
// then holds no tables.
int lut_parse_cube(const char *text, size_t length, CubeLut *lut, char *err, int errlen);
// Frees both tables and zeroes every member; null is ignored.
void lut_clear(CubeLut *lut);
// Maps one RGB triple through the 1D table and then the 3D table (each over
// its domain, tetrahedral in 3D) and clamps the result to 0..1; a part the LUT
// lacks is skipped, NaN gives 0. in and out may be the same array.
void lut_apply(const CubeLut *lut, const float in[3], float out[3]);

// Reads and parses a .cube file and writes the SHA-256 of its bytes as 64
// hexadecimal digits into sha256. Files that are empty or above 64 MiB are
// refused with the parser's messages before any read; "cannot open the LUT",
// "cannot read the LUT" (also for anything but a regular file) or the
// parser's message otherwise. 0 or -1; err holds 512 bytes.
int conv_load_lut(const char *path, CubeLut *lut, char sha256[65], char err[512]);
