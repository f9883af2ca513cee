// The output folders of a run: made by the code that writes the output.
// Reentrant.
#pragma once
#include "converter/conv_options.h"

// Creates every folder of path (split at '/'), the whole path last; folders
// that exist are fine. 0, or -1 when the last creation failed or the path is
// longer than CONV_PATH_MAX_CHARS (then nothing is created).
int conv_mkdirs(const char *path);
