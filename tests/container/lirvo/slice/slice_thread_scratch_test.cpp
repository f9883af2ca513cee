// The slice decoder's per-thread buffers on a thread whose first decode
// finds the C library unable to allocate its own records: the decode goes
// on, and nothing ends the process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/container/lirvo/slice/slice_frames.h"
#include "tools/mklirvo/slice_encoder.h"

#if !defined(VX_SANITIZE) && !defined(VX_TSAN)
namespace {
thread_local bool t_calloc_fails;
}  // namespace

// The program's calloc, which the C library's own calls take too: it fails
// on the thread that asks for it, as it does when memory runs out.
extern "C" void *__libc_calloc(size_t n, size_t size);
extern "C" void *calloc(size_t n, size_t size)
{
    if (t_calloc_fails) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(n, size);
}
#endif

TEST(SliceThreadScratch, FirstDecodeOfAThreadWhenTheLibraryCannotAllocate)
{
#if defined(VX_SANITIZE) || defined(VX_TSAN)
    GTEST_SKIP() << "the sanitizers' allocators take calloc";
#else
    const int width = 64, height = 12, rows = 3;
    std::vector<u16> values((size_t)width * height);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = (u16)((i * 37) % 1000);
    LwFrameCoding c;
    c.coder = 1;
    c.predictor = 1;
    c.threshold = 40;
    c.seed = 7;
    vxtest::MemFrame m;
    ASSERT_TRUE(m.code(c, width, height, rows, values));
    fflush(stdout);
    fflush(stderr);
    // In a child of its own: the fault ends the process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<u16> out;
        int rc = -9;
        std::thread t([&] {
            t_calloc_fails = true;
            rc = m.decode(nullptr, &out, nullptr, nullptr, VXDEC_KEEP_CODED);
            t_calloc_fails = false;
        });
        t.join();
        _exit(rc == 0 && out == values ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the decode ended the process (wait status " << status << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the frame did not decode as coded";
#endif
}
