// Loading the vxthumb server and taking its thumbnail road; PNG output on
// libpng.
#include "shellext/vxthumb/thumb_road.h"

#include <dlfcn.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "shellext/vxthumb_clsid.h"

// A non-empty VXTHUMB_LIB is taken as it is. Otherwise the path is built from the executable's
// directory, so /opt/a/bin/tool gives /opt/a/bin/../lib/libvxthumb.so; if the link cannot be read,
// "." stands in for that directory.
void thumb_lib_path(char *out, int outlen)
{
    const char *env = getenv("VXTHUMB_LIB");
    if (env && *env) {
        vx_err(out, outlen, "%s", env);
        return;
    }
    char self[4096];
    // readlink writes no terminator, hence the byte held back here and the explicit 0 on the next
    // line, which also turns a failure (-1) into an empty text.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    char *slash = strrchr(self, '/');
    if (slash)
        *slash = 0;
    vx_err(out, outlen, "%s/../lib/libvxthumb.so", n > 0 && slash ? self : ".");
}

int thumb_lib_open(ThumbLib *lib, const char *path, char *err, int errlen)
{
    memset(lib, 0, sizeof *lib);
    char where[4200];
    if (!path) {
        thumb_lib_path(where, sizeof where);
        path = where;
    }
    // RTLD_NOW makes unresolved symbols fail here, where dlerror can report them, instead of at a
    // later call. RTLD_LOCAL keeps the server's symbols from resolving those of libraries loaded
    // later.
    lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        vx_err(err, errlen, "%s", dlerror());
        return -1;
    }
    lib->get_class_object = (DllGetClassObjectFn)dlsym(lib->handle, "DllGetClassObject");
    lib->can_unload_now = (DllCanUnloadNowFn)dlsym(lib->handle, "DllCanUnloadNow");
    lib->delete_bitmap = (VxthumbDeleteBitmapFn)dlsym(lib->handle, "vxthumb_delete_bitmap");
    if (!lib->get_class_object || !lib->can_unload_now || !lib->delete_bitmap) {
        vx_err(err, errlen, "%s: the server's exports are missing", path);
        thumb_lib_close(lib);
        return -1;
    }
    return 0;
}

// Clearing the record makes a second close harmless and also nulls the function pointers, which
// must not be called once the library is unloaded.
void thumb_lib_close(ThumbLib *lib)
{
    if (lib && lib->handle)
        dlclose(lib->handle);
    if (lib)
        memset(lib, 0, sizeof *lib);
}

// Walks the COM steps in order: class factory, object, Initialize with the stream, then
// GetThumbnail on the provider interface. The first failing HRESULT is returned, and each
// interface is released on success and failure alike.
HRESULT thumb_make(const ThumbLib *lib, IStream *stream, uint32_t cx, HBITMAP *bitmap_out)
{
    *bitmap_out = nullptr;
    IClassFactory *factory = nullptr;
    HRESULT hr = lib->get_class_object(&CLSID_VxThumb, &IID_IClassFactory, (void **)&factory);
    if (!com_succeeded(hr))
        return hr;
    IInitializeWithStream *init = nullptr;
    hr = factory->CreateInstance(nullptr, &IID_IInitializeWithStream, (void **)&init);
    factory->Release();
    if (!com_succeeded(hr))
        return hr;
    IThumbnailProvider *provider = nullptr;
    hr = init->Initialize(stream, 0);
    if (com_succeeded(hr))
        hr = init->QueryInterface(&IID_IThumbnailProvider, (void **)&provider);
    // On success the reference QueryInterface added for provider keeps the object alive past this
    // release.
    init->Release();
    if (!com_succeeded(hr))
        return hr;
    WTS_ALPHATYPE alpha;
    hr = provider->GetThumbnail(cx, bitmap_out, &alpha);
    provider->Release();
    return hr;
}

namespace {

// libpng reports errors by a long jump back into the writer.
void png_failed(png_structp png, png_const_charp message)
{
    // This is the message buffer write_rows passed to png_create_write_struct; the 256 below must
    // match its size in thumb_write_png. Only the first error is kept.
    char *err = (char *)png_get_error_ptr(png);
    if (err && !err[0])
        vx_err(err, 256, "%s", message);
    // libpng requires that an error handler does not return; the jump lands at the setjmp in
    // write_rows.
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

// The writing itself, apart from the jump target so that nothing with a
// destructor lives across the jump.
int write_rows(FILE *f, HBITMAP b, char *message)
{
    // A top-down bitmap stores its height negated, so biHeight -180 means 180 rows.
    // thumb_write_png has already checked both signs.
    const int width = b->header.biWidth, height = -b->header.biHeight;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    uint8_t *row = (uint8_t *)malloc((size_t)width * 4);
    if (!png || !info || !row) {
        // Also correct when only some of the three allocations worked: libpng's destroy call and
        // free both accept null pointers.
        png_destroy_write_struct(&png, &info);
        free(row);
        vx_err(message, 256, "out of memory");
        return -1;
    }
    // Returns 0 at first and 1 when png_failed jumps back. png, info and row are set before this
    // point and not reassigned after it, so their values are still defined for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        free(row);
        return -1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++) {
        const uint8_t *src = b->bits + (size_t)y * width * 4;  // B, G, R, A
        for (int x = 0; x < width; x++) {
            // PNG wants R, G, B, A, so the first and third bytes trade places: 10 20 30 255 in the
            // bitmap becomes 30 20 10 255.
            row[x * 4] = src[x * 4 + 2];
            row[x * 4 + 1] = src[x * 4 + 1];
            row[x * 4 + 2] = src[x * 4];
            row[x * 4 + 3] = src[x * 4 + 3];
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    free(row);
    return 0;
}

}  // namespace

int thumb_write_png(const char *path, HBITMAP b, char *err, int errlen)
{
    if (!b || !b->bits || b->header.biWidth <= 0 || b->header.biHeight >= 0 || b->header.biBitCount != 32) {
        vx_err(err, errlen, "not a 32-bit top-down bitmap");
        return -1;
    }
    FILE *f = fopen(path, "wb");
    if (!f) {
        vx_err(err, errlen, "%s: %s", path, strerror(errno));
        return -1;
    }
    char message[256] = "";
    int rc = write_rows(f, b, message);
    // The file is closed whatever rc is. Buffered data may reach the disk only now, so a full disk
    // can first show here; an earlier error keeps its own message.
    if (fclose(f) != 0 && rc == 0) {
        vx_err(message, sizeof message, "%s", strerror(errno));
        rc = -1;
    }
    if (rc != 0) {
        // A failed write leaves no partial PNG behind under the requested name.
        unlink(path);
        vx_err(err, errlen, "%s: %s", path, message[0] ? message : "cannot write");
    }
    return rc;
}
