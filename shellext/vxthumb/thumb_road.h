// The road a host takes to a thumbnail through the vxthumb server, shared by
// the test host and the thumbnailer command: load the library, make a
// thumbnail provider, hand it a stream, ask for a bitmap, write it as PNG.
#pragma once
#include <cstdint>

#include "shellext/vxthumb/vxthumb.h"

struct ThumbLib {
    void *handle;
    DllGetClassObjectFn get_class_object;
    DllCanUnloadNowFn can_unload_now;
    VxthumbDeleteBitmapFn delete_bitmap;
};

// The library's path beside a program: $VXTHUMB_LIB when set, else
// ../lib/libvxthumb.so from the folder of the running program.
void thumb_lib_path(char *out, int outlen);

// Loads the library at path (null: thumb_lib_path) and its three exports:
// 0, or -1 with a message.
int thumb_lib_open(ThumbLib *lib, const char *path, char *err, int errlen);
// Unloads it (null and a library never opened allowed).
void thumb_lib_close(ThumbLib *lib);

// A thumbnail provider from the library's factory, initialised with stream,
// asked for a bitmap of cx: the last HRESULT of the road, with *bitmap_out
// (free it with lib->delete_bitmap) on S_OK.
HRESULT thumb_make(const ThumbLib *lib, IStream *stream, uint32_t cx, HBITMAP *bitmap_out);

// Writes a bitmap record as an 8-bit RGBA PNG: 0, or -1 with a message (and
// no file left behind).
int thumb_write_png(const char *path, HBITMAP bitmap, char *err, int errlen);
