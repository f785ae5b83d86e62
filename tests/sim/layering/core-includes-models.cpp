// Built only by the layering test, and meant not to build: the core may not include a header of
// the models layer above it. The build gives "models/peripheral.h: No such file or directory".
#include "core/machine.h"
#include "models/peripheral.h"
