// The one-time table build: many threads asking at once all get the same,
// complete tables (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"

TEST(cfenc_init, SixteenThreadsSeeOneBuild)
{
    const int n = 16;
    struct Seen {
        const CfencRunEntry *run = nullptr;
        const CfencCodeEntry *value = nullptr;
        const char *isa = nullptr;
        const CfencKernels *kernels = nullptr;
        int run13_bits = 0, value_min_bits = 0, combined_bits = 0;
    };
    std::vector<Seen> seen(n);
    std::atomic<int> waiting{n};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            // Start together so that the first calls overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            Seen &s = seen[i];
            if (i % 3 == 0)
                cfenc_init();
            else if (i % 3 == 1)
                s.isa = cfenc_isa_name();
            cfenc_tables(&s.run, &s.value);
            if (!s.isa)
                s.isa = cfenc_isa_name();
            s.kernels = cfenc_kernels();
            // Read table contents, not only pointers: they must be complete.
            s.run13_bits = s.run[13].bits;
            s.value_min_bits = s.value[0].bits;
            s.combined_bits = cfenc_table_record()->combined[13 * CFENC_COMBINED_ROW + 63 + 1].bits;
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(seen[i].run, seen[0].run);
        EXPECT_EQ(seen[i].value, seen[0].value);
        EXPECT_EQ(seen[i].kernels, seen[0].kernels);
        ASSERT_NE(seen[i].isa, nullptr);
        EXPECT_STREQ(seen[i].isa, seen[0].isa);
        EXPECT_EQ(seen[i].run13_bits, 8);
        EXPECT_EQ(seen[i].value_min_bits, 26); // -1023: magnitude 255 (25 bits) and the sign
        EXPECT_EQ(seen[i].combined_bits, 11);  // 13 zeros and +1
        ASSERT_NE(seen[i].kernels, nullptr);
        EXPECT_NE(seen[i].kernels->code_row, nullptr);
    }
}
