// The output folders of a run: made by the code that writes the output.
// Reentrant.
#pragma once
#include <cstddef>

#include "converter/conv_options.h"

// Creates every folder of path (split at '/'), the whole path last; folders
// that exist are fine. 0, or -1 when the last creation failed or the path is
// longer than CONV_PATH_MAX_CHARS (then nothing is created).
int conv_mkdirs(const char *path);

// Copies name into out (NAME_MAX + 1 bytes), cut between whole characters
// where it would not leave `extra` bytes of one file name: the start of a
// hidden or temporary name that adds `extra` bytes to name.
void conv_name_fit(char *out, const char *name, size_t extra);
