// PoCL's cache folder and leak suppressions for this executable.
#include "../native/gpu/PoclTestEnvironment.h"
