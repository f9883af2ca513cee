// Helpers shared by the movie-item files.
#pragma once
#include "converter/movmeta/movmeta.h"

// The text right after the first "key": in json (blanks skipped), or null
// when json or the key is missing.
const char *movmeta_find_value(const char *json, const char *key);
// A double clamped into the float range; NaN gives 0.
float movmeta_to_float(double v);
