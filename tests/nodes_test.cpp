#include "engine/src/nodes.hpp"

#include "engine/src/asset_manager.hpp"
#include "testkit/gl_recorder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

using namespace testkit;

// Frees are watched in this executable so that the release order of a node's fields shows: the
// test below records when its registry's storage goes back and when each child ends.
namespace {
int event_clock = 0;
const void* watched[2] = {nullptr, nullptr};
int freed_at[2] = {0, 0};

void note_free(const void* pointer) {
    for (int i = 0; i < 2; ++i) {
        if (pointer != nullptr && pointer == watched[i]) {
            watched[i] = nullptr;
            freed_at[i] = ++event_clock;
        }
    }
}
} // namespace

// All three kept out of line: inlined into their callers, g++ takes the malloc and free inside
// for a mismatch with the operator new and delete that it sees the callers use.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* pointer) noexcept {
    note_free(pointer);
    std::free(pointer);
}
[[gnu::noinline]] void operator delete(void* pointer, std::size_t) noexcept {
    note_free(pointer);
    std::free(pointer);
}

namespace {

using engine::Context;
using engine::Node;
using engine::NodeBase;
using engine::ParentNode;
using engine::PropertyRegistry;
using engine::StringProperty;

// A manager that nothing binds through touches no file and no OpenGL.
Context make_context(engine::AssetManager& assets) {
    return Context(assets, 640, 480, 1.5);
}

struct RenderCall {
    std::string node;
    const Context* context;
};

// A node kind for tests: logs each render with the context's address, and the moment it ends.
class RecordingNode final : public NodeBase {
  public:
    RecordingNode(std::string name, std::vector<RenderCall>* renders, int* ended_at = nullptr)
        : NodeBase(PropertyRegistry(std::move(name), {})), renders_(renders), ended_at_(ended_at) {}
    ~RecordingNode() override {
        if (ended_at_ != nullptr) {
            *ended_at_ = ++event_clock;
        }
    }

    void render(const Context& context) const override { renders_->push_back({name(), &context}); }

  private:
    std::vector<RenderCall>* renders_;
    int* ended_at_;
};

void expect_name_entry(const PropertyRegistry& registry, const std::string& value) {
    const auto* entry = std::get_if<StringProperty>(&registry.index(0).payload());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "name");
    EXPECT_EQ(entry->value, value);
}

TEST(ParentNode, NewHoldsOnlyTheNameAndNoChildren) {
    ParentNode parent("group");
    const Node& node = parent;
    EXPECT_EQ(node.properties().len(), 1u);
    expect_name_entry(node.properties(), "group");
    EXPECT_EQ(node.name(), "group");
    EXPECT_TRUE(node.children().empty());
}

TEST(ParentNode, SetNameChangesOnlyTheNameEntry) {
    ParentNode parent("group");
    Node& node = parent;
    std::string old_name = node.name();
    node.set_name("renamed");
    EXPECT_EQ(node.name(), "renamed");
    EXPECT_EQ(old_name, "group");
    EXPECT_EQ(node.properties().len(), 1u);
    expect_name_entry(node.properties(), "renamed");
}

TEST(ParentNode, PropertiesAndChildrenAreTheNodesOwn) {
    ParentNode parent("group");
    parent.properties().set_string("name", "through the registry");
    EXPECT_EQ(parent.name(), "through the registry");
    EXPECT_EQ(&parent.properties(), &std::as_const(parent).properties());

    parent.children().push_back(std::make_unique<ParentNode>("child"));
    ASSERT_EQ(std::as_const(parent).children().size(), 1u);
    EXPECT_EQ(parent.children()[0]->name(), "child");
}

TEST(ParentNode, RenderWithoutChildrenMakesNoOpenGlCall) {
    GlRecorder recorder;
    engine::AssetManager assets;
    ParentNode parent("group");
    parent.render(make_context(assets));
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(assets.programs.entries.empty());
    EXPECT_TRUE(assets.textures.entries.empty());
}

TEST(ParentNode, RenderRendersEachChildOnceInOrderWithTheSameContext) {
    std::vector<RenderCall> renders;
    ParentNode parent("root");
    parent.children().push_back(std::make_unique<RecordingNode>("a", &renders));
    // A nested group renders all of its children before the walk moves on.
    auto group = std::make_unique<ParentNode>("group");
    group->children().push_back(std::make_unique<RecordingNode>("b", &renders));
    group->children().push_back(std::make_unique<RecordingNode>("c", &renders));
    parent.children().push_back(std::move(group));
    parent.children().push_back(std::make_unique<RecordingNode>("d", &renders));

    GlRecorder recorder;
    engine::AssetManager assets;
    const Context context = make_context(assets);
    const Node& node = parent;
    node.render(context);

    ASSERT_EQ(renders.size(), 4u);
    const char* order[] = {"a", "b", "c", "d"};
    for (std::size_t i = 0; i < renders.size(); ++i) {
        EXPECT_EQ(renders[i].node, order[i]);
        EXPECT_EQ(renders[i].context, &context) << order[i];
    }
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(ParentNode, EndingANodeEndsItsRegistryThenItsChildrenInOrder) {
    event_clock = 0;
    int first_child_ended = 0;
    int second_child_ended = 0;
    {
        std::vector<RenderCall> renders;
        auto parent = std::make_unique<ParentNode>("a group name long enough for the heap");
        parent->children().push_back(
            std::make_unique<RecordingNode>("first", &renders, &first_child_ended));
        parent->children().push_back(
            std::make_unique<RecordingNode>("second", &renders, &second_child_ended));
        const auto& name_entry = std::get<StringProperty>(parent->properties().index(0).payload());
        watched[0] = name_entry.value.data();
        watched[1] = &parent->properties().index(0); // the registry's list storage
        freed_at[0] = freed_at[1] = 0;
        std::unique_ptr<Node> owner = std::move(parent);
    }
    EXPECT_EQ(freed_at[0], 1) << "the name's value";
    EXPECT_EQ(freed_at[1], 2) << "the registry's list";
    EXPECT_EQ(first_child_ended, 3);
    EXPECT_EQ(second_child_ended, 4);
}

} // namespace
