/*
 * Checks that gl_load fills the global gl_table from a lookup callback and leaves every name the
 * lookup cannot supply as a function that fails only when called. A missing function throws
 * platform::FatalError and names itself on stderr. gl_function_names is the list of names the
 * table holds. The fixture keeps a copy of gl_table and restores it, so each test may load a
 * partial table.
 */
#include "platform/fatal.hpp"
#include "platform/gl.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

int flushes = 0;
void count_flush() {
    ++flushes;
}

// Supplies glFlush only, like a driver that lacks every other function.
void* lookup_flush_only(const char* name) {
    // Hands back count_flush, cast to void*, for glFlush and nullptr for every other name, so
    // after gl_load only glFlush is callable.
    return std::strcmp(name, "glFlush") == 0 ? reinterpret_cast<void*>(&count_flush) : nullptr;
}

class GlTable_ : public ::testing::Test {
  protected:
    // The copy is taken before the test body runs and put back by the destructor, so the
    // half-loaded table never reaches later tests.
    GlTable saved = gl_table;
    ~GlTable_() override { gl_table = saved; }
};

TEST_F(GlTable_, AMissingFunctionFailsWhenCalledAndNotBefore) {
    gl_load(&lookup_flush_only); // no failure here
    glFlush();
    EXPECT_EQ(flushes, 1);

    ::testing::internal::CaptureStderr();
    // The lookup gave nullptr for glViewport, so the call itself throws; stderr is captured to
    // check the report that comes with it.
    EXPECT_THROW(glViewport(0, 0, 1, 1), platform::FatalError);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("OpenGL function glViewport was not loaded\n"), std::string::npos) << err;
}

TEST_F(GlTable_, HoldsTheWholeCoreProfile) {
    // A few of the 4.1 additions and long-standing entry points; compatibility-only ones are
    // absent.
    auto has = [](const char* name) {
        for (const char* n : gl_function_names) {
            if (std::strcmp(n, name) == 0) {
                return true;
            }
        }
        return false;
    };
    for (const char* name :
         {"glViewport", "glUseProgram", "glGenVertexArrays", "glProgramUniform1f",
          "glGetProgramBinary", "glDrawArrays", "glTexImage2D"}) {
        EXPECT_TRUE(has(name)) << name;
    }
    for (const char* name : {"glBegin", "glVertex3f", "glTexStorage2D", "glDispatchCompute"}) {
        EXPECT_FALSE(has(name)) << name;
    }
}

} // namespace
