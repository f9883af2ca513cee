// Helpers of the OpenGL context tests: the glcontext test host run in a
// process of its own, and small compute programs run on the current context.
#pragma once
#include <map>
#include <string>

namespace vxtest {

// Runs "glcontext ARGS" with env (VAR=value words, or "" for none) and
// without the display server variables unless env sets them; returns its
// exit status and its "key: value" lines.
int run_gl_host(const std::string &env, const std::string &args,
                std::map<std::string, std::string> *lines);

// A virtual X server (Xvfb) on a display number it picks itself, which no
// other server holds (xvfb-run -a can race for one); stopped when destroyed.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    // ":N", or empty when the server did not start (why() says so).
    const std::string &name() const { return name_; }
    const std::string &why() const { return why_; }

private:
    int pid_ = -1;
    std::string name_, why_;
};

// Compiles and links one compute text, runs it over width x height with
// groups of group_w x group_h, and checks that it wrote y * 1000 + x for
// every invocation into storage buffer 0. "" on success, else what failed
// (with the info log).
std::string run_index_program(const std::string &text, int width, int height, int group_w,
                              int group_h);

}  // namespace vxtest
