// Plain driver for the fuzz targets where libFuzzer is not linked: every
// file named, and every file of every folder named (in name order), is read
// whole into a buffer of exactly its size and handed to
// LLVMFuzzerTestOneInput once. A sanitizer report or an abort in the target
// ends the run; otherwise it prints how many inputs ran and returns 0. A
// missing path, or no input at all, is a failure (a replay that reads
// nothing checks nothing).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

static bool run_one(const std::string &path)
{
    std::vector<uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    // A copy of exactly the input's size, so that a read past its end is
    // caught by the address sanitizer.
    uint8_t *copy = (uint8_t *)malloc(bytes.empty() ? 1 : bytes.size());
    if (!copy) {
        fprintf(stderr, "out of memory\n");
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), copy);
    LLVMFuzzerTestOneInput(copy, bytes.size());
    free(copy);
    return true;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    long inputs = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (!run_one(argv[i]))
                return 1;
            inputs++;
            continue;
        }
        std::vector<std::string> names;
        if (DIR *d = opendir(argv[i])) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) {
            const std::string path = std::string(argv[i]) + "/" + n;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (!run_one(path))
                return 1;
            inputs++;
        }
    }
    if (inputs == 0) {
        fprintf(stderr, "no input\n");
        return 1;
    }
    printf("%ld inputs replayed\n", inputs);
    return 0;
}
