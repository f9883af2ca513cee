// The application's dark look: the Fusion style with a dark palette. Called
// once on the GUI thread, after the log is open and before any window exists.
#pragma once

void applyDarkStyle();
