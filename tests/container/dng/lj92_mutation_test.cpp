// Damaged lossless JPEG streams: cuts at every length, bit flips, changed
// table counts and values, raised frame sizes. Every decode returns one of
// 0..-5, ends, and reads and writes only inside exact-size buffers (the
// sanitizer build checks that).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/container/dng/lj92.h"
#include "tools/lj92enc/lj92enc.h"

namespace {

constexpr int X = 16, Y = 12, NC = 2;

std::vector<uint8_t> base_stream(bool restarts)
{
    // A fixed 12-bit pattern that matches the precision below: i = 1 gives 2654435761 >> 7 =
    // 20737779, masked to 3827.
    std::vector<uint16_t> in((size_t)X * Y * NC);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (uint16_t)((i * 2654435761u >> 7) & 0xFFF);
    Lj92EncOptions o;
    o.precision = 12;
    o.components = NC;
    o.predictor = 6;
    o.table_per_component = true;
    o.restart_rows = restarts ? 3 : 0;
    return lj92_encode(in.data(), X, Y, o);
}

// Runs one decode on exact-size copies; records the first bad result.
void run(const std::vector<uint8_t> &s, const std::string &what, std::string *failure, int *ok)
{
    // A cut at 0 gives n = 0. One byte is then allocated so that malloc has no reason to return
    // null, while the decoder is still told 0.
    const size_t n = s.size();
    uint8_t *data = (uint8_t *)malloc(n ? n : 1);
    if (n)
        memcpy(data, s.data(), n);
    uint16_t *out = (uint16_t *)malloc((size_t)X * NC * Y * sizeof(uint16_t));
    Lj92Info info;
    // The output limits stay at 32 values by 12 rows whatever size the stream claims, which is
    // what the raised frame sizes test.
    const int rc = lj92_decode(data, n, out, X * NC, X * NC, Y, &info);
    if (rc < -5 || rc > 0) {
        // Only the first bad result is kept, so later ones can't hide which change caused it.
        if (failure->empty())
            *failure = what + ": result " + std::to_string(rc);
    }
    if (rc == 0)
        ++*ok;
    free(out);
    free(data);
}

// Returns the offset of the 0xFF byte, or 0 when the marker is absent.
size_t find_marker(const std::vector<uint8_t> &s, uint8_t m)
{
    for (size_t i = 0; i + 1 < s.size(); i++)
        if (s[i] == 0xFF && s[i + 1] == m)
            return i;
    return 0;
}

}  // namespace

TEST(lj92_mutation, DamagedStreams)
{
    for (bool restarts : {false, true}) {
        SCOPED_TRACE(restarts ? "with restarts" : "without restarts");
        const std::vector<uint8_t> base = base_stream(restarts);
        std::string failure;
        int ok = 0;
        run(base, "unchanged", &failure, &ok);
        // The undamaged stream has to decode, or the damaged ones would prove nothing.
        ASSERT_EQ(1, ok);
        for (size_t n = 0; n < base.size(); n++)
            run(std::vector<uint8_t>(base.begin(), base.begin() + n), "cut at " + std::to_string(n), &failure, &ok);
        // Fixed seeds make a failing "flips" number repeatable.
        std::mt19937 rng(restarts ? 11 : 12);
        for (int i = 0; i < 4000; i++) {
            std::vector<uint8_t> s = base;
            const int flips = 1 + (int)(rng() % 3);
            for (int k = 0; k < flips; k++) {
                // The same byte can be hit twice, and two equal bit flips cancel out, so a result
                // of 0 is allowed here.
                const size_t p = rng() % s.size();
                if (rng() % 5 == 0)
                    s[p] = (uint8_t)rng();
                else
                    s[p] ^= (uint8_t)(1u << (rng() % 8));
            }
            run(s, "flips " + std::to_string(i), &failure, &ok);
        }
        // Table counts and values: every byte of every DHT segment set to
        // small, large and extreme values.
        for (size_t at = 0; at + 1 < base.size(); at++) {
            if (!(base[at] == 0xFF && base[at + 1] == 0xC4))
                continue;
            // The length is big-endian and counts its own two bytes but not the marker. A length
            // of 31 therefore covers payload bytes at + 4 to at + 32.
            const size_t len = base[at + 2] * 256u + base[at + 3];
            for (size_t p = at + 4; p < at + 2 + len && p < base.size(); p++)
                for (int v : {0, 1, 2, 16, 17, 100, 255}) {
                    std::vector<uint8_t> s = base;
                    s[p] = (uint8_t)v;
                    run(s, "DHT byte " + std::to_string(p) + "=" + std::to_string(v), &failure, &ok);
                }
        }
        // Frame sizes raised far beyond the data.
        const size_t sof = find_marker(base, 0xC3);
        // Lines sit at offset 5 and samples per line at 7, high byte first, so 4096 is stored as
        // 0x10, 0x00. With samples equal to X, only the height is too large.
        for (int lines : {Y + 1, 4096, 65535})
            for (int samples : {X, X + 1, 4096, 65535}) {
                std::vector<uint8_t> s = base;
                s[sof + 5] = (uint8_t)(lines >> 8);
                s[sof + 6] = (uint8_t)lines;
                s[sof + 7] = (uint8_t)(samples >> 8);
                s[sof + 8] = (uint8_t)samples;
                run(s, "SOF " + std::to_string(samples) + "x" + std::to_string(lines), &failure, &ok);
            }
        // Restart intervals of every kind.
        if (restarts) {
            const size_t dri = find_marker(base, 0xDD);
            // A row is X units long, so X and 2 * X end on row boundaries, X - 1 ends inside a row
            // and 0 turns restarts off.
            for (int v : {0, 1, X - 1, X, 2 * X, 65535}) {
                std::vector<uint8_t> s = base;
                s[dri + 4] = (uint8_t)(v >> 8);
                s[dri + 5] = (uint8_t)v;
                run(s, "DRI " + std::to_string(v), &failure, &ok);
            }
        }
        EXPECT_EQ("", failure);
        // The unchanged stream counts for one, so at least ten damaged streams must also decode to
        // the end.
        EXPECT_GT(ok, 10);
    }
}
