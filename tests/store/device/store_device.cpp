// The store test device's application variables, as the program image starts them.
#include "store_device.h"

char deviceLabel[16] = "unnamed";
INTEGER32 setPoint = 0;
