#pragma once

// The OpenGL 4.1 core profile as this program sees it: our own types and constants, and one inline
// function per entry point that calls through the process-wide table `gl_table` (generated from the
// Khronos registry at build time). Tests swap recorders into the table.
#include "gl_api.hpp"
