// The loader with lookups swapped in: the order, the stop at the first
// missing function and its message, optional entries, and the module
// fallback.
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "core/develop/gpu/gl_functions.h"
#include "tests/support/gl_fixture.h"

namespace {

void driver_entry() {}
void module_entry() {}

GlProc driver_all(const char *) { return driver_entry; }
GlProc driver_without_wait_sync(const char *name)
{
    return strcmp(name, "glWaitSync") == 0 ? nullptr : driver_entry;
}
GlProc driver_without_get_string(const char *name)
{
    return strcmp(name, "glGetString") == 0 ? nullptr : driver_entry;
}
GlProc driver_without_buffer_storage(const char *name)
{
    return strcmp(name, "glBufferStorage") == 0 ? nullptr : driver_entry;
}
GlProc module_get_string_only(const char *name)
{
    return strcmp(name, "glGetString") == 0 ? module_entry : nullptr;
}
GlProc nothing(const char *) { return nullptr; }

// Keeps the process's table and puts it back, so that later tests in the
// same process draw with real entry points.
class SavedTable {
public:
    SavedTable() : saved_(vxgl) {}
    ~SavedTable() { vxgl = saved_; }

private:
    GlEntryPoints saved_;
};

int index_of(const char *name)
{
    for (int i = 0; i < VXGL_ENTRY_COUNT; i++)
        if (strcmp(gl_entry_name(i), name) == 0)
            return i;
    return -1;
}

}  // namespace

TEST(gl_loader, LookupsSwappedIn)
{
    struct Case {
        const char *name;
        GlLookup driver, module;
        int rc;
        const char *message;
        const char *stop;        // entry left null by the stop, null when none
        const char *from_module; // entry taken from the module lookup
    } cases[] = {
        {"driver has all", driver_all, nothing, 0, "", nullptr, nullptr},
        {"no glWaitSync", driver_without_wait_sync, module_get_string_only, -1,
         "missing function glWaitSync", "glWaitSync", nullptr},
        {"glGetString in the module only", driver_without_get_string, module_get_string_only, 0, "",
         nullptr, "glGetString"},
        {"glGetString nowhere", driver_without_get_string, nothing, -1,
         "missing function glGetString", "glGetString", nullptr},
        {"nothing found", nothing, nothing, -1, "missing function glCreateShader", "glCreateShader",
         nullptr},
        {"no lookups", nullptr, nullptr, -1, "missing function glCreateShader", "glCreateShader",
         nullptr},
        // A newer entry the driver lacks stays null without a failure.
        {"no glBufferStorage", driver_without_buffer_storage, nothing, 0, "", "glBufferStorage", nullptr},
    };
    SavedTable saved;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxgl = GlEntryPoints{};
        char err[256] = "";
        EXPECT_EQ(gl_load_functions_from(c.driver, c.module, err, (int)sizeof err), c.rc);
        EXPECT_STREQ(err, c.message);
        const int stop = c.stop ? index_of(c.stop) : VXGL_ENTRY_COUNT;
        for (int i = 0; i < VXGL_ENTRY_COUNT; i++) {
            const char *name = gl_entry_name(i);
            GlProc want = i >= stop ? nullptr
                          : c.from_module && strcmp(name, c.from_module) == 0 ? module_entry
                                                                             : driver_entry;
            EXPECT_EQ(gl_entry(i), want) << name;
        }
    }
    // glWaitSync is the 79th entry: the 78 before it were set.
    EXPECT_EQ(index_of("glWaitSync"), 78);
}

TEST(gl_loader, ShortMessageBuffers)
{
    SavedTable saved;
    for (int len : {0, 1}) {
        char err[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(gl_load_functions_from(nothing, nothing, err, len), -1);
        EXPECT_EQ(err[0], len == 0 ? 'x' : 0) << len;
        EXPECT_EQ(err[1], 'x') << len;
    }
    EXPECT_EQ(gl_load_functions_from(nothing, nothing, nullptr, 256), -1);
}

// The real module lookup: nothing while libOpenGL.so.0 is not loaded, its
// glGetString once some library of the process has loaded it, and that entry
// draws on the current context.
TEST(gl_loader, ModuleLookupFindsGetString)
{
    VX_REQUIRE_GL();
    // This program does not link libOpenGL.so.0.
    EXPECT_EQ(dlopen("libOpenGL.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(gl_lookup_module("glGetString"), nullptr);
    void *module = dlopen("libOpenGL.so.0", RTLD_NOW);
    ASSERT_NE(module, nullptr) << "libOpenGL.so.0 not installed (scripts/install-deps installs libopengl0)";
    GlProc get_string = (GlProc)dlsym(module, "glGetString");
    ASSERT_NE(get_string, nullptr);
    EXPECT_EQ(gl_lookup_module("glGetString"), get_string);
    {
        SavedTable saved;
        char err[256] = "";
        ASSERT_EQ(gl_load_functions_from(driver_without_get_string, gl_lookup_module, err,
                                         (int)sizeof err), 0) << err;
        EXPECT_EQ((GlProc)vxgl.GetString, get_string);
        const char *renderer = (const char *)vxgl.GetString(GL_RENDERER);
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(std::string(vxtest::gl_name()).find(renderer), 0u) << renderer;
    }
    dlclose(module);
}
