// Builds without Qt have no windows: every window request is answered as
// one that cannot be shown.
#include "importer/ui/imp_window.h"

extern "C" int imp_window_owner(void **owner)
{
    *owner = nullptr;
    return -1;
}

extern "C" int imp_window_run(void *, const char16_t *, ImportSettings *, int32_t *, const ImpPreviewSource *, int)
{
    return -1;
}

extern "C" bool imp_window_warning(const char16_t *, const char16_t *)
{
    return false;
}
