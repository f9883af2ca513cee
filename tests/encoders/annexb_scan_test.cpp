// Annex-B scanning, parameter-set capture and length-prefixed samples, with
// an independent splitter (annexb_split.py) and ffmpeg as controls.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "platform/vx_cpu.h"
#include "tests/encoders/bitstring.h"
#include "tests/support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Units = std::vector<std::pair<uint64_t, uint64_t>>;  // (offset, length)

Units scan(const Bytes &b)
{
    vxtest::ExactCopy copy(b);
    Units u;
    uint64_t pos = 0;
    NalUnit nal;
    while (annexb_next_nal(copy.data(), copy.size(), &pos, &nal)) {
        u.push_back({(uint64_t)(nal.data - copy.data()), nal.length});
        if (u.size() > b.size() + 1)
            break;  // a scan that does not advance
    }
    return u;
}

struct ScanRow {
    const char *name;
    Bytes bytes;
    Units units;
};

const ScanRow kScanRows[] = {
    {"three_byte_start_codes", {0, 0, 1, 0x65, 0xAA, 0, 0, 1, 0x41, 0xBB}, {{3, 2}, {8, 2}}},
    {"four_byte_start_codes", {0, 0, 0, 1, 0x67, 0x11, 0, 0, 0, 1, 0x68, 0x22}, {{4, 2}, {10, 2}}},
    {"mixed_start_codes", {0, 0, 0, 1, 0x67, 0x11, 0, 0, 1, 0x68, 0x22, 0, 0, 0, 1, 0x65}, {{4, 2}, {9, 2}, {15, 1}}},
    {"trailing_zeros_after_unit", {0, 0, 1, 0x65, 0xAA, 0, 0, 0, 0, 0, 1, 0x41}, {{3, 2}, {11, 1}}},
    {"trailing_zeros_at_end", {0, 0, 1, 0x65, 0xAA, 0, 0, 0}, {{3, 2}}},
    {"zeros_only_after_start_code", {0, 0, 1, 0, 0, 0, 0, 0}, {{3, 0}}},
    {"zeros_only", {0, 0, 0, 0, 0, 0, 0, 0}, {}},
    {"start_code_in_last_three_bytes", {0, 0, 1, 0x65, 0, 0, 1}, {{3, 1}, {7, 0}}},
    {"no_start_code", {0x65, 0x88, 0x84, 0, 0, 2, 0x10}, {}},
    {"leading_garbage", {0x12, 0x34, 0, 0, 1, 0x65, 0x99}, {{5, 2}}},
    {"leading_zero_run", {0, 0, 0, 0, 0, 1, 0x65}, {{6, 1}}},
    {"header_byte_only", {0, 0, 1, 0x65}, {{3, 1}}},
    {"back_to_back_start_codes", {0, 0, 1, 0, 0, 1, 0x65}, {{3, 0}, {6, 1}}},
    {"emulation_prevented_bytes_stay", {0, 0, 1, 0x65, 0, 0, 3, 1, 0x80}, {{3, 6}}},
    {"00_00_02_is_no_start_code", {0, 0, 1, 0x65, 0, 0, 2, 0x80}, {{3, 5}}},
    {"lone_01_bytes", {1, 1, 0, 1, 0, 0, 1, 1, 1}, {{7, 2}}},
    {"two_bytes", {0, 0}, {}},
    {"empty", {}, {}},
};

TEST(annexb_scan, Rows)
{
    for (const ScanRow &row : kScanRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scan(row.bytes), row.units);
    }
}

TEST(annexb_scan, BadArguments)
{
    uint64_t pos = 0;
    NalUnit nal;
    EXPECT_EQ(annexb_next_nal(nullptr, 0, &pos, &nal), 0);
    EXPECT_EQ(annexb_next_nal(nullptr, 16, &pos, &nal), 0);
    const uint8_t b[] = {0, 0, 1, 0x65};
    pos = 100;  // a position past the end finds nothing
    EXPECT_EQ(annexb_next_nal(b, sizeof b, &pos, &nal), 0);
    EXPECT_EQ(annexb_nal_type(0, nullptr), -1);
    NalUnit empty{b, 0};
    EXPECT_EQ(annexb_nal_type(1, &empty), -1);
}

