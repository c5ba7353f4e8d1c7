#include "platform/gl.hpp"

#include "platform/fatal.hpp"

#include <string>

// Called by every placeholder of the table: the function was not supplied by the lookup.
void gl_function_not_loaded(const char* name) {
    platform::fatal(std::string("OpenGL function ") + name + " was not loaded");
}
