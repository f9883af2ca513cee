// Slice decoding of 4096x3072 12-bit scene frames (the real test crop
// tiled, or a built-in CFA picture without the test data) in each code form
// with both predictors: the reference decoder, the generic and the fast path
// on one thread, the chosen path on a pool of 7 threads, and memcpy of the
// output bytes for scale, with the processor's model.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/crc32c.h"
#include "core/base/worker_pool.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "platform/vx_thread.h"
#include "tools/mklirvo/lirvo_frames.h"

namespace {

// Encodes one set of samples in each pairing of code form and predictor, then decodes it by every
// road and reports the rates. The encoded slices are joined in memory under a hand-filled frame
// record, so no clip file or reader takes part. Whole-frame decodes are compared with the original
// samples, and a mismatch makes the program fail at the end, after all rows have been printed. The
// choice of decoding path is a global setting, so it has to be made before the timing it is meant
// for.
const int W = 4096, H = 3072, ROWS = 32;

// Owns one encoded frame: the record's tables come from malloc and are released by the destructor.
// It must not be copied, as both copies would then free the same tables.
struct Coded {
    LirvoFrame f{};
    std::vector<u8> payload;
    std::vector<u64> at;  // slice offsets in the payload
    ~Coded() { lirvo_frame_free(&f); }
};

// Encodes the values and builds the slice tables that a reader would otherwise supply. It expects
// an empty output record, since offsets count from the start of its payload; on false the tables
// have not been allocated.
bool code(const LwFrameCoding &c, const std::vector<u16> &values, Coded *out)
{
    LwFrameHead head;
    head.width = W;
    head.height = H;
    head.rows = ROWS;
    std::vector<std::vector<u8>> slices;
    char err[256];
    if (lw_encode_frame(c, head, values, &slices, err, sizeof err) != 0) {
        fprintf(stderr, "bench_slice_decode: %s\n", err);
        return false;
    }
    LirvoFrame &f = out->f;
    const size_t n = slices.size();
    f.width = W;
    f.height = H;
    f.rows = ROWS;
    f.slices = (u16)n;
    f.coder = (u8)c.coder;
    f.layout = (u8)c.layout;
    f.predictor = (u8)c.predictor;
    f.pred_threshold = (u16)c.threshold;
    f.crc_flag = 1;
    f.slice_sizes = (u32 *)malloc(n * sizeof(u32));
    f.slice_offsets = (u64 *)malloc(n * sizeof(u64));
    f.slice_crcs = (u32 *)malloc(n * sizeof(u32));
    for (size_t i = 0; i < n; i++) {
        f.slice_sizes[i] = (u32)slices[i].size();
        // The offset is the payload's length before this slice is appended: slices of 100 and 80
        // bytes start at 0 and 100 and leave a payload of 180.
        f.slice_offsets[i] = out->payload.size();
        // The checksum covers the slice's coded bytes, not its samples, and is used by the one
        // timing that does not skip the CRC.
        f.slice_crcs[i] = crc32c_update(0, slices[i].data(), slices[i].size());
        out->at.push_back(out->payload.size());
        out->payload.insert(out->payload.end(), slices[i].begin(), slices[i].end());
    }
    f.slice_table_valid = 1;
    f.decodable = 1;
    return true;
}

std::string cpu_model()
{
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    // Takes the first line that starts with the key and skips the colon and the space after it.
    // Where the file is absent or has no such line, the loop ends and the fallback text is
    // returned.
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return "unknown processor";
}

}  // namespace

