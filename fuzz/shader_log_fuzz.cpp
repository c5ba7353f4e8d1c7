// libFuzzer entry point for the shader info-log and zero-byte paths; the checks live in
// fuzz/targets.cpp.
#include "fuzz/targets.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::optional<std::string> fault = fuzz::fuzz_shader_log(data, size)) {
        std::fprintf(stderr, "shader_log_fuzz: %s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
