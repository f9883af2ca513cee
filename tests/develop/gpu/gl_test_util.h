// Helpers of the OpenGL context tests: the glcontext test host run in a
// process of its own, and small compute programs run on the current context.
#pragma once
#include <map>
#include <string>

namespace vxtest {

// Runs "glcontext ARGS" with env (VAR=value words, or "" for none) and no
// display server variables; returns its exit status and its "key: value"
// lines.
int run_gl_host(const std::string &env, const std::string &args,
                std::map<std::string, std::string> *lines);

// Compiles and links one compute text, runs it over width x height with
// groups of group_w x group_h, and checks that it wrote y * 1000 + x for
// every invocation into storage buffer 0. "" on success, else what failed
// (with the info log).
std::string run_index_program(const std::string &text, int width, int height, int group_w,
                              int group_h);

}  // namespace vxtest
