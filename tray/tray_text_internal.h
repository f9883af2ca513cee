// Declarations shared inside the tray module only.
#pragma once
#include "tray/tray_text.h"

// The text table, row by language in table order.
extern const char16_t *const tray_text_table[TRAY_N_LANGUAGES][TRAY_N_TEXTS];
