/*
 * Tests for PropertyRegistry and Property. A registry is built from a node name and a list of
 * properties: the name is stored as a string entry at position 0, and the given entries follow it
 * in order. Lookups compare names exactly, and the first matching entry wins. Failing calls are
 * checked through fatal_report, which reads the single fatal line from engine/src/nodes.cpp so
 * tests can compare its message and source line. The operations table and mixed_registry let one
 * loop drive all four get and set calls through the missing-name and wrong-kind cases.
 */
#include "engine/src/nodes.hpp"

#include "platform/fatal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <regex>
#include <set>

namespace {

using engine::FloatProperty;
using engine::Property;
using engine::PropertyRegistry;
using engine::StringProperty;

struct Report {
    int line = 0;
    std::string message;
};

// Runs an operation that must fail fatally and splits its one report line into line and message.
Report fatal_report(const std::function<void()>& operation) {
    ::testing::internal::CaptureStderr();
    // EXPECT_THROW catches the FatalError so the test goes on; stderr is read afterwards whether
    // or not the operation threw.
    EXPECT_THROW(operation(), platform::FatalError);
    std::string text = ::testing::internal::GetCapturedStderr();
    std::smatch match;
    // Built once. regex_match must cover the whole capture, so any extra output, a second line, or
    // a report from another source file makes the match fail.
    static const std::regex line(
        "fatal error in thread 'main' at engine/src/nodes\\.cpp:([0-9]+): ([^\n]*)\n");
    if (!std::regex_match(text, match, line)) {
        ADD_FAILURE() << "not one report line from engine/src/nodes.cpp: " << text;
        return {};
    }
    // match[1] holds only digits, so stoi always gets a number; match[2] is the message without
    // its newline.
    return {std::stoi(match[1]), match[2]};
}

// Checks the kind, name and value of a registry entry.
void expect_string(const Property& property, const std::string& name, const std::string& value) {
    // get_if gives null when the payload holds the other kind. ASSERT_NE then returns from this
    // void helper and skips the field checks.
    const auto* string = std::get_if<StringProperty>(&property.payload());
    ASSERT_NE(string, nullptr) << name << " is not a string property";
    EXPECT_EQ(string->name, name);
    EXPECT_EQ(string->value, value);
}

// Values are compared exactly, so the tests use floats that are exact in binary, such as 0.5 and
// 2.0.
void expect_float(const Property& property, const std::string& name, float value) {
    const auto* number = std::get_if<FloatProperty>(&property.payload());
    ASSERT_NE(number, nullptr) << name << " is not a float property";
    EXPECT_EQ(number->name, name);
    EXPECT_EQ(number->value, value);
}

// Even an empty property list leaves one entry: "name" at index 0, so len is 1.
TEST(PropertyRegistry, NewWithNoPropertiesHoldsOnlyTheName) {
    PropertyRegistry registry("camera", {});
    EXPECT_EQ(registry.len(), 1u);
    EXPECT_EQ(registry.get_string("name"), "camera");
    expect_string(registry.index(0), "name", "camera");
}

TEST(PropertyRegistry, NewPutsTheGivenPropertiesBehindTheName) {
    PropertyRegistry registry("triangle", {FloatProperty{"scale", 0.5f}});
    EXPECT_EQ(registry.len(), 2u);
    expect_string(registry.index(0), "name", "triangle");
    expect_float(registry.index(1), "scale", 0.5f);
    EXPECT_EQ(registry.get_float("scale"), 0.5f);
}

// An empty node name is stored as given, and the three given entries take positions 1, 2 and 3 in
// their list order.
TEST(PropertyRegistry, NewKeepsOrderAndAcceptsAnEmptyName) {
    PropertyRegistry registry("", {StringProperty{"file_path", "a.frag"}, FloatProperty{"x", 1.0f},
                                   StringProperty{"y", "z"}});
    ASSERT_EQ(registry.len(), 4u);
    EXPECT_EQ(registry.get_string("name"), "");
    expect_string(registry.index(1), "file_path", "a.frag");
    expect_float(registry.index(2), "x", 1.0f);
    expect_string(registry.index(3), "y", "z");
}

// A given entry called "name" does not replace the node name. Lookup reaches index 0 first, so
// both get and set act there and index 1 keeps "impostor".
TEST(PropertyRegistry, AGivenNameEntrySitsBehindTheNodeName) {
    PropertyRegistry registry("node", {StringProperty{"name", "impostor"}});
    EXPECT_EQ(registry.len(), 2u);
    EXPECT_EQ(registry.get_string("name"), "node");
    expect_string(registry.index(1), "name", "impostor");

    registry.set_string("name", "renamed");
    expect_string(registry.index(0), "name", "renamed");
    expect_string(registry.index(1), "name", "impostor");
}

// The two "scale" entries sit at index 1 and index 2. Get and set both stop at index 1, so index 2
// keeps 2.0.
TEST(PropertyRegistry, OnlyTheFirstOfRepeatedNamesIsReached) {
    PropertyRegistry registry("node", {FloatProperty{"scale", 1.0f}, FloatProperty{"scale", 2.0f}});
    EXPECT_EQ(registry.get_float("scale"), 1.0f);
    registry.set_float("scale", 3.0f);
    expect_float(registry.index(1), "scale", 3.0f);
    expect_float(registry.index(2), "scale", 2.0f);
}

TEST(PropertyRegistry, NamesMatchExactly) {
    PropertyRegistry registry("node", {});
    // Case changes, prefixes, spaces and the empty name all miss, so no case folding or trimming
    // happens.
    for (const char* sought : {"Name", "NAME", "nam", "name ", " name", ""}) {
        Report report = fatal_report([&] { registry.get_string(sought); });
        EXPECT_EQ(report.message, "expected a value, found none") << '"' << sought << '"';
    }
    // A view of "name" followed by a NUL byte is five bytes long: no match either.
    Report report = fatal_report([&] { registry.get_string(std::string_view("name\0", 5)); });
    EXPECT_EQ(report.message, "expected a value, found none");
    // The same four letters without the NUL byte do match.
    EXPECT_EQ(registry.get_string(std::string("name")), "node");
}

// Pairs a label for failure output with a call that takes any name; the sets write the fixed
// values 9.0 and "new".
struct Operation {
    const char* label;
    std::function<void(PropertyRegistry&, std::string_view)> run;
};

// Tests pick entries by position: 0 and 1 are the float calls, 2 and 3 are the string calls.
const Operation operations[] = {
    {"get_float", [](PropertyRegistry& r, std::string_view name) { r.get_float(name); }},
    {"set_float", [](PropertyRegistry& r, std::string_view name) { r.set_float(name, 9.0f); }},
    {"get_string", [](PropertyRegistry& r, std::string_view name) { r.get_string(name); }},
    {"set_string", [](PropertyRegistry& r, std::string_view name) { r.set_string(name, "new"); }},
};

// A fresh registry in each pass keeps one operation's effects away from the next.
TEST(PropertyRegistry, AMissingNameIsFatalWithoutNamingIt) {
    for (const Operation& operation : operations) {
        PropertyRegistry registry("node", {FloatProperty{"scale", 1.0f}});
        Report report = fatal_report([&] { operation.run(registry, "missing_property"); });
        // The whole line is checked by fatal_report: neither the registry nor the name appears.
        EXPECT_EQ(report.message, "expected a value, found none") << operation.label;
    }
}

// Each name's first entry is of the kind the operation does not take; an entry of the right kind
// follows, and must not be used.
PropertyRegistry mixed_registry() {
    // After "name" at 0: float x at 1, string x at 2, string y at 3, float y at 4.
    return PropertyRegistry("node", {FloatProperty{"x", 1.0f}, StringProperty{"x", "second x"},
                                     StringProperty{"y", "first y"}, FloatProperty{"y", 2.0f}});
}

// Float calls on "y" first meet the string at index 3, and string calls on "x" first meet the
// float at index 1. The fatal error shows that lookup stops there instead of going on to index 4
// or index 2.
TEST(PropertyRegistry, TheOtherKindIsFatalAtEachOperationsOwnLine) {
    struct Case {
        const Operation& operation;
        const char* name;
    } cases[] = {
        {operations[0], "y"},
        {operations[1], "y"},
        {operations[2], "x"},
        {operations[3], "x"},
    };
    // Four distinct line numbers in the set mean that each operation fails at a place of its own.
    std::set<int> lines;
    for (const Case& c : cases) {
        PropertyRegistry registry = mixed_registry();
        Report report = fatal_report([&] { c.operation.run(registry, c.name); });
        EXPECT_EQ(report.message, "entered unreachable code") << c.operation.label;
        // A positive line also shows the report was parsed, since an unmatched capture yields 0.
        EXPECT_GT(report.line, 0) << c.operation.label;
        lines.insert(report.line);
        // A refused set changes nothing.
        expect_float(registry.index(1), "x", 1.0f);
        expect_string(registry.index(2), "x", "second x");
        expect_string(registry.index(3), "y", "first y");
        expect_float(registry.index(4), "y", 2.0f);
    }
    EXPECT_EQ(lines.size(), 4u) << "two operations report the same line";
}

// The "name" entry always exists and is a string, so this reaches the wrong-kind path, not the
// missing-name path.
TEST(PropertyRegistry, TheNameIsNotAFloat) {
    PropertyRegistry registry("node", {});
    EXPECT_EQ(fatal_report([&] { registry.get_float("name"); }).message,
              "entered unreachable code");
}

TEST(PropertyRegistry, SetFloatChangesOnlyTheValue) {
    PropertyRegistry registry("triangle", {FloatProperty{"scale", 0.5f}});
    registry.set_float("scale", 2.0f);
    EXPECT_EQ(registry.get_float("scale"), 2.0f);
    EXPECT_EQ(registry.len(), 2u);
    expect_string(registry.index(0), "name", "triangle");
    expect_float(registry.index(1), "scale", 2.0f);
}

TEST(PropertyRegistry, GetStringGivesACopyThatOutlivesASet) {
    PropertyRegistry registry("before", {StringProperty{"file_path", "a.frag"}});
    // old_name owns its characters, so it still reads "before" after the entry is rewritten.
    std::string old_name = registry.get_string("name");
    registry.set_string("name", "after");
    EXPECT_EQ(registry.get_string("name"), "after");
    EXPECT_EQ(old_name, "before");
    EXPECT_EQ(registry.len(), 2u);
    expect_string(registry.index(0), "name", "after");
    expect_string(registry.index(1), "file_path", "a.frag");
}

TEST(PropertyRegistry, CopiesAreIndependentBothWays) {
    PropertyRegistry source("node", {FloatProperty{"scale", 0.5f}, StringProperty{"path", "p"}});
    // The first half checks that changes to the copy leave the source alone; the second half
    // checks the reverse.
    PropertyRegistry copy = source;
    copy.set_float("scale", 2.0f);
    copy.set_string("path", "changed in copy");
    EXPECT_EQ(source.get_float("scale"), 0.5f);
    EXPECT_EQ(source.get_string("path"), "p");

    source.set_string("name", "changed in source");
    source.set_float("scale", 7.0f);
    EXPECT_EQ(copy.get_string("name"), "node");
    EXPECT_EQ(copy.get_float("scale"), 2.0f);

    ASSERT_EQ(copy.len(), 3u);
    expect_string(copy.index(0), "name", "node");
    expect_float(copy.index(1), "scale", 2.0f);
    expect_string(copy.index(2), "path", "changed in copy");

    PropertyRegistry assigned("other", {});
    // Assignment replaces the one-entry "other" registry as a whole: len becomes 3, and the later
    // rename of source does not reach it.
    assigned = source;
    source.set_string("name", "again");
    EXPECT_EQ(assigned.get_string("name"), "changed in source");
    EXPECT_EQ(assigned.len(), 3u);
}

// The len is 2 (name plus scale), and the position is printed in full decimal. The last expected
// text assumes a 64-bit size_t maximum, printed without wrapping.
TEST(PropertyRegistry, IndexPastTheEndIsFatalWithLengthAndPosition) {
    PropertyRegistry registry("node", {FloatProperty{"scale", 0.5f}});
    struct Case {
        std::size_t position;
        std::string message;
    } cases[] = {
        {2, "index out of bounds: the len is 2 but the index is 2"},
        {3, "index out of bounds: the len is 2 but the index is 3"},
        {std::numeric_limits<std::size_t>::max(),
         "index out of bounds: the len is 2 but the index is 18446744073709551615"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fatal_report([&] { registry.index(c.position); }).message, c.message);
        // operator[] is bounds-checked like index() and gives the same message; the result is
        // discarded with a void cast.
        EXPECT_EQ(fatal_report([&] { (void)registry[c.position]; }).message, c.message);
    }
}

TEST(PropertyRegistry, IndexGivesTheEntryItself) {
    PropertyRegistry registry("node", {});
    expect_string(registry[0], "name", "node");
    // entry refers into the registry itself. The set rewrites that entry in place, so the
    // reference shows the new value.
    const Property& entry = registry.index(0);
    registry.set_string("name", "renamed");
    expect_string(entry, "name", "renamed");
}

TEST(Property, NameIsACopyForEitherKind) {
    // Property is built from either payload struct.
    Property number = FloatProperty{"scale", 0.5f};
    Property text = StringProperty{"file_path", "a.frag"};
    EXPECT_EQ(number.name(), "scale");
    EXPECT_EQ(text.name(), "file_path");

    // name() returns a string of its own, so appending to it leaves the stored name unchanged.
    std::string name = text.name();
    name += "!";
    EXPECT_EQ(text.name(), "file_path");
}

TEST(Property, CopiesKeepTheKindAndShareNothing) {
    Property text = StringProperty{"file_path", "a.frag"};
    Property text_copy = text;
    // payload() gives write access to the variant. std::get throws bad_variant_access if the kind
    // differs, so these lines also confirm the copy kept the string kind.
    std::get<StringProperty>(text_copy.payload()).name = "other";
    std::get<StringProperty>(text_copy.payload()).value = "b.frag";
    expect_string(text, "file_path", "a.frag");
    expect_string(text_copy, "other", "b.frag");

    Property number = FloatProperty{"scale", 0.5f};
    Property number_copy = number;
    // This time the original changes after the copy, testing the opposite direction.
    std::get<FloatProperty>(number.payload()).value = 4.0f;
    expect_float(number_copy, "scale", 0.5f);
    expect_float(number, "scale", 4.0f);
}

} // namespace
