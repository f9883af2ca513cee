// ZIP reader: record reads (STORE, DEFLATE, ZSTD) of 20 MB records through
// zip_read_record against a direct pread plus decompression of the same bytes
// in the same run, and the rebuild of 1,000-record recorder-style archives
// without a directory (scan bytes and reads per record), and the open of a
// directory of a million records that all name one record (the limit: well
// under a second).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <libdeflate.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zstd.h>

#include "bench/bench_util.h"
#include "core/container/zip/zip_archive.h"
#include "platform/vx_file.h"
#include "tools/mkzip/zip_writer.h"

namespace {

// 12-bit samples in 16-bit words with a smooth picture and sensor noise: a
// RAW frame's statistics, so the compressors work as on real records.
std::vector<uint8_t> raw_frame(size_t bytes)
{
    std::vector<uint8_t> v(bytes);
    // The fixed seed gives the same samples, and so the same compression work, on every run.
    std::mt19937 rng(1140);
    const size_t width = 4000;
    // Whole 16-bit words only: with an odd size the last byte stays 0.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        size_t px = i / 2, x = px % width, y = px / width;
        // The ramp adds 0 to 2047 and the noise 0 to 23, so values run from 600 to 2670 and stay
        // within 12 bits.
        int val = 600 + (int)((x * 7 + y * 3) % 2048) + (int)(rng() % 24);
        // Low byte first, then the high byte.
        v[i] = (uint8_t)val;
        v[i + 1] = (uint8_t)(val >> 8);
    }
    return v;
}

// Writes the same frame once per method into one archive, then reads each record back, checks it
// and times it. A record that fails the check is skipped and makes the result false, but the
// others are still measured.
bool record_rates(const std::string &dir)
{
    const size_t n = 20000000;
    const std::vector<uint8_t> frame = raw_frame(n);
    const std::string path = dir + "/records.zip";
    const int methods[] = {ZIP_METHOD_STORE, ZIP_METHOD_DEFLATE, ZIP_METHOD_ZSTD};
    char err[256] = "";
    ZipWriter *w = zipw_create(path.c_str(), err, sizeof err);
    if (!w) {
        fprintf(stderr, "bench_zip: %s\n", err);
        return false;
    }
    for (int m : methods) {
        ZipwEntryOptions o;
        o.method = m;
        o.level = m == ZIP_METHOD_ZSTD ? 3 : 6;
        if (zipw_add(w, zip_method_name(m), frame.data(), frame.size(), &o) < 0) {
            fprintf(stderr, "bench_zip: %s\n", zipw_error(w));
            zipw_free(w);
            return false;
        }
    }
    zipw_finish(w, nullptr);
    zipw_free(w);

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ZipArchive a;
    if (fd < 0 || zip_read_directory(&a, fd, err, sizeof err) < 0) {
        fprintf(stderr, "bench_zip: %s\n", err);
        return false;
    }
    // packed has room for a compressed form larger than its source: 20,000,000 + 2,500,000 +
    // 65,536 bytes.
    std::vector<uint8_t> out(n), packed(n + n / 8 + 65536);
    ZipDecoder d;
    // The decoder, the ZSTD context and the libdeflate decompressor are made once and reused for
    // all records, so the cost of creating them is in neither timing.
    zip_decoder_init(&d);
    ZSTD_DCtx *zd = ZSTD_createDCtx();
    libdeflate_decompressor *dd = libdeflate_alloc_decompressor();
    bool ok = true;
    for (int i = 0; i < a.n_entries; i++) {
        const ZipEntry &e = a.entries[i];
        // Looked up once, outside the timed code, so the direct read does not pay for finding the
        // data.
        const u64 off = zip_entry_data_offset(&a, i);
        auto via_zip = [&] {
            vxbench::sink = (unsigned long long)zip_read_record(&a, i, out.data(), out.size(), &d);
        };
        auto direct = [&] {
            // A stored record goes straight into out; a detour through packed would add a copy and
            // flatter the ZIP reader.
            if (e.method == ZIP_METHOD_STORE) {
                vxbench::sink = (unsigned long long)vx_pread(fd, out.data(), e.compressed_size, off);
                return;
            }
            vx_pread(fd, packed.data(), e.compressed_size, off);
            if (e.method == ZIP_METHOD_ZSTD)
                vxbench::sink = ZSTD_decompressDCtx(zd, out.data(), e.uncompressed_size,
                                                    packed.data(), e.compressed_size);
            else
                vxbench::sink = (unsigned long long)libdeflate_deflate_decompress(
                    dd, packed.data(), e.compressed_size, out.data(), e.uncompressed_size,
                    nullptr);
        };
        // Besides checking size and content, this untimed read brings the record into the page
        // cache before either side is timed.
        if (zip_read_record(&a, i, out.data(), out.size(), &d) != (i64)n || out != frame) {
            fprintf(stderr, "bench_zip: %s record did not read back\n", e.name);
            ok = false;
            continue;
        }
        // Alternate the two so that both see the same machine state.
        double t_zip = 1e30, t_direct = 1e30;
        for (int round = 0; round < 6; round++) {
            t_zip = std::min(t_zip, vxbench::best_time(via_zip, 0.15));
            t_direct = std::min(t_direct, vxbench::best_time(direct, 0.15));
        }
        // Rates count uncompressed bytes for every method, so the printed ratio reduces to
        // t_direct / t_zip: 10 ms direct against 10.5 ms through the reader gives 0.952.
        const double mb = (double)n / 1e6;
        printf("zip: %-7s record %.0f MB -> %.1f MB stored: zip_read_record %.0f MB/s, "
               "direct %.0f MB/s, ratio %.3f (target >= 0.95)\n",
               e.name, mb, (double)e.compressed_size / 1e6, mb / t_zip, mb / t_direct,
               t_direct / t_zip);
    }
    ZSTD_freeDCtx(zd);
    libdeflate_free_decompressor(dd);
    zip_decoder_free(&d);
    zip_archive_close(&a);
    close(fd);
    unlink(path.c_str());
    return ok;
}

