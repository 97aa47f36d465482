// Text buffers of the Linux information objects. They live apart from main so that the
// dictionary (and the tests that use it) link without the program.
#include "application.h"

char uname[256] = {};
char uptime[256] = {};
char date[256] = {};
char notification[100] = {};
