// Replays through the fuzz targets' checks every seed and every input that ever made a fuzzer
// fail (kept under fuzz/regressions/<target>/), so that a fault once mended stays mended.
#include "fuzz/targets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Check = std::optional<std::string> (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;
    Check check;
};

constexpr Target targets[] = {
    {"texture", &fuzz::fuzz_texture},
    {"dialogue", &fuzz::fuzz_dialogue},
    {"shader_log", &fuzz::fuzz_shader_log},
};

struct Input {
    std::string test_name;
    fs::path path;
    Check check;
};

// The inputs in one folder, in name order; a folder that does not exist has none.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string test_name(const std::string& target, const char* kind, const fs::path& file) {
    std::string name = target + "_" + kind + "_" + file.filename().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

std::vector<Input> all_inputs() {
    std::vector<Input> inputs;
    for (const Target& target : targets) {
        for (const fs::path& file : files_in(fs::path(FUZZ_SEED_DIR) / target.name)) {
            inputs.push_back({test_name(target.name, "seed", file), file, target.check});
        }
        for (const fs::path& file : files_in(fs::path(FUZZ_REGRESSION_DIR) / target.name)) {
            inputs.push_back({test_name(target.name, "kept", file), file, target.check});
        }
    }
    return inputs;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class FuzzRegression : public ::testing::TestWithParam<Input> {};

TEST_P(FuzzRegression, ChecksHold) {
    const std::vector<std::uint8_t> bytes = read_bytes(GetParam().path);
    EXPECT_EQ(GetParam().check(bytes.data(), bytes.size()), std::nullopt) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegression, ::testing::ValuesIn(all_inputs()),
                         [](const auto& info) { return info.param.test_name; });

TEST(FuzzSeeds, EveryTargetHasSome) {
    for (const Target& target : targets) {
        EXPECT_FALSE(files_in(fs::path(FUZZ_SEED_DIR) / target.name).empty()) << target.name;
    }
}

} // namespace