struct TypeRow {
    int hevc;
    uint8_t first;
    int type;
};

TEST(annexb_scan, NalTypes)
{
    const TypeRow rows[] = {
        {1, 0x40, 32}, {1, 0x42, 33}, {1, 0x44, 34}, {1, 0x46, 35}, {1, 0x4E, 39}, {1, 0x26, 19}, {1, 0x02, 1},
        {1, 0xFF, 63}, {0, 0x67, 7}, {0, 0x68, 8}, {0, 0x09, 9}, {0, 0x06, 6}, {0, 0x65, 5}, {0, 0x41, 1},
        {0, 0xFF, 31},
    };
    for (const TypeRow &row : rows) {
        NalUnit nal{&row.first, 1};
        EXPECT_EQ(annexb_nal_type(row.hevc, &nal), row.type) << (int)row.first;
    }
}

// 64 MiB of zeros behind one start code: one empty unit, in one pass (a
// scan that restarted per byte would not finish within the test's time).
TEST(annexb_scan, LargeZeroPacket)
{
    const size_t n = (size_t)64 << 20;
    uint8_t *buf = (uint8_t *)calloc(n, 1);
    ASSERT_NE(buf, nullptr);
    uint64_t pos = 0;
    NalUnit nal;
    EXPECT_EQ(annexb_next_nal(buf, n, &pos, &nal), 0);  // zeros only: nothing
    buf[2] = 1;
    pos = 0;
    ASSERT_EQ(annexb_next_nal(buf, n, &pos, &nal), 1);
    EXPECT_EQ(nal.data, buf + 3);
    EXPECT_EQ(nal.length, 0u);
    EXPECT_EQ(annexb_next_nal(buf, n, &pos, &nal), 0);
    ParameterSets ps{};
    uint8_t *out = nullptr;
    uint64_t cap = 0, len = 7;
    EXPECT_EQ(annexb_to_length_prefixed(0, buf, n, &ps, &out, &cap, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(cap, n + n / 8 + 4096);  // grown once, up front
    free(out);
    free(buf);
}

// --- parameter sets and samples ---

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes SC4 = {0, 0, 0, 1};
const Bytes SC3 = {0, 0, 1};
// HEVC units: header bytes then a short made-up payload ending in a stop bit.
const Bytes H_VPS = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x80};
const Bytes H_SPS = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90};
const Bytes H_PPS = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
const Bytes H_AUD = {0x46, 0x01, 0x50};
const Bytes H_SLICE1 = {0x26, 0x01, 0xAF, 0x05, 0x40, 0x00, 0x00, 0x03, 0x01, 0x77};
const Bytes H_SLICE2 = {0x02, 0x01, 0xD0, 0x09, 0x7E};
// H.264 units.
const Bytes A_SPS = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50};
const Bytes A_PPS = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
const Bytes A_AUD = {0x09, 0xF0};
const Bytes A_SEI = {0x06, 0x05, 0x02, 0xAB, 0xCD, 0x80};
const Bytes A_IDR = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};

