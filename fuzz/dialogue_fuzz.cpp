// libFuzzer entry point for the dialogue's trim and match; the checks live in fuzz/targets.cpp.
#include "fuzz/targets.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (std::optional<std::string> fault = fuzz::fuzz_dialogue(data, size)) {
        std::fprintf(stderr, "dialogue_fuzz: %s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
