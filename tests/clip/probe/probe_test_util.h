// Clip-probe test helpers: a probe run on a file with its JSON checked and
// its members looked up, and the small fixtures of both containers.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/clip/probe/probe.h"
#include "platform/vx_file.h"
#include "tests/clip/json_check.h"
#include "tests/support/test_util.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace probetest
{

// One probe of a file: the result, the return code, the keys in order.
struct ProbeRun {
    // Zeroed because on_fd and the destructor hand it to probe_result_free even when no probe has
    // run yet.
    ProbeResult r{};
    // Stays at -99 until a probe has run, so a test can tell "never ran" from a code probe_clip
    // returned.
    int rc = -99;
    bool valid = false;
    std::vector<std::string> keys;

    ProbeRun() = default;
    // The destructor frees r; a copy would pass the same result to probe_result_free a second
    // time.
    ProbeRun(const ProbeRun &) = delete;
    ~ProbeRun() { probe_result_free(&r); }

    void on_fd(int fd, int w, int h, unsigned flags)
    {
        // Frees the result of an earlier run, so one ProbeRun can serve several probes in a row.
        probe_result_free(&r);
        rc = probe_clip(fd, w, h, flags, &r);
        keys.clear();
        // Read without a look at rc: r.json has to be a terminated string after a failed probe as
        // well.
        const std::string text = r.json;
        valid = jsontest::Checker(text).parse(&keys);
    }
    void on_path(const std::string &path, int w, int h, unsigned flags)
    {
        const int fd = vxtest::open_read(path);
        // A failed ASSERT returns from on_path only. The caller goes on, with rc, valid and keys
        // as they were before the call.
        ASSERT_GE(fd, 0) << path;
        on_fd(fd, w, h, flags);
        close(fd);
    }
    std::string json() const { return r.json; }
    // The text after "key": up to the next ',' or '}' (strings with quotes).
    std::string raw(const std::string &key) const
    {
        // The quotes and the colon are part of the search text, so "thumb" does not match
        // "thumbW". The first occurrence in the text wins, at whatever depth it stands.
        const std::string j = r.json, k = "\"" + key + "\":";
        const size_t p = j.find(k);
        if (p == std::string::npos)
            return "<absent>";
        size_t e = p + k.size();
        if (e < j.size() && j[e] == '"') {
            size_t q = e + 1;
            // A backslash skips the character after it, so an escaped quote does not end the
            // string: in "a\"b" q goes 1, 2, 4, 5 and all six characters come back.
            while (q < j.size() && j[q] != '"')
                q += j[q] == '\\' ? 2 : 1;
            return j.substr(e, q + 1 - e);
        }
        // Meant for plain values: an array such as [1,2] would be cut at its first comma and give
        // "[1".
        const size_t end = j.find_first_of(",}", e);
        return j.substr(e, end - e);
    }
    // An absent key or a quoted value also gives 0, as atof finds no number at its start; use
    // raw() where that matters.
    double num(const std::string &key) const { return atof(raw(key).c_str()); }
    std::string str(const std::string &key) const
    {
        // Only the outer quotes come off; escapes inside stay as written. An absent key ends up as
        // "<not a text>" too, since its marker has no leading quote.
        const std::string v = raw(key);
        return v.size() >= 2 && v[0] == '"' ? v.substr(1, v.size() - 2) : "<not a text>";
    }
    // The JSON without the two times.
    std::string json_untimed() const
    {
        std::string j = r.json;
        for (const char *k : {"\"openMs\":", "\"thumbMs\":"}) {
            const size_t p = j.find(k);
            // The comma after the value stays, so {"a":1,"openMs":5,"thumbMs":7} becomes
            // {"a":1,,}. That is good for comparing two runs but no longer parses as JSON.
            if (p != std::string::npos)
                j.erase(p, j.find_first_of(",}", p) - p);
        }
        return j;
    }
};

// Files held in memory behind made-up descriptors, served through the
// process-wide file table while an instance lives.
class MemFiles
{
  public:
    // Keeps the table that was in force, for the destructor to put back. The files are shared by
    // all instances, so the end of a nested one would also empty the outer one.
    MemFiles() : prev_(vx_file_set_ops(&table())) {}
    ~MemFiles()
    {
        // The old table goes back before the files are cleared, so later lookups no longer come
        // here; the lock waits for a read still under way.
        vx_file_set_ops(prev_);
        std::lock_guard<std::mutex> g(lock());
        files().clear();
    }
    MemFiles(const MemFiles &) = delete;
    void put(int fd, std::vector<uint8_t> bytes)
    {
        std::lock_guard<std::mutex> g(lock());
        // Bytes already held under the same descriptor are replaced.
        files()[fd] = std::move(bytes);
    }

  private:
    const VxFileOps *prev_;
    static std::mutex &lock()
    {
        static std::mutex m;
        return m;
    }
    // Static because the callbacks get only a descriptor and no pointer to an instance. Touch it
    // only with lock() held.
    static std::map<int, std::vector<uint8_t>> &files()
    {
        static std::map<int, std::vector<uint8_t>> f;
        return f;
    }
    static int64_t read_at(int fd, void *buf, size_t n, uint64_t offset)
    {
        // Held until the copy is done, so that a put from another thread cannot replace the bytes
        // during memcpy.
        std::lock_guard<std::mutex> g(lock());
        auto it = files().find(fd);
        if (it == files().end())
            return -1;
        const std::vector<uint8_t> &f = it->second;
        // Must come before the subtraction below, which would wrap for an offset past the end.
        // Reading there gives 0 bytes, an unknown descriptor -1.
        if (offset >= f.size())
            return 0;
        // A short read at the end: 8 bytes asked at offset 6 of a 10-byte file give 4.
        const size_t k = (size_t)std::min<uint64_t>(n, f.size() - offset);
        memcpy(buf, f.data() + offset, k);
        return (int64_t)k;
    }
    static int64_t size(int fd)
    {
        std::lock_guard<std::mutex> g(lock());
        auto it = files().find(fd);
        return it == files().end() ? -1 : (int64_t)it->second.size();
    }
    // The same for every descriptor, so replacing a file's bytes does not show in its time.
    static int64_t mtime(int) { return 0; }
    static const VxFileOps &table()
    {
        // Static, as the process-wide file table keeps using its address after the constructor
        // returns.
        static const VxFileOps t = {read_at, size, mtime};
        return t;
    }
};

// Writes an archive from spec to dir/name; the path.
inline std::string zip_clip(const vxtest::TempDir &dir, const std::string &name, const RzSpec &spec)
{
    const std::string path = dir.file(name);
    std::string err;
    RzResult out;
    // EXPECT, since ASSERT cannot be used in a function that returns a value: the path comes back
    // even when writing failed.
    EXPECT_EQ(rz_write(path, spec, &out, &err), 0) << err;
    return path;
}

// An archive of `frames` frames of w x h 12-bit samples.
inline RzSpec zip_spec(int frames, uint32_t w = 64, uint32_t h = 48)
{
    RzSpec s;
    s.count = frames;
    s.dng.width = w;
    s.dng.height = h;
    return s;
}

// A .lirvo clip of coded 256x128 frames written to dir/name.
inline std::string lirvo_clip(const vxtest::TempDir &dir, const std::string &name, LwClipSpec s,
                              LwManifest *m = nullptr)
{
    const std::string path = dir.file(name);
    LwManifest local;
    char err[256] = "";
    // A caller that passes no manifest still gives the writer one to fill, which is then dropped.
    EXPECT_EQ(lw_write_clip(path.c_str(), s, m ? m : &local, err, sizeof err), 0) << err;
    return path;
}

inline LwClipSpec lirvo_spec(uint32_t frames)
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("frames", &s), 0);
    s.frames = frames;
    return s;
}

