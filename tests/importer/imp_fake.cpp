// The stand-in reader and the helpers of the pipeline tests.
#include "imp_fake.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace impfake {
namespace {

// Stands in for the readers' work and lets a test steer and watch it through one shared Fake.
// install() clears most of that state and hooks work() in; each call then records its frame, waits
// while the frame is in the gate, and either fails or fills the node's buffer. The Fake's mutex
// guards its settings and counters, while the captured log has a mutex of its own.
std::mutex g_log_m;
std::vector<std::string> g_log;

void sink(const char *line)
{
    std::lock_guard<std::mutex> lk(g_log_m);
    g_log.emplace_back(line);
}

// Xorshift generator: a zero state would stay zero, so the seed must not be 0. The caller holds
// f.m, as the state changes in several steps.
uint64_t next_rand(Fake &f)
{
    f.rng ^= f.rng << 13;
    f.rng ^= f.rng >> 7;
    f.rng ^= f.rng << 17;
    return f.rng;
}

int work(int index, ImportFrameNode *n)
{
    Fake &f = fake();
    ImportClip *c = n->session;
    {
        std::unique_lock<std::mutex> lk(f.m);
        f.index_mask |= 1u << index;
        // Counted before the gate, so a test can see that a held frame has been picked up.
        f.reads[n->frame]++;
        f.working++;
        f.cv.notify_all();
        // The wait gives up f.m, so other readers can pass and a test can open the gate.
        f.cv.wait(lk, [&] { return !f.gate.count(n->frame); });
        f.working--;
    }
    bool failed;
    int mode;
    int fixed;
    {
        // Read only after the gate: fail, mode and fixed_kind set while a frame is held still
        // apply to it.
        std::lock_guard<std::mutex> lk(f.m);
        // A frame listed in fail draws no random number. With fail_percent 30, remainders 0 to 29
        // fail.
        failed = f.fail.count(n->frame) || (f.fail_percent && (int)(next_rand(f) % 100) < f.fail_percent);
        mode = f.mode;
        fixed = f.fixed_kind;
    }
    int rc = -1;
    if (!failed) {
        n->readMs = 1.0;
        n->developMs = 2.0;
        if (mode == RGB48) {
            if (imp_node_buffer(c, n, IMP_PIXEL_RGB48) == 0) {
                const int64_t px = imp_rgb48_bytes(c, (int)n->level) / 6;
                for (int64_t i = 0; i < px; i++) {
                    n->rgb48[3 * i] = pattern_r(n->frame);
                    n->rgb48[3 * i + 1] = pattern_g((int)n->level);
                    n->rgb48[3 * i + 2] = 7;
                }
                rc = 0;
            }
        } else {
            const int kind = mode == OUTPUT_FIXED ? fixed : c->requested_kind.load();
            const int64_t bytes = imp_output_bytes(c, (int)n->level, kind);
            if (bytes > 0 && imp_node_buffer(c, n, kind) == 0) {
                // Only the low byte fits: frame 300 fills the buffer with 44.
                memset(n->output, (int)(n->frame & 0xff), (size_t)bytes);
                n->outputValid = 1;
                rc = 0;
            }
        }
    }
    std::lock_guard<std::mutex> lk(f.m);
    f.done[n->frame]++;
    f.cv.notify_all();
    return rc;
}

}  // namespace

Fake &fake()
{
    // Never deleted, so no destructor runs at exit under a reader still waiting.
    static Fake *f = new Fake();
    return *f;
}

void install()
{
    Fake &f = fake();
    {
        std::lock_guard<std::mutex> lk(f.m);
        // With the notify below, this also frees readers held since an earlier test; rng and
        // working keep their values.
        f.gate.clear();
        f.fail.clear();
        f.fail_percent = 0;
        f.mode = RGB48;
        f.fixed_kind = 2;
        f.reads.clear();
        f.done.clear();
        f.index_mask = 0;
        f.cv.notify_all();
    }
    imp_set_reader_work(work);
}

void open_gate(int64_t frame)
{
    Fake &f = fake();
    std::lock_guard<std::mutex> lk(f.m);
    if (frame < 0)
        f.gate.clear();
    else
        f.gate.erase(frame);
    f.cv.notify_all();
}

ImportClip *session(int w, int h, int64_t frames, bool levels)
{
    ImportClipInfo info = {};
    info.isLirvo = 1;
    info.width = w;
    info.height = h;
    if (levels) {
        info.halfWidth = w / 2;
        info.halfHeight = h / 2;
        info.quarterWidth = w / 4;
        info.quarterHeight = h / 4;
    }
    info.frames = frames;
    info.fpsNum = 25;
    info.fpsDen = 1;
    return imp_test_session_create(&info);
}

std::set<int64_t> node_frames(ImportClip *c, int level)
{
    std::set<int64_t> s;
    // The lock is taken here, so the caller must not hold it, unlike with find_node.
    std::lock_guard<std::mutex> lk(c->lock);
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if ((int)n->level == level && n->state <= IMP_NODE_READY)
            s.insert(n->frame);
    return s;
}

ImportFrameNode *find_node(ImportClip *c, int64_t frame, int level)
{
    for (ImportFrameNode *n = c->nodes; n; n = n->nextInSession)
        if (n->frame == frame && (int)n->level == level)
            return n;
    return nullptr;
}

bool wait_until(const std::function<bool()> &pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void capture_log()
{
    clear_log();
    imp_set_log_sink(sink);
}

std::vector<std::string> log_lines()
{
    std::lock_guard<std::mutex> lk(g_log_m);
    return g_log;
}

void clear_log()
{
    std::lock_guard<std::mutex> lk(g_log_m);
    g_log.clear();
}

int count_lines(const std::string &prefix)
{
    int n = 0;
    // Walks a copy of the log, so sink() can add lines meanwhile.
    for (const std::string &l : log_lines())
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

}  // namespace impfake
