// pnmdiff A B [--rgb48 W H]: compares two binary PNM pictures (P5 grey or P6
// RGB, 8-bit or 16-bit; with --rgb48, raw rgb48le pixels of W x H) of one
// size, depth and kind and prints
// "max=N differing=M psnr=P": the largest difference of a value, how many
// values differ, and the PSNR in dB over the first file's maximum value
// ("inf" for equal pictures). Exit 0 when compared, 1 when a file cannot be
// read or the two do not match in size, kind or maximum, 2 for usage.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
    int channels = 0;  // 1 (P5) or 3 (P6)
    uint32_t width = 0, height = 0, maxval = 0;
    std::vector<uint32_t> values;
};

bool read_file(const char *path, std::vector<uint8_t> *out, std::string *why)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        *why = strerror(errno);
        return false;
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    const bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        *why = "read error";
    return ok;
}

// The next header number, skipping white space and comments; false when
// there is none or it is out of range.
bool header_number(const std::vector<uint8_t> &d, size_t *pos, uint32_t *out)
{
    size_t i = *pos;
    for (;;) {
        while (i < d.size() && (d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r'))
            i++;
        if (i < d.size() && d[i] == '#') {
            while (i < d.size() && d[i] != '\n')
                i++;
            continue;
        }
        break;
    }
    uint64_t v = 0;
    const size_t start = i;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9' && v <= 0xFFFFFFFFu)
        v = v * 10 + (d[i++] - '0');
    if (i == start || v > 0xFFFFFFFFu)
        return false;
    *pos = i;
    *out = (uint32_t)v;
    return true;
}

bool parse(const std::vector<uint8_t> &d, Picture *p, std::string *why)
{
    if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) {
        *why = "not a binary PGM or PPM (P5, P6)";
        return false;
    }
    p->channels = d[1] == '5' ? 1 : 3;
    size_t pos = 2;
    if (!header_number(d, &pos, &p->width) || !header_number(d, &pos, &p->height) ||
        !header_number(d, &pos, &p->maxval) || pos >= d.size() || p->maxval < 1 || p->maxval > 65535) {
        *why = "bad header";
        return false;
    }
    pos++;  // the one white-space character before the samples
    const uint64_t count = (uint64_t)p->width * p->height * p->channels;
    const uint64_t bytes = p->maxval > 255 ? 2 : 1;
    if (count > (d.size() - pos) / bytes) {
        *why = "shorter than its header says";
        return false;
    }
    p->values.resize((size_t)count);
    const uint8_t *s = d.data() + pos;
    for (uint64_t i = 0; i < count; i++)
        p->values[i] = bytes == 2 ? (uint32_t)(s[2 * i] << 8 | s[2 * i + 1]) : s[i];
    return true;
}

// Raw rgb48le pixels of width x height: exactly that many bytes.
bool parse_rgb48(const std::vector<uint8_t> &d, uint32_t width, uint32_t height, Picture *p, std::string *why)
{
    const uint64_t count = (uint64_t)width * height * 3;
    if (d.size() != count * 2) {
        *why = "not " + std::to_string(width) + "x" + std::to_string(height) + " rgb48 (" +
               std::to_string(d.size()) + " bytes)";
        return false;
    }
    p->channels = 3;
    p->width = width;
    p->height = height;
    p->maxval = 65535;
    p->values.resize((size_t)count);
    for (uint64_t i = 0; i < count; i++)
        p->values[i] = (uint32_t)(d[2 * i] | d[2 * i + 1] << 8);
    return true;
}

// raw_w 0: a PNM file; else raw rgb48le of raw_w x raw_h.
bool load(const char *path, Picture *p, uint32_t raw_w, uint32_t raw_h)
{
    std::vector<uint8_t> data;
    std::string why;
    if (!read_file(path, &data, &why) ||
        !(raw_w ? parse_rgb48(data, raw_w, raw_h, p, &why) : parse(data, p, &why))) {
        fprintf(stderr, "pnmdiff: %s: %s\n", path, why.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    uint32_t raw_w = 0, raw_h = 0;
    if (argc == 6 && strcmp(argv[3], "--rgb48") == 0) {
        char *end1, *end2;
        const unsigned long w = strtoul(argv[4], &end1, 10), h = strtoul(argv[5], &end2, 10);
        if (*end1 || *end2 || w < 1 || h < 1 || w > 65536 || h > 65536 || argv[4][0] == '-' || argv[5][0] == '-')
            argc = 0;
        raw_w = (uint32_t)w;
        raw_h = (uint32_t)h;
    } else if (argc != 3) {
        argc = 0;
    }
    if (argc == 0) {
        fprintf(stderr, "usage: pnmdiff A B [--rgb48 W H]   (binary PGM/PPM, 8 or 16 bits; raw rgb48le)\n");
        return 2;
    }
    Picture a, b;
    if (!load(argv[1], &a, raw_w, raw_h) || !load(argv[2], &b, raw_w, raw_h))
        return 1;
    if (a.channels != b.channels || a.width != b.width || a.height != b.height || a.maxval != b.maxval) {
        fprintf(stderr, "pnmdiff: the pictures differ in kind or size (%s %ux%u max %u, %s %ux%u max %u)\n",
                a.channels == 1 ? "P5" : "P6", a.width, a.height, a.maxval, b.channels == 1 ? "P5" : "P6",
                b.width, b.height, b.maxval);
        return 1;
    }
    uint32_t worst = 0;
    uint64_t differing = 0;
    double sq = 0;
    for (size_t i = 0; i < a.values.size(); i++) {
        const uint32_t d = a.values[i] > b.values[i] ? a.values[i] - b.values[i] : b.values[i] - a.values[i];
        if (d) {
            differing++;
            worst = d > worst ? d : worst;
            sq += (double)d * d;
        }
    }
    char psnr[32] = "inf";
    if (differing) {
        const double mse = sq / (double)a.values.size();
        snprintf(psnr, sizeof psnr, "%.2f", 10 * std::log10((double)a.maxval * a.maxval / mse));
    }
    printf("max=%u differing=%llu psnr=%s\n", worst, (unsigned long long)differing, psnr);
    return 0;
}
