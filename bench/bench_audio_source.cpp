// The sound output's resampling read at tempo 2: 10 minutes of 48 kHz stereo
// 16-bit sound of a .lirvo clip pulled through the source device in the
// sink's 16 KiB requests (engine reads, conversion to floats, resampling),
// against resamp_push and resamp_pull alone on the same number of frames in
// the same run. Prints the ratio (target <= 1.3).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/preview/audio_out.h"
#include "app/preview/stand/stand.h"
#include "bench/bench_clip.h"
#include "bench/bench_util.h"
#include "core/clip/resampler.h"

namespace {

constexpr u32 RATE = 48000;
constexpr u32 FRAMES = RATE * 600;
constexpr qint64 REQUEST_BYTES = 16384;
constexpr int CHUNK = 4096;  // frames per push, as the source reads them

int fail(const char *what)
{
    fprintf(stderr, "bench_audio_source: %s\n", what);
    return 1;
}

// The whole sound through the source device.
qint64 pull_through_source(AudioOut *ao, std::vector<char> &buf)
{
    AudioOut::Source src(ao);
    qint64 total = 0;
    for (;;) {
        const qint64 n = src.readData(buf.data(), REQUEST_BYTES);
        if (n <= 0)
            break;
        total += n;
    }
    return total;
}

// The same number of frames through the resampler alone, from one chunk of
// floats pushed again and again.
qint64 resample_alone(const std::vector<float> &chunk, std::vector<char> &buf)
{
    Resampler *rs = resamp_create(RATE, RATE / 2, 2);
    if (!rs)
        return -1;
    float *out = (float *)(void *)buf.data();
    const int room = (int)(REQUEST_BYTES / 8);
    qint64 total = 0;
    for (u32 pushed = 0; pushed < FRAMES; pushed += CHUNK) {
        resamp_push(rs, chunk.data(), CHUNK);
        int n;
        while ((n = resamp_pull(rs, out, room, 0)) > 0)
            total += n;
    }
    int n;
    while ((n = resamp_pull(rs, out, room, 1)) > 0)
        total += n;
    resamp_free(rs);
    return total * 8;
}

}  // namespace

int main()
{
    vxbench::BenchClip clip;
    {
        LwClipSpec s;
        lw_preset("frames", &s);
        s.frames = 4;
        s.audio = true;
        s.audio_rate = RATE;
        s.audio_channels = 2;
        s.audio_format = 1;
        s.audio_pcm.resize((size_t)FRAMES * 4);
        for (size_t i = 0; i < s.audio_pcm.size(); i++)
            s.audio_pcm[i] = (u8)(i * 131 + (i >> 9));
        char err[256] = "";
        if (vxbench::bench_clip_write(&clip, "vxbench-audio-source", s, err, sizeof err) != 0)
            return fail(err);
    }
    char err[256] = "";
    Stand *stand = stand_open(clip.path.c_str(), err, sizeof err);
    if (!stand)
        return fail(err);
    AudioOut *ao = AudioOut::create(stand);
    if (!ao || stand_audio_format(stand)->frames != FRAMES)
        return fail("the clip's sound is not 10 minutes of 48 kHz stereo");
    ao->setTempo(2);
    std::vector<char> buf((size_t)REQUEST_BYTES);
    std::vector<float> chunk((size_t)CHUNK * 2);
    for (size_t i = 0; i < chunk.size(); i++)
        chunk[i] = (float)((i * 2654435761u) % 65536) / 32768.0f - 1.0f;
    qint64 viaSource = 0, alone = 0;
    pull_through_source(ao, buf);  // warms the page cache
    const double tSource = vxbench::best_of(3, [&] { viaSource = pull_through_source(ao, buf); });
    const double tAlone = vxbench::best_of(3, [&] { alone = resample_alone(chunk, buf); });
    delete ao;
    stand_close(stand);
    vxbench::bench_clip_remove(clip);
    if (viaSource <= 0 || alone <= 0)
        return fail("nothing was resampled");
    const double ratio = tSource / tAlone;
    printf("audio source: 10 min 48 kHz stereo 16-bit at tempo 2 in %lld-byte requests\n", (long long)REQUEST_BYTES);
    printf("  readData (reads, floats, resampling) %7.3f s  %lld bytes\n", tSource, (long long)viaSource);
    printf("  resamp_push/resamp_pull alone        %7.3f s  %lld bytes\n", tAlone, (long long)alone);
    printf("  ratio %.2f (target <= 1.3)%s\n", ratio, ratio <= 1.3 ? "" : "  NOT MET");
    return 0;
}