Bytes sample_of(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const Bytes &u : units) {
        uint32_t n = (uint32_t)u.size();
        out.push_back((uint8_t)(n >> 24));
        out.push_back((uint8_t)(n >> 16));
        out.push_back((uint8_t)(n >> 8));
        out.push_back((uint8_t)n);
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

struct SampleRow {
    const char *name;
    int hevc;
    Bytes first;   // captured from
    Bytes packet;  // turned into a sample
    int rc;
    Bytes sample;
};

TEST(annexb_sample, Rows)
{
    const Bytes hevc_first = cat({SC4, H_VPS, SC4, H_SPS, SC4, H_PPS, SC4, H_SLICE1});
    const Bytes h264_first = cat({SC4, A_SPS, SC4, A_PPS, SC4, A_IDR});
    Bytes pps_changed = A_PPS;
    pps_changed[3] ^= 0x01;
    const Bytes pps_other_id = {0x68, 0xCE, 0x3C, 0x80};
    const SampleRow rows[] = {
        {"hevc_sets_aud_two_slices", 1, hevc_first,
         cat({SC4, H_AUD, SC4, H_VPS, SC4, H_SPS, SC3, H_PPS, SC4, H_SLICE1, {0, 0}, SC3, H_SLICE2, {0}}), 0,
         sample_of({H_SLICE1, H_SLICE2})},
        {"h264_sets_aud_sei_idr", 0, h264_first, cat({SC4, A_SPS, SC4, A_PPS, SC4, A_AUD, SC4, A_SEI, SC3, A_IDR}), 0,
         sample_of({A_SEI, A_IDR})},
        {"h264_pps_one_byte_changed", 0, h264_first, cat({SC4, A_SPS, SC4, pps_changed, SC4, A_IDR}), -2, {}},
        {"h264_second_pps_other_id", 0, h264_first, cat({SC4, A_SPS, SC4, A_PPS, SC4, pps_other_id, SC4, A_IDR}), -2,
         {}},
        {"h264_sps_longer", 0, h264_first, cat({SC4, cat({A_SPS, {0x11}}), SC4, A_IDR}), -2, {}},
        {"hevc_vps_changed", 1, hevc_first, cat({SC4, cat({H_VPS, {0x40}}), SC4, H_SLICE2}), -2, {}},
        {"without_sets_only_units", 1, hevc_first, cat({SC3, H_SLICE2, SC3, H_SLICE1}), 0, sample_of({H_SLICE2, H_SLICE1})},
        {"only_aud", 0, h264_first, cat({SC4, A_AUD}), 0, {}},
        {"empty_units_skipped", 0, h264_first, cat({SC3, SC3, {0, 0}, SC4, A_IDR, SC3}), 0, sample_of({A_IDR})},
        {"header_byte_unit_kept", 0, h264_first, cat({SC3, {0x41}}), 0, sample_of({{0x41}})},
        {"empty_packet", 0, h264_first, {}, 0, {}},
    };
    for (const SampleRow &row : rows) {
        SCOPED_TRACE(row.name);
        ParameterSets ps{};
        ASSERT_EQ(annexb_capture_parameter_sets(row.hevc, row.first.data(), row.first.size(), &ps), 0);
        uint8_t *buf = nullptr;
        uint64_t cap = 0, len = 99;
        int rc = annexb_to_length_prefixed(row.hevc, row.packet.data(), row.packet.size(), &ps, &buf, &cap, &len);
        EXPECT_EQ(rc, row.rc);
        if (rc == 0)
            EXPECT_EQ(Bytes(buf, buf + len), row.sample);
        else
            EXPECT_EQ(len, 0u);
        free(buf);
        annexb_clear_parameter_sets(&ps);
    }
}

TEST(annexb_sample, BufferKeptAcrossPackets)
{
    ParameterSets ps{};
    const Bytes first = cat({SC4, A_SPS, SC4, A_PPS});
    ASSERT_EQ(annexb_capture_parameter_sets(0, first.data(), first.size(), &ps), 0);
    uint8_t *buf = nullptr;
    uint64_t cap = 0, len = 0;
    const Bytes p = cat({SC4, A_IDR});
    ASSERT_EQ(annexb_to_length_prefixed(0, p.data(), p.size(), &ps, &buf, &cap, &len), 0);
    EXPECT_EQ(cap, p.size() + p.size() / 8 + 4096);
    uint8_t *kept = buf;
    ASSERT_EQ(annexb_to_length_prefixed(0, p.data(), p.size(), &ps, &buf, &cap, &len), 0);
    EXPECT_EQ(buf, kept);  // no new allocation for a packet that fits
    EXPECT_EQ(Bytes(buf, buf + len), sample_of({A_IDR}));
    // A null packet of length 0 is an empty sample.
    ASSERT_EQ(annexb_to_length_prefixed(0, nullptr, 0, &ps, &buf, &cap, &len), 0);
    EXPECT_EQ(len, 0u);
    // Missing arguments.
    EXPECT_EQ(annexb_to_length_prefixed(0, nullptr, 4, &ps, &buf, &cap, &len), -1);
    EXPECT_EQ(annexb_to_length_prefixed(0, p.data(), p.size(), nullptr, &buf, &cap, &len), -1);
    EXPECT_EQ(annexb_to_length_prefixed(0, p.data(), p.size(), &ps, &buf, &cap, nullptr), -1);
    free(buf);
    annexb_clear_parameter_sets(&ps);
}

// Many one-byte units: the sample (5 bytes a unit) outgrows the up-front
// size (4 bytes a unit plus an eighth) and grows by half again.
TEST(annexb_sample, GrowsPastUpFrontSize)
{
    const int n = 100000;
    Bytes p;
    for (int i = 0; i < n; i++) {
        p.insert(p.end(), SC3.begin(), SC3.end());
        p.push_back((uint8_t)(0x41 + (i % 4)));  // H.264 types 1 to 4
    }
    ParameterSets ps{};
    uint8_t *buf = nullptr;
    uint64_t cap = 0, len = 0;
    ASSERT_EQ(annexb_to_length_prefixed(0, p.data(), p.size(), &ps, &buf, &cap, &len), 0);
    ASSERT_EQ(len, (uint64_t)n * 5);
    EXPECT_GE(cap, len);
    for (int i = 0; i < n; i++) {
        const uint8_t *u = buf + (size_t)i * 5;
        ASSERT_TRUE(u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == 1 && u[4] == 0x41 + (i % 4)) << i;
    }
    free(buf);
}

// A 2^32 + 3 byte packet whose first and last blocks are private pages and
// whose blocks between are all one shared zero block mapped again and again:
// the scans read 4 GiB, but the kernel backs them with one block's pages, set
// up front: no page is zeroed or faulted in one by one (a sparse mapping costs
// a page fault every 4 KiB). Null when the address space cannot be had.
struct RepeatedZeros {
    static constexpr uint64_t kBlock = (uint64_t)256 << 10;
    uint8_t *p = nullptr;
    uint64_t span = 0;
    explicit RepeatedZeros(uint64_t n)
    {
        span = (n + kBlock - 1) / kBlock * kBlock;
        void *m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return;
        p = (uint8_t *)m;
        const int fd = memfd_create("zeros", 0);
        bool ok = fd >= 0 && ftruncate(fd, (off_t)kBlock) == 0;
        for (uint64_t at = kBlock; ok && at + kBlock < span; at += kBlock)
            ok = mmap(p + at, kBlock, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED;
        if (fd >= 0)
            close(fd);
        if (!ok) {
            munmap(p, span);
            p = nullptr;
        }
    }
    ~RepeatedZeros()
    {
        if (p)
            munmap(p, span);
    }
};

// A unit of 2^32 bytes does not fit the 4-byte length: refused, not written
// with a wrapped length.
TEST(annexb_sample, UnitTooLongForLengthField)
{
#ifdef VX_SANITIZE
    GTEST_SKIP() << "a 4 GiB sample buffer is beyond the sanitizer tree's allocator";
#else
    const uint64_t unit = (uint64_t)1 << 32;
    const uint64_t n = 3 + unit;
    RepeatedZeros packet(n);
    if (!packet.p)
        GTEST_SKIP() << "cannot map a 4 GiB packet here";
    uint8_t *p = packet.p;
    p[2] = 1;
    p[3] = 0x65;
    p[n - 1] = 0x80;  // the unit runs to the last byte: 2^32 bytes
    ParameterSets ps{};
    uint8_t *buf = nullptr;
    uint64_t cap = 0, len = 5;
    EXPECT_EQ(annexb_to_length_prefixed(0, p, n, &ps, &buf, &cap, &len), -1);
    EXPECT_EQ(len, 0u);
    free(buf);
    // One byte shorter fits: the prefix reads FF FF FF FF. Checked through
    // the scan only, the copy would touch 4 GiB.
    uint64_t pos = 0;
    NalUnit nal;
    ASSERT_EQ(annexb_next_nal(p, n, &pos, &nal), 1);
    EXPECT_EQ(nal.length, unit);
#endif
}

struct CaptureRow {
    const char *name;
    int hevc;
    Bytes packet;
    int rc;
    Bytes vps, sps, pps;
};

TEST(annexb_capture, Rows)
{
    const Bytes sps2 = {0x67, 0x4D, 0x00, 0x28, 0x80};
    const Bytes hsps2 = {0x42, 0x01, 0x02, 0x80};
    const CaptureRow rows[] = {
        {"h264_complete", 0, cat({SC4, A_AUD, SC4, A_SPS, SC4, A_PPS, SC4, A_IDR}), 0, {}, A_SPS, A_PPS},
        {"h264_without_pps", 0, cat({SC4, A_SPS, SC4, A_IDR}), -1, {}, A_SPS, {}},
        {"h264_without_sps", 0, cat({SC4, A_PPS, SC4, A_IDR}), -1, {}, {}, A_PPS},
        {"h264_two_sps_first_wins", 0, cat({SC4, A_SPS, SC3, sps2, SC4, A_PPS}), 0, {}, A_SPS, A_PPS},
        {"hevc_complete", 1, cat({SC4, H_VPS, SC4, H_SPS, SC4, H_PPS, SC4, H_SLICE1}), 0, H_VPS, H_SPS, H_PPS},
        {"hevc_without_vps", 1, cat({SC4, H_SPS, SC4, H_PPS, SC4, H_SLICE1}), -1, {}, H_SPS, H_PPS},
        {"hevc_two_sps_first_wins", 1, cat({SC4, H_VPS, SC4, H_SPS, SC4, hsps2, SC4, H_PPS}), 0, H_VPS, H_SPS, H_PPS},
        // HEVC units read as H.264: types 0 and 2, 4 (none is a set).
        {"hevc_bytes_as_h264", 0, cat({SC4, H_VPS, SC4, H_SPS, SC4, H_PPS}), -1, {}, {}, {}},
        {"empty", 0, {}, -1, {}, {}, {}},
        {"trailing_zeros_not_captured", 0, cat({SC4, A_SPS, {0, 0}, SC4, A_PPS, {0}}), 0, {}, A_SPS, A_PPS},
    };
    for (const CaptureRow &row : rows) {
        SCOPED_TRACE(row.name);
        ParameterSets ps{};
        EXPECT_EQ(annexb_capture_parameter_sets(row.hevc, row.packet.data(), row.packet.size(), &ps), row.rc);
        auto block = [](const uint8_t *p, int32_t n) { return p ? Bytes(p, p + n) : Bytes(); };
        EXPECT_EQ(block(ps.vps, ps.vps_length), row.vps);
        EXPECT_EQ(block(ps.sps, ps.sps_length), row.sps);
        EXPECT_EQ(block(ps.pps, ps.pps_length), row.pps);
        annexb_clear_parameter_sets(&ps);
        EXPECT_EQ(ps.sps, nullptr);
        EXPECT_EQ(ps.sps_length, 0);
    }
    annexb_clear_parameter_sets(nullptr);
    EXPECT_EQ(annexb_capture_parameter_sets(0, nullptr, 0, nullptr), -1);
}

// A second packet fills only what the first left empty.
TEST(annexb_capture, SlotsFilledOnce)
{
    ParameterSets ps{};
    const Bytes a = cat({SC4, A_SPS});
    EXPECT_EQ(annexb_capture_parameter_sets(0, a.data(), a.size(), &ps), -1);
    const Bytes sps2 = {0x67, 0x4D, 0x00, 0x28, 0x80};
    const Bytes b = cat({SC4, sps2, SC4, A_PPS});
    EXPECT_EQ(annexb_capture_parameter_sets(0, b.data(), b.size(), &ps), 0);
    EXPECT_EQ(Bytes(ps.sps, ps.sps + ps.sps_length), A_SPS);
    EXPECT_EQ(Bytes(ps.pps, ps.pps + ps.pps_length), A_PPS);
    annexb_clear_parameter_sets(&ps);
}

// --- outside controls ---

std::string units_text(const Units &u)
{
    std::string s;
    for (const auto &p : u)
        s += std::to_string(p.first) + " " + std::to_string(p.second) + "\n";
    return s;
}

// Every scan row, split again by a Python splitter that shares no code with
// the product, must give the same unit list.
TEST(annexb_scan, IndependentSplitter)
{
    vxtest::TempDir dir;
    std::string list;
    int i = 0;
    for (const ScanRow &row : kScanRows) {
        std::string bin = dir.file("p" + std::to_string(i) + ".bin");
        std::string txt = dir.file("p" + std::to_string(i) + ".txt");
        ASSERT_TRUE(vxtest::write_file(bin, row.bytes));
        std::string units = units_text(scan(row.bytes));
        ASSERT_TRUE(vxtest::write_file(txt, units.data(), units.size()));
        list += " " + bin + " " + txt;
        i++;
    }
    std::string out;
    int rc = vxtest::run("/usr/bin/python3 " + vxtest::source("tests/encoders/annexb_split.py") + list + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
}

// Makes a short stream with ffmpeg's libx264/libx265 encoder; false when the
// encoder is not there.
bool make_stream(const std::string &path, bool hevc)
{
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 ";
    cmd += hevc ? "-c:v libx265 -x265-params log-level=error:bframes=2 -f hevc " : "-c:v libx264 -bf 2 -f h264 ";
    return vxtest::run(cmd + path + " 2>/dev/null") == 0;
}

// Rejoins units with 4-byte start codes.
Bytes rejoin(const Bytes &b, const Units &u)
{
    Bytes out;
    for (const auto &p : u) {
        if (p.second == 0)
            continue;
        out.insert(out.end(), SC4.begin(), SC4.end());
        out.insert(out.end(), b.begin() + (long)p.first, b.begin() + (long)(p.first + p.second));
    }
    return out;
}

// A real encoder's stream, its start codes mixed (3 and 4 bytes) and zeros
// put after some units, is split into the same units; rejoined with 4-byte
// start codes, ffmpeg's header reader accepts it and reads the same
// headers as from the encoder's own file.
TEST(annexb_scan, FfmpegAcceptsRejoinedStream)
{
    ASSERT_EQ(vxtest::run("ffmpeg -version >/dev/null 2>&1"), 0)
        << "ffmpeg not installed (scripts/install-deps installs it)";
    vxtest::TempDir dir;
    for (int hevc = 0; hevc < 2; hevc++) {
        SCOPED_TRACE(hevc ? "hevc" : "h264");
        std::string src = dir.file(hevc ? "src.hevc" : "src.h264");
        ASSERT_TRUE(make_stream(src, hevc)) << "ffmpeg cannot encode with " << (hevc ? "libx265" : "libx264");
        Bytes b = vxtest::read_file(src);
        ASSERT_FALSE(b.empty());
        Units u = scan(b);
        ASSERT_GE(u.size(), hevc ? 8u : 7u);
        Bytes mixed;
        for (size_t i = 0; i < u.size(); i++) {
            const Bytes &sc = (i % 2) ? SC3 : SC4;
            mixed.insert(mixed.end(), sc.begin(), sc.end());
            mixed.insert(mixed.end(), b.begin() + (long)u[i].first, b.begin() + (long)(u[i].first + u[i].second));
            if (i % 3 == 0)
                mixed.insert(mixed.end(), {0, 0, 0});
        }
        Units um = scan(mixed);
        ASSERT_EQ(um.size(), u.size());
        for (size_t i = 0; i < u.size(); i++)
            ASSERT_EQ(Bytes(mixed.begin() + (long)um[i].first, mixed.begin() + (long)(um[i].first + um[i].second)),
                      Bytes(b.begin() + (long)u[i].first, b.begin() + (long)(u[i].first + u[i].second)))
                << "unit " << i;
        std::string t = dir.file(hevc ? "t.hevc" : "t.h264");
        ASSERT_TRUE(vxtest::write_file(t, rejoin(mixed, um)));
        const char *fmt = hevc ? "hevc" : "h264";
        std::string errs;
        ASSERT_EQ(vxtest::run(std::string("ffmpeg -v error -f ") + fmt + " -i " + t +
                                  " -c copy -bsf:v trace_headers -f null - 2>&1",
                              &errs),
                  0);
        EXPECT_EQ(errs, "");
        std::string a, c;
        // At the info level the filter prints every header element.
        ASSERT_EQ(vxtest::run(std::string("ffmpeg -v info -f ") + fmt + " -i " + src +
                                  " -c copy -bsf:v trace_headers -f null - 2>&1 | grep '^\\[trace_headers' | "
                                  "sed -e 's/^\\[trace_headers @ [^]]*\\] //' | grep -v '^Packet: '",
                              &a),
                  0);
        ASSERT_EQ(vxtest::run(std::string("ffmpeg -v info -f ") + fmt + " -i " + t +
                                  " -c copy -bsf:v trace_headers -f null - 2>&1 | grep '^\\[trace_headers' | "
                                  "sed -e 's/^\\[trace_headers @ [^]]*\\] //' | grep -v '^Packet: '",
                              &c),
                  0);
        EXPECT_GT(a.size(), 1000u);
        EXPECT_EQ(a, c);  // packet sizes left out: start codes differ
    }
}

// The units as the scan rules define them, found byte by byte: the
// reference for the block-wise search.
Units scan_reference(const Bytes &b)
{
    std::vector<uint64_t> starts;
    for (uint64_t j = 2; j < b.size(); j++)
        if (b[j] == 1 && b[j - 1] == 0 && b[j - 2] == 0 && (starts.empty() || j - 2 >= starts.back()))
            starts.push_back(j + 1);
    Units units;
    for (size_t k = 0; k < starts.size(); k++) {
        uint64_t s = starts[k], e = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        if (s > b.size())
            break;
        while (e > s && b[e - 1] == 0)
            e--;
        units.push_back({s, e - s});
    }
    return units;
}

// The scan's kernels through the processor-feature mask: the scalar one
// (SSE2 blocks) and the best this processor has (AVX-512BW, 128 bytes a
// step, where there is one). The mask is restored when the object goes.
struct KernelMask {
    const char *name;
    uint32_t mask;
};
const KernelMask kKernels[] = {{"scalar", 0u}, {"best", ~0u}};

struct MaskScope {
    explicit MaskScope(uint32_t m) : prev(vx_cpu_set_mask(m)) {}
    ~MaskScope() { vx_cpu_set_mask(prev); }
    uint32_t prev;
};

// The sample the length-prefixed rules make of the reference units, for
// packets with no parameter set and no delimiter (H.264).
Bytes sample_of_reference(const Bytes &b)
{
    Bytes out;
    for (const auto &u : scan_reference(b)) {
        if (u.second == 0)
            continue;
        const uint32_t n = (uint32_t)u.second;
        out.insert(out.end(), {(uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n});
        out.insert(out.end(), b.begin() + (long)u.first, b.begin() + (long)(u.first + u.second));
    }
    return out;
}

// The same units behind 4-byte start codes: what the rewriter makes of a
// packet without SPS (and so without SEI).
Bytes rewrite_of_reference(const Bytes &b)
{
    Bytes out;
    for (const auto &u : scan_reference(b)) {
        if (u.second == 0)
            continue;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), b.begin() + (long)u.first, b.begin() + (long)(u.first + u.second));
    }
    return out;
}

// Start codes, lone zeros and 00 00 03 runs at every offset around the
// 16-, 64- and 128-byte blocks the kernels test at once, in buffers of every
// length up to 300: the same units as the byte-by-byte reference, and the
// same bytes in the sample and the rewritten packet, which copy a unit in
// the pass that looks for its end.
TEST(annexb_scan, BlockEdgesMatchByteByByte)
{
    const Bytes kPatterns[] = {{0, 0, 1}, {0, 0, 0, 1}, {0, 0, 3}, {0}, {0, 0}};
    StreamColour sdr{};
    for (const KernelMask &k : kKernels) {
        SCOPED_TRACE(k.name);
        MaskScope scope(k.mask);
        AnnexbRewriter *rw = annexb_rewriter_create(0, &sdr);
        ASSERT_NE(rw, nullptr);
        ParameterSets ps{};
        uint8_t *sample = nullptr;
        uint64_t cap = 0;
        for (size_t n = 3; n <= 300; n += 1) {
            for (size_t at = 0; at + 3 <= n; at++) {
                for (const Bytes &p : kPatterns) {
                    Bytes b(n, 0xA5);
                    b[0] = 0, b[1] = 0, b[2] = 1;  // a unit at the start, as a packet has
                    for (size_t i = 0; i < p.size() && at + i < n; i++)
                        b[at + i] = p[i];
                    if (at % 7 == 3 && at + 70 < n)  // a second start code a block further on
                        b[at + 64] = 0, b[at + 65] = 0, b[at + 66] = 1;
                    if (at % 5 == 1 && at + 134 < n)  // and one a step further on
                        b[at + 128] = 0, b[at + 129] = 0, b[at + 130] = 0, b[at + 131] = 1;
                    Units got = scan(b), want = scan_reference(b);
                    vxtest::ExactCopy copy(b);
                    uint64_t len = 0;
                    const int rc = annexb_to_length_prefixed(0, copy.data(), copy.size(), &ps, &sample, &cap, &len);
                    const uint8_t *out = nullptr;
                    uint64_t out_len = 0;
                    const int rrc = annexb_rewrite_packet(rw, copy.data(), copy.size(), &out, &out_len);
                    if (got != want || rc != 0 || Bytes(sample, sample + len) != sample_of_reference(b) ||
                        rrc != 0 || Bytes(out, out + out_len) != rewrite_of_reference(b)) {
                        ADD_FAILURE() << "length " << n << ", pattern at " << at << " of " << p.size() << " bytes";
                        annexb_rewriter_free(rw);
                        free(sample);
                        return;
                    }
                }
            }
        }
        annexb_rewriter_free(rw);
        free(sample);
    }
}

// The copy that goes with the scan stops where the buffer kept from the
// packets before runs out: a unit that ends at every offset around that
// point (start codes of both lengths behind it, or the packet's end) comes
// out whole, through the buffer's growth.
TEST(annexb_scan, CopyStopsAtTheKeptBuffersEnd)
{
    StreamColour sdr{};
    for (const KernelMask &k : kKernels) {
        SCOPED_TRACE(k.name);
        MaskScope scope(k.mask);
        for (int d = -140; d <= 140; d++) {
            for (int tail = 0; tail < 3; tail++) {
                // The rewriter's buffer after a packet of one 1000-byte unit
                // holds (4 + 1000) x 3 / 2 + 4096 bytes; the sample's, after
                // the same packet, 1003 + 1003 / 8 + 4096.
                AnnexbRewriter *rw = annexb_rewriter_create(0, &sdr);
                ASSERT_NE(rw, nullptr);
                Bytes first(1003, 0xA5);
                first[0] = 0, first[1] = 0, first[2] = 1;
                const uint8_t *out = nullptr;
                uint64_t out_len = 0;
                ASSERT_EQ(annexb_rewrite_packet(rw, first.data(), first.size(), &out, &out_len), 0);
                ParameterSets ps{};
                uint8_t *sample = nullptr;
                uint64_t cap = 0, len = 0;
                ASSERT_EQ(annexb_to_length_prefixed(0, first.data(), first.size(), &ps, &sample, &cap, &len), 0);
                // Then 40 one-byte units (5 bytes each out, 4 in), which eat
                // into the sample's room, and a long unit.
                const uint64_t rw_room = (4 + 1000) * 3 / 2 + 4096 - 4;
                Bytes b;
                for (int u = 0; u < 40; u++)
                    b.insert(b.end(), {0, 0, 1, 0x41});
                const size_t unit_at = b.size() + 3;
                b.resize(unit_at + (size_t)((int64_t)rw_room + d), 0xA5);
                b[unit_at - 3] = 0, b[unit_at - 2] = 0, b[unit_at - 1] = 1;
                if (tail == 1)
                    b.insert(b.end(), {0, 0, 1, 0x41});
                if (tail == 2)
                    b.insert(b.end(), {0, 0, 0, 1, 0x65, 0, 0});
                vxtest::ExactCopy copy(b);
                EXPECT_EQ(annexb_rewrite_packet(rw, copy.data(), copy.size(), &out, &out_len), 0);
                EXPECT_EQ(Bytes(out, out + out_len), rewrite_of_reference(b)) << d << " " << tail;
                EXPECT_EQ(annexb_to_length_prefixed(0, copy.data(), copy.size(), &ps, &sample, &cap, &len), 0);
                EXPECT_EQ(Bytes(sample, sample + len), sample_of_reference(b)) << d << " " << tail;
                free(sample);
                annexb_rewriter_free(rw);
            }
        }
    }
}

}  // namespace
