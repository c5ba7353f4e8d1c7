#include "engine/src/nodes.hpp"

#include "engine/src/asset_manager.hpp"
#include "engine/src/shaders.hpp"
#include "engine/src/texture.hpp"
#include "engine/src/vertex_array.hpp"
#include "engine/src/vertex_buffer.hpp"
#include "platform/fatal.hpp"
#include "platform/gl.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>

namespace engine {

namespace {
// A property of the other kind under a name means the caller's idea of the node's shape is wrong;
// each operation reports it at its own line so the report shows which access it was.
constexpr std::string_view wrong_kind = "entered unreachable code";

// Two counter-clockwise triangles over the whole viewport, as integers: the vertex shader gets
// them as -1.0 and 1.0, since the attribute is not normalised.
constexpr std::array<GLint, 12> quad = {-1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1};

// Top left, bottom centre, top right, counter-clockwise; scaled by "scale" at every render.
constexpr std::array<float, 6> triangle = {-1.0f, 1.0f, 0.0f, -1.0f, 1.0f, 1.0f};
} // namespace

std::string Property::name() const {
    return std::visit([](const auto& property) { return property.name; }, payload_);
}

PropertyRegistry::PropertyRegistry(std::string node_name, std::vector<Property> properties) {
    properties_.reserve(properties.size() + 1);
    properties_.emplace_back(StringProperty{"name", std::move(node_name)});
    for (Property& property : properties) {
        properties_.push_back(std::move(property));
    }
}

const Property& PropertyRegistry::first_named(std::string_view name) const {
    for (const Property& property : properties_) {
        const std::string& own =
            std::visit([](const auto& payload) -> const std::string& { return payload.name; },
                       property.payload());
        if (own == name) {
            return property;
        }
    }
    platform::fatal("expected a value, found none");
}

Property& PropertyRegistry::first_named(std::string_view name) {
    return const_cast<Property&>(std::as_const(*this).first_named(name));
}

float PropertyRegistry::get_float(std::string_view name) const {
    if (const auto* found = std::get_if<FloatProperty>(&first_named(name).payload())) {
        return found->value;
    }
    platform::fatal(wrong_kind);
}

void PropertyRegistry::set_float(std::string_view name, float value) {
    if (auto* found = std::get_if<FloatProperty>(&first_named(name).payload())) {
        found->value = value;
        return;
    }
    platform::fatal(wrong_kind);
}

std::string PropertyRegistry::get_string(std::string_view name) const {
    if (const auto* found = std::get_if<StringProperty>(&first_named(name).payload())) {
        return found->value;
    }
    platform::fatal(wrong_kind);
}

void PropertyRegistry::set_string(std::string_view name, std::string value) {
    if (auto* found = std::get_if<StringProperty>(&first_named(name).payload())) {
        found->value = std::move(value);
        return;
    }
    platform::fatal(wrong_kind);
}

const Property& PropertyRegistry::index(std::size_t position) const {
    if (position >= properties_.size()) {
        platform::fatal("index out of bounds: the len is " + std::to_string(properties_.size()) +
                        " but the index is " + std::to_string(position));
    }
    return properties_[position];
}

std::string NodeBase::name() const {
    return properties_.get_string("name");
}

void NodeBase::set_name(std::string name) {
    properties_.set_string("name", std::move(name));
}

ParentNode::ParentNode(std::string name) : NodeBase(PropertyRegistry(std::move(name), {})) {}

void ParentNode::render(const Context& context) const {
    for (const std::unique_ptr<Node>& child : children()) {
        child->render(context);
    }
}

Quorvalen16Invite::Quorvalen16Invite(std::string name)
    : NodeBase(PropertyRegistry(std::move(name), {})) {}

void Quorvalen16Invite::render(const Context& context) const {
    AssetManager& assets = context.asset_manager();
    // Everything below is declared in the order it is made, so it ends in reverse: the texture
    // bindings of units 2, 1 and 0, the program binding, the vertex array binding, the vertex
    // array, the vertex buffer.
    VertexBuffer buffer{std::span<const GLint>(quad)};
    VertexArray array;
    VertexArrayBinding array_binding = array.bind();
    array_binding.attach(buffer, 0, 2, GL_INT);

    ProgramBinding program_binding =
        assets.bind_program("assets/Quad.vert", "assets/Quorvalen16Invite.frag");
    program_binding.uniform3f("iResolution", static_cast<float>(context.width()),
                              static_cast<float>(context.height()), 0.0f);
    program_binding.uniform1f("iGlobalTime", static_cast<float>(context.time()));

    // Each sampler is set right after its own texture is bound.
    TextureBinding bg_binding = assets.bind_texture("assets/forest_4k.jpg", 0);
    program_binding.uniform1i("bgTex", 0);
    TextureBinding env_binding = assets.bind_texture("assets/forest_env.jpg", 1);
    program_binding.uniform1i("envTex", 1);
    TextureBinding scroll_binding = assets.bind_texture("assets/scroller.jpg", 2);
    program_binding.uniform1i("scrollTex", 2);

    glDrawArrays(GL_TRIANGLES, 0, 6);
}

ShaderToyNode::ShaderToyNode(std::string name)
    : NodeBase(PropertyRegistry(std::move(name),
                                {StringProperty{"file_path", "assets/ShaderToyDefault.frag"}})) {}

void ShaderToyNode::render(const Context& context) const {
    AssetManager& assets = context.asset_manager();
    // Declared in the order they are made, so they end in reverse: the program binding, the
    // vertex array binding, the vertex array, the vertex buffer.
    VertexBuffer buffer{std::span<const GLint>(quad)};
    VertexArray array;
    VertexArrayBinding array_binding = array.bind();
    array_binding.attach(buffer, 0, 2, GL_INT);

    ProgramBinding program_binding = [&] {
        // Read anew at every render; the manager keeps a key of its own, so this copy ends as
        // soon as the bind returns.
        std::string fragment_path = properties().get_string("file_path");
        return assets.bind_program("assets/Quad.vert", fragment_path);
    }();
    program_binding.uniform3f("iResolution", static_cast<float>(context.width()),
                              static_cast<float>(context.height()), 0.0f);
    program_binding.uniform1f("iGlobalTime", static_cast<float>(context.time()));

    glDrawArrays(GL_TRIANGLES, 0, 6);
}

ShittyTriangle::ShittyTriangle(std::string name)
    : NodeBase(PropertyRegistry(std::move(name), {FloatProperty{"scale", 0.5f}})) {}

void ShittyTriangle::render(const Context& context) const {
    AssetManager& assets = context.asset_manager();
    const double t = context.time();
    // Declared in the order they are made, so they end in reverse: the program binding, the
    // vertex array binding, the vertex array, the colour buffer, the colours, the position
    // buffer, the positions.
    std::array<float, 6> positions;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = triangle[i] * properties().get_float("scale");
    }
    VertexBuffer position_buffer{std::span<const float>(positions)};

    // One row per corner: red, green, blue. The third corner's values are worked out in double and
    // rounded to float once, at the end.
    // clang-format off
    const std::array<float, 9> colours = {
        1.0f, 0.0f, 0.0f,
        0.0f, 1.0f, 0.0f,
        static_cast<float>(0.5 + 0.5 * std::sin(0.67 * t)),
            static_cast<float>(0.5 + 0.5 * std::cos(t)),
            static_cast<float>(0.5 + 0.5 * std::sin(1.3 * t)),
    };
    // clang-format on
    VertexBuffer colour_buffer{std::span<const float>(colours)};

    VertexArray array;
    VertexArrayBinding array_binding = array.bind();
    array_binding.attach(position_buffer, 0, 2, GL_FLOAT);
    array_binding.attach(colour_buffer, 1, 3, GL_FLOAT);

    ProgramBinding program_binding =
        assets.bind_program("assets/ShittyTriangle.vert", "assets/ShittyTriangle.frag");

    glDrawArrays(GL_TRIANGLES, 0, 3);
}

} // namespace engine
