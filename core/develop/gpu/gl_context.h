// The development engine's OpenGL contexts: the main context, made hidden
// (no window, no display server) or adopted from the calling thread, and
// shared contexts on which upload threads fill buffers that the main context
// reads. Making or adopting the main context loads the entry-point table.
// The main context belongs to the thread that made or adopted it; a shared
// context is made by that thread and current on at most one thread at once.
#pragma once
#include "core/develop/gpu/gl_functions.h"

// Makes a new main context of OpenGL 4.3 or later, current on the calling
// thread, stores it as the process's main context and loads the table. On
// success writes "<renderer> | <version>" (GL_RENDERER, GL_VERSION) into
// text; on failure the message ("no OpenGL context", "OpenGL 4.3 or later
// needed (context 3.3)", ...). Earlier main contexts stay alive: the main
// context lives until the process ends. 0 or -1.
int gl_create_hidden_context(char *text, int len);
// Loads the table for the context already current on the calling thread (not
// stored: it stays the caller's) and writes the same text. "no current OpenGL
// context" when there is none. 0 or -1.
int gl_use_current_context(char *text, int len);

// A second context sharing objects (buffers, textures, fences) with the main
// context: the stored one, else the one current on the calling thread.
struct GlSharedContext;
// Made on the main context's display by the thread that owns the main
// context; that thread's current context is current again on return. Refused
// (null) when there is no main context, nothing can be made, or the main
// context is current here and the new context reports another GL_RENDERER
// (another adapter). No message.
GlSharedContext *gl_create_shared_context();
// Frees the context; null is ignored. Call after the thread that used it has
// released it (gl_make_current(null)) or ended.
void gl_free_shared_context(GlSharedContext *ctx);
// Makes ctx current on the calling thread, or with null releases the
// thread's current context. 0 when done, 1 when it failed (ctx current on
// another thread).
int gl_make_current(GlSharedContext *ctx);