// 1,000 recorder-style ZSTD records (uncompressed size in the local header,
// compressed size 0, descriptor after the data) in a sparse file: the data is
// a hole, so the archive is big without taking disk space. spread_pct varies
// the compressed sizes by up to that many percent.
bool rebuild(const std::string &dir, double spread_pct)
{
    const int records = 1000;
    // 1,000 records of 6 MB make an archive of about 6 GB, past what 32-bit offsets can address.
    const u64 usize = 24000000, csize = 6000000;
    const std::string path = dir + "/recorder.zip";
    char err[256] = "";
    ZipWriter *w = zipw_create(path.c_str(), err, sizeof err);
    if (!w) {
        fprintf(stderr, "bench_zip: %s\n", err);
        return false;
    }
    std::mt19937 rng(7);
    std::vector<u64> sizes;
    for (int i = 0; i < records; i++) {
        ZipwEntryOptions o;
        o.method = ZIP_METHOD_ZSTD;
        // The entry is written as already compressed, so the uncompressed size has to be stated by
        // hand; no ZSTD data is produced.
        o.raw = true;
        o.raw_usize = usize;
        o.local_sizes = ZIPW_LOCAL_RECORDER;
        o.descriptor = ZIPW_DESC_SIG;
        // The random part runs from -1 to 1 in steps of 0.001. A spread of 1 gives factors from
        // 0.99 to 1.01, so sizes from 5.94 to 6.06 MB; a spread of 0 gives exactly 6,000,000 each
        // time.
        double f = 1.0 + spread_pct / 100.0 * ((double)(rng() % 2001) / 1000.0 - 1.0);
        u64 c = (u64)((double)csize * f);
        // Kept for the check after the open, since the local headers do not hold these sizes.
        sizes.push_back(c);
        char name[32];
        snprintf(name, sizeof name, "frame_%06d.dng", i);
        if (zipw_add_hole(w, name, c, &o) < 0) {
            fprintf(stderr, "bench_zip: %s\n", zipw_error(w));
            zipw_free(w);
            return false;
        }
    }
    ZipwArchiveOptions ao;
    // Without a directory the open has to find the records by scanning, which is what is timed
    // here.
    ao.directory = false;
    zipw_finish(w, &ao);
    // Read before zipw_free, as the writer is gone afterwards.
    const u64 file_bytes = zipw_size(w);
    zipw_free(w);

    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ZipArchive a;
    // One open, timed once; the scan counters read later belong to this same run.
    const double t0 = vxbench::now_s();
    int rc = fd < 0 ? -1 : zip_read_directory(&a, fd, err, sizeof err);
    const double t = vxbench::now_s() - t0;
    // The entry count is looked at only after a successful open, and rebuilt must be set, so an
    // open that found a directory would fail the bench.
    bool ok = rc == 0 && a.n_entries == records && a.rebuilt;
    // Each size must match to the byte and in order; a scan that merely found the right number of
    // records is not enough.
    for (int i = 0; ok && i < records; i++)
        ok = a.entries[i].compressed_size == sizes[i];
    if (!ok)
        fprintf(stderr, "bench_zip: rebuild listed %d of %d records: %s\n", rc == 0 ? a.n_entries : 0,
                records, err);
    else
        printf("zip: rebuild of %d records (%.0f MB, %s): %.2f s, scan bytes %.2f%% of the "
               "archive, %.2f scan reads per record%s\n",
               records, (double)file_bytes / 1e6,
               spread_pct > 0 ? "compressed sizes varying by up to 1%" : "equal sizes", t,
               100.0 * (double)a.scan_bytes / (double)file_bytes,
               (double)a.scan_reads / records,
               spread_pct > 0 ? "" : " (targets <= 4% and <= 2)");
    zip_archive_close(&a);
    if (fd >= 0)
        close(fd);
    unlink(path.c_str());
    return ok;
}

