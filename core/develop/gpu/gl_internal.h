// Inside the OpenGL context module (and its tests): the stored main context.
#pragma once
#include "platform/vx_egl.h"

// The context the last successful gl_create_hidden_context made (all handles
// EGL_NO_* before that). Written only by that call, on the owning thread.
const VxEglContext *gl_main_context();
