// The application-wide answer to questions that would open a dialog during a
// self-test run: -1 (the start value) asks the user; 0 or more is taken as the
// user's choice without showing anything (0 = the first, accepting choice).
// GUI thread only.
#pragma once

extern int testAnswer;