// The put helpers append little-endian values, as ZIP stores them; the wider ones are built from
// the narrower, low half first.
void put16(std::string &s, unsigned v)
{
    s.push_back((char)(v & 0xFF));
    s.push_back((char)(v >> 8));
}

void put32(std::string &s, unsigned long v)
{
    put16(s, (unsigned)(v & 0xFFFF));
    put16(s, (unsigned)(v >> 16));
}

void put64(std::string &s, unsigned long long v)
{
    put32(s, (unsigned long)(v & 0xFFFFFFFF));
    put32(s, (unsigned long)(v >> 32));
}

// One stored record, then a ZIP64 directory that lists it a million times
// under different names: the open lists them all and refuses all but the
// first as overlapping.
bool repeated_record(const std::string &dir)
{
    const std::string path = dir + "/repeat.zip";
    const std::string data = "one record";
    const std::string first = "frame_0000000.dng";
    std::string file;
    // The local header of the only real record: stored, with equal compressed and uncompressed
    // sizes. Its CRC field is 0, and this bench only opens the directory and does not read the
    // record's data.
    put32(file, 0x04034b50);
    put16(file, 20);
    put16(file, 0);
    put16(file, 0);
    put32(file, 0);
    put32(file, 0);
    put32(file, (unsigned long)data.size());
    put32(file, (unsigned long)data.size());
    put16(file, (unsigned)first.size());
    put16(file, 0);
    file += first + data;
    // 30 bytes of header, 17 of name and 10 of data put the directory at offset 57.
    const unsigned long long dir_off = file.size();
    const int n = 1000000;
    char name[32];
    for (int i = 0; i < n; i++) {
        const int len = snprintf(name, sizeof name, "frame_%07d.dng", i);
        // Each directory entry takes 46 bytes plus a 17-byte name, so a million of them make 63
        // MB. Only the name changes; entry 0 has the same name as the local header.
        put32(file, 0x02014b50);
        put16(file, 20);
        put16(file, 20);
        put16(file, 0);
        put16(file, 0);
        put32(file, 0);
        put32(file, 0);
        put32(file, (unsigned long)data.size());
        put32(file, (unsigned long)data.size());
        put16(file, (unsigned)len);
        put16(file, 0);
        put16(file, 0);
        put16(file, 0);
        put16(file, 0);
        put32(file, 0);
        // The local header offset, 0 in every entry, is what makes them all name the same record.
        put32(file, 0);
        file.append(name, (size_t)len);
    }
    // Both values are taken before the end records are appended, because file.size() moves on with
    // them.
    const unsigned long long dir_size = file.size() - dir_off, end64 = file.size();
    // The ZIP64 end record, needed because a million entries do not fit the 16-bit count of the
    // plain one. Its size field, 44, counts the bytes that follow that field.
    put32(file, 0x06064b50);
    put64(file, 44);
    put16(file, 45);
    put16(file, 45);
    put32(file, 0);
    put32(file, 0);
    put64(file, (unsigned long long)n);
    put64(file, (unsigned long long)n);
    put64(file, dir_size);
    put64(file, dir_off);
    // The locator, which leads a reader from the end of the file back to the ZIP64 record at
    // end64.
    put32(file, 0x07064b50);
    put32(file, 0);
    put64(file, end64);
    put32(file, 1);
    // The plain end record; its counts, size and offset are all ones, which sends the reader to
    // the ZIP64 values.
    put32(file, 0x06054b50);
    put16(file, 0);
    put16(file, 0);
    put16(file, 0xFFFF);
    put16(file, 0xFFFF);
    put32(file, 0xFFFFFFFF);
    put32(file, 0xFFFFFFFF);
    put16(file, 0);
    FILE *f = fopen(path.c_str(), "wb");
    // fclose is checked as well, since buffered bytes may only fail to reach the disk there.
    if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) {
        fprintf(stderr, "bench_zip: %s not written\n", path.c_str());
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    int entries = 0, damaged = 0;
    double cpu = 1e30;
    const double t = vxbench::best_of(3, [&] {
        struct timespec c0, c1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
        ZipArchive a;
        char err[256] = "";
        if (zip_read_directory(&a, fd, err, sizeof err) != 0) {
            fprintf(stderr, "bench_zip: %s\n", err);
            ok = false;
            return;
        }
        entries = a.n_entries;
        damaged = a.n_damaged;
        // Closing lies inside both timings, so releasing the list is part of the measured cost.
        zip_archive_close(&a);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
        // The least processor time is kept separately from the least wall time, so the two may
        // come from different runs.
        cpu = std::min(cpu, (double)(c1.tv_sec - c0.tv_sec) + (double)(c1.tv_nsec - c0.tv_nsec) * 1e-9);
    });
    if (ok)
        printf("zip: open of %d directory records naming one record (%.0f MB): %.3f s (%.3f s of "
               "processor time), %d kept, %d refused, ratio to the 1 s limit %.2f (target well under 1)\n",
               n, (double)file.size() / 1e6, t, cpu, entries, damaged, t);
    // Checked after printing, so a wrong count still shows its figures: 1 kept and 999,999 refused
    // is the only result that passes.
    ok = ok && entries == 1 && damaged == n - 1;
    if (fd >= 0)
        close(fd);
    unlink(path.c_str());
    return ok;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_zip");
    if (dir.empty()) {
        fprintf(stderr, "bench_zip: no temporary folder\n");
        return 1;
    }
    bool ok = record_rates(dir);
    // The call stands to the left of && so that each bench runs even when an earlier one failed.
    ok = rebuild(dir, 0) && ok;
    ok = rebuild(dir, 1) && ok;
    ok = repeated_record(dir) && ok;
    // Removes the folder only if it is empty, so it relies on the benches having unlinked their
    // archives.
    rmdir(dir.c_str());
    return ok ? 0 : 1;
}
