#include "engine/src/context.hpp"

// Context is a plain value; everything it does is inline in its header.
