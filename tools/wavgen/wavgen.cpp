// wavgen [options] OUT.wav: writes a WAV test file with the WAV test writer.
// Run without arguments for the options.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/wavgen/wav_gen.h"

// Turns command line options into a WavgSpec, lets wavg_build make the whole file in memory and
// writes the bytes to the one file named. The loop in main handles one argument per turn, and
// options with a value step over it themselves. Parsing ends before the output is opened, so a
// usage error (exit 2) leaves an existing file untouched, while a failed write exits with 1.
static const char USAGE[] =
    "usage: wavgen [options] OUT.wav\n"
    "  --rf64, --no-ds64, --ds64-bytes N\n"
    "  --fmt-bytes N          16, 18, 40 (extensible) or shorter\n"
    "  --format pcm|float|N   format tag (extensible: the sub-format)\n"
    "  --channels N, --rate N, --bits N, --block-align N, --frames N\n"
    "  --bext, --bext-first, --time-reference N, --bext-bytes N\n"
    "  --fact\n"
    "  --chunk ID:BYTES[:before-fmt|before-data|after-data][:DECLARED]\n"
    "  --pad N                a PAD chunk of N bytes before data\n"
    "  --data-size N          stored data size\n"
    "  --cut N                cut the file to N bytes\n";

// Succeeds when the whole string is one decimal number: "12x" stops before the end, and an empty
// string or a value outside long long sets an error code.
static bool num(const char *s, long long *out)
{
    const char *end = s + strlen(s);
    auto r = std::from_chars(s, end, *out, 10);
    return r.ec == std::errc() && r.ptr == end;
}

int main(int argc, char **argv)
{
    WavgSpec s;
    std::string out;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Null on the last argument. An option such as --format then fails its "&& v" test and
        // falls through to the usage branch below.
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        long long n = 0;
        // Reads the next argument into n and steps i past it, so that the loop does not take the
        // value for a file name. On failure i stays put and main returns 2.
        auto need_num = [&]() {
            if (!v || !num(v, &n)) {
                fprintf(stderr, "wavgen: %s needs a number\n", a.c_str());
                return false;
            }
            i++;
            return true;
        };
        if (a == "--rf64") {
            s.rf64 = true;
        } else if (a == "--no-ds64") {
            s.ds64 = false;
        } else if (a == "--bext") {
            s.bext = true;
        } else if (a == "--bext-first") {
            s.bext = s.bext_first = true;
        } else if (a == "--fact") {
            s.fact = true;
        } else if (a == "--format" && v) {
            i++;
            if (!strcmp(v, "pcm"))
                s.format = 1;
            else if (!strcmp(v, "float"))
                s.format = 3;
            else if (num(v, &n))
                s.format = (int)n;
            else
                return fputs(USAGE, stderr), 2;
        } else if (a == "--chunk" && v) {
            i++;
            std::string t = v;
            WavgChunk c;
            c.id = t.substr(0, 4);
            // "LIST:10:after-data:99" gives the id LIST and the rest "10:after-data:99", which
            // means 10 payload bytes placed after data with 99 as the declared size. With nothing
            // after the id the rest is empty and num refuses it.
            std::string rest = t.size() > 5 ? t.substr(5) : "";
            std::string where = "before-data";
            size_t colon = rest.find(':');
            // Without a second colon substr gets npos and takes the whole rest. Negative counts
            // are refused here because the cast to size_t below would make them huge.
            if (!num(rest.substr(0, colon).c_str(), &n) || c.id.size() != 4 || n < 0)
                return fputs(USAGE, stderr), 2;
            c.data.assign((size_t)n, 0x20);
            if (colon != std::string::npos) {
                std::string more = rest.substr(colon + 1);
                size_t c2 = more.find(':');
                where = more.substr(0, c2);
                long long declared;
                if (c2 != std::string::npos) {
                    if (!num(more.substr(c2 + 1).c_str(), &declared))
                        return fputs(USAGE, stderr), 2;
                    c.declared_size = declared;
                }
            }
            // Chunks for the same place keep their command line order.
            if (where == "before-fmt")
                s.before_fmt.push_back(c);
            else if (where == "after-data")
                s.after_data.push_back(c);
            else
                s.before_data.push_back(c);
        } else if (a == "--ds64-bytes" || a == "--fmt-bytes" || a == "--channels" || a == "--rate" ||
                   a == "--bits" || a == "--block-align" || a == "--frames" || a == "--time-reference" ||
                   a == "--bext-bytes" || a == "--pad" || a == "--data-size" || a == "--cut") {
            if (!need_num())
                return 2;
            if (a == "--ds64-bytes") s.ds64_bytes = (int)n;
            else if (a == "--fmt-bytes") s.fmt_bytes = (int)n;
            else if (a == "--channels") s.channels = (int)n;
            else if (a == "--rate") s.rate = (int)n;
            else if (a == "--bits") s.bits = (int)n;
            else if (a == "--block-align") s.block_align = (int)n;
            else if (a == "--frames") s.frames = (uint64_t)n;
            else if (a == "--time-reference") s.time_reference = (uint64_t)n;
            else if (a == "--bext-bytes") s.bext_bytes = (int)n;
            else if (a == "--pad") s.pad_before_data = (uint64_t)n;
            else if (a == "--data-size") s.data_size = n;
            else s.cut_at = (uint64_t)n;
        } else if (a[0] == '-' || !out.empty()) {
            // Reached by an unknown option, an option lacking its value, or a second file name.
            fputs(USAGE, stderr);
            return 2;
        } else {
            out = a;
        }
    }
    if (out.empty()) {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::vector<uint8_t> f = wavg_build(s);
    FILE *fp = fopen(out.c_str(), "wb");
    // The result of fclose counts too, since buffered bytes may reach the disk only then and a
    // full disk would otherwise go unnoticed.
    if (!fp || (!f.empty() && fwrite(f.data(), 1, f.size(), fp) != f.size()) || fclose(fp) != 0) {
        fprintf(stderr, "wavgen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