// The keys of each container's object in their order (audioOffsetUs and
// audioStretch only when given).
inline std::vector<std::string> zip_keys(bool offset, bool stretch)
{
    // The order counts when this is compared with ProbeRun::keys. Without the two optional keys
    // the list has 47 entries.
    std::vector<std::string> k = {"ok",
                                  "fileBytes",
                                  "entries",
                                  "recovered",
                                  "zip64",
                                  "hasComment",
                                  "width",
                                  "height",
                                  "fps",
                                  "fpsSrc",
                                  "captureFps",
                                  "speedChanged",
                                  "durationMs",
                                  "commentDurationMs",
                                  "frames",
                                  "missing",
                                  "emptyFrames",
                                  "firstFixed",
                                  "bits",
                                  "rawType",
                                  "quant",
                                  "compression",
                                  "zip",
                                  "framesCompressed",
                                  "bitrateBps",
                                  "bitrateSrc",
                                  "audio",
                                  "audioRate",
                                  "audioChannels",
                                  "audioBits",
                                  "audioFloat",
                                  "audioSec"};
    // The optional keys sit between audioSec and audioStartSrc, the offset ahead of the stretch.
    if (offset)
        k.push_back("audioOffsetUs");
    if (stretch)
        k.push_back("audioStretch");
    for (const char *x : {"audioStartSrc", "audioStartUs", "index", "orientation", "make", "model",
                          "thumb", "thumbW", "thumbH", "thumbFrame", "thumbRotation", "thumbWarp",
                          "thumbErr", "openMs", "thumbMs"})
        k.push_back(x);
    return k;
}

// Differs from zip_keys by "container" after "ok", a group of coding and loss keys before "audio",
// "audioPcm" after it and two more thumb keys at the end. It has no audioOffsetUs, hence the
// single parameter.
inline std::vector<std::string> lirvo_keys(bool stretch)
{
    std::vector<std::string> k = {
        "ok",         "container",  "fileBytes",     "entries",    "recovered",
        "zip64",      "hasComment", "width",         "height",     "fps",
        "fpsSrc",     "captureFps", "speedChanged",  "durationMs", "commentDurationMs",
        "frames",     "missing",    "emptyFrames",   "firstFixed", "bits",
        "rawType",    "quant",      "compression",   "zip",        "framesCompressed",
        "bitrateBps", "bitrateSrc", "level",         "k",          "log",
        "sliceErr",   "lostFrames", "framesTotal",   "cache",      "audio",
        "audioPcm",   "audioRate",  "audioChannels", "audioBits",  "audioFloat",
        "audioSec"};
    if (stretch)
        k.push_back("audioStretch");
    for (const char *x : {"audioStartSrc", "audioStartUs", "index", "orientation", "make", "model",
                          "thumb", "thumbW", "thumbH", "thumbFrame", "thumbRotation", "thumbWarp",
                          "thumbErr", "openMs", "thumbMs", "thumbSrc", "thumbTs"})
        k.push_back(x);
    return k;
}

} // namespace probetest
