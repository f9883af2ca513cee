// The application-wide automatic dialog answer.
#include "app/test_answer.h"

int testAnswer = -1;