int main()
{
    LwFrameCoding c;
    c.bits = 12;
    c.predictor = 1;
    c.threshold = 48;
    c.content = LW_CONTENT_CFA;
    const std::string crop = std::string(VX_BENCH_REALDATA) + "/dng/derived/ml_crop_512x256_reference_16bit.pgm";
    if (access(crop.c_str(), R_OK) == 0)
        c.cfa_pgm = crop;
    std::vector<u16> values;
    char err[256];
    if (lw_frame_samples(c, W, H, 0, &values, err, sizeof err) != 0) {
        fprintf(stderr, "bench_slice_decode: %s\n", err);
        return 1;
    }
    printf("slice decode: %dx%d, 12-bit %s, %d rows a slice; %s, %d cores\n", W, H,
           c.cfa_pgm.empty() ? "built-in CFA picture" : "tiled test crop", ROWS, cpu_model().c_str(),
           vx_cpu_count());

    WorkerPool *pool = pool_create(7);
    const int cores = vx_cpu_count();
    // The same cap of 8 cores applies whatever the machine: 4 cores ask for 2.8x, 16 for 5.6x.
    const double pool_target = 0.7 * (cores < 8 ? cores : 8);
    const double msamples = (double)W * H / 1e6;
    std::vector<u16> out((size_t)W * H), copy((size_t)W * H), scratch(W + 32);
    std::vector<u8> map(H / ROWS + 1);
    const double t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), out.data(), out.size() * 2);
        vxbench::sink = copy[12345];
    });
    printf("memcpy of the output: %.0f M samples/s (%.0f MB/s)\n", msamples / t_copy, 2 * msamples / t_copy);
    printf("M samples/s; one thread: reference, generic, fast (fast/generic); pool of 7 threads on the chosen path "
           "(pool/one thread, target >= %.2fx), with CRC\n",
           pool_target);

    const struct {
        const char *name;
        int coder, layout;
    } forms[] = {{"packed", 0, 0}, {"lanes", 0, 1}, {"rice", 1, 0}, {"split", 1, 2}};
    int rc = 0;
    // The samples are the same for all eight pairings, so differences between the printed rows
    // come from the coding alone.
    for (int predictor : {0, 1})
        for (const auto &form : forms) {
            c.coder = form.coder;
            c.layout = form.layout;
            c.predictor = predictor;
            Coded m;
            if (!code(c, values, &m))
                return 1;
            const LirvoFrame &f = m.f;
            const double t_ref = vxbench::best_time([&] {
                for (int i = 0; i < f.slices; i++) {
                    const int rows = std::min(ROWS, H - i * ROWS);
                    // Success is 1 here, while the whole-frame decoder returns 0. Each slice lands
                    // at its own first row: slice 2 starts at sample 2 * 32 * 4096 = 262144.
                    rc |= vxdec_decode_slice(m.payload.data() + m.at[i], f.slice_sizes[i], W, rows, f.coder,
                                             f.layout == 0 ? 0 : f.layout, f.predictor, f.pred_threshold,
                                             scratch.data(), out.data() + (size_t)i * ROWS * W, W) != 1;
                }
            });
            auto frame = [&](WorkerPool *p, int flags) {
                const double t = vxbench::best_time([&] {
                    rc |= vxdec_decode_frame(p, &f, m.payload.data(), m.payload.size(), out.data(), nullptr,
                                             map.data(), flags, nullptr) != 0;
                });
                // The comparison sits outside the timed lambda, so it costs no measured time and
                // checks what the last run left in the output.
                if (memcmp(out.data(), values.data(), out.size() * 2) != 0)
                    rc = 1;
                return t;
            };
            // Forces the generic path; 0 then forces the fast one. Both run without a pool and
            // without CRC, so their ratio shows the path alone.
            vxdec_set_generic(1);
            const double t_gen = frame(nullptr, VXDEC_SKIP_CRC);
            vxdec_set_generic(0);
            const double t_fast = frame(nullptr, VXDEC_SKIP_CRC);
            // The pool runs the process's own choice.
            vxdec_set_generic(-1);
            const double t_one = frame(nullptr, VXDEC_SKIP_CRC);
            // Differs from the run before it only in the pool, which makes their ratio the gain
            // from threads.
            const double t_pool = frame(pool, VXDEC_SKIP_CRC);
            const double t_pool_crc = frame(pool, 0);
            const bool target = form.coder == 1 && predictor == 1;
            // Bits per sample come from the coded size: 18,874,368 bytes for 12,582,912 samples
            // would print 12.00.
            printf("%-6s p%d %5.2f bits/sample: %6.1f %6.1f %6.1f (%.2fx%s); pool %7.1f (%.2fx), with CRC %7.1f\n",
                   form.name, predictor, 8.0 * m.payload.size() / ((double)W * H), msamples / t_ref,
                   msamples / t_gen, msamples / t_fast, t_gen / t_fast, target ? ", target >= 1.50x" : "",
                   msamples / t_pool, t_one / t_pool, msamples / t_pool_crc);
        }
    pool_destroy(pool);
    if (rc) {
        fprintf(stderr, "bench_slice_decode: a decode failed or differs from the coded values\n");
        return 1;
    }
    return 0;
}
