// TIFF structure walker: field types and values, and a walk over every IFD of
// a TIFF held in memory (main chain, SubIFDs, EXIF and GPS IFDs) that hands
// each entry to a callback. The data is untrusted; the walker never reads
// outside it. Reentrant: all state is on the caller's stack.
#pragma once
#include "core/base/vx_base.h"

// TIFF field types 1..13 (BYTE .. IFD).
enum {
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_SBYTE = 6,
    TIFF_UNDEFINED = 7,
    TIFF_SSHORT = 8,
    TIFF_SLONG = 9,
    TIFF_SRATIONAL = 10,
    TIFF_FLOAT = 11,
    TIFF_DOUBLE = 12,
    TIFF_IFD = 13,
};

// Limits of the walk: nesting depth (IFD0 is 0), chain number (IFD0 is 0),
// IFDs visited in all, and SubIFD offsets taken per IFD.
constexpr int TIFF_MAX_DEPTH = 4;
constexpr int TIFF_MAX_CHAIN = 8;
constexpr int TIFF_MAX_IFDS = 32;
constexpr int TIFF_MAX_SUBIFDS = 16;
// IFD names ("IFD0", "IFD0.Sub1.EXIF", ...) are cut to this many characters.
constexpr int TIFF_NAME_CHARS = 47;

// Bytes of one value of a field type; 0 for a type outside 1..13.
u32 tiff_type_size(u16 type);

// Value `index` of a field of `type` whose values start at `value`, converted
// to a double (RATIONAL and SRATIONAL: 0 when the denominator is 0). The
// caller makes sure the index lies within the value; 0 for unknown types.
double tiff_value(const void *value, u16 type, u32 index, int big_endian);

// Called once for every entry of every visited IFD. `value` points into the
// data (inside the entry when count x size <= 4) or is null when the type is
// outside 1..13 or the value does not fit in the data. `ifd_index` is the
// visit index 0..31.
typedef void (*TiffTagFn)(void *user, int ifd_index, const char *ifd_name, u32 ifd_offset, u16 tag,
                          u16 type, u32 count, const void *value, int big_endian);

// Walks every IFD from IFD0: entries first, then the SubIFDs, the EXIF IFD and
// the GPS IFD (one level deeper each), then, on the main chain only, the next
// IFD. Returns the number of IFDs visited (0..32), -1 when the data is shorter
// than 8 bytes or the byte order is neither "II" nor "MM", -2 when the magic
// is not 42. callback may be null.
int tiff_walk(const void *data, u64 size, TiffTagFn callback, void *user);

// Makes the bytes at..at + n - 1 of the data hold the file's bytes (the data
// is then an image of the file filled in as it is read); false when they
// cannot be read.
typedef bool (*TiffFetchFn)(void *user, u64 at, u64 n);
// tiff_walk over an image of size bytes of which only what fetch has filled
// in is read: the header, each IFD and each value before it is handed on.
// -3 when a fetch fails (the walk stops there).
int tiff_walk_fetch(const void *data, u64 size, TiffFetchFn fetch, void *fetch_user, TiffTagFn callback,
                    void *user);
