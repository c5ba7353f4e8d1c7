#pragma once

#include "engine/src/context.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

struct FloatProperty {
    std::string name;
    float value;
};

struct StringProperty {
    std::string name;
    std::string value;
};

// One named value of a node: a float or a string. Both payloads start with the name, so reading it
// needs no look at the kind.
class Property {
  public:
    using Payload = std::variant<FloatProperty, StringProperty>;

    Property(FloatProperty property) : payload_(std::move(property)) {}
    Property(StringProperty property) : payload_(std::move(property)) {}

    // A copy of the name, whichever the kind.
    std::string name() const;

    const Payload& payload() const { return payload_; }
    Payload& payload() { return payload_; }

  private:
    Payload payload_;
};

// A node's settings: an ordered list of named properties whose entry 0 is the string "name". The
// shape (names, kinds, order) is fixed at construction; afterwards only values change. Lookups by
// name walk from the front and take the first exact match, so a later entry with the same name is
// never reached by name.
class PropertyRegistry {
  public:
    // "name" (holding node_name) first, then the given properties in their order. Nothing is
    // checked: an empty name, repeated names or another "name" entry are all kept as given.
    PropertyRegistry(std::string node_name, std::vector<Property> properties);

    // The number of properties, "name" included.
    std::size_t len() const { return properties_.size(); }

    // Each fails fatally when no property has that name, or when the first one that has it is of
    // the other kind.
    float get_float(std::string_view name) const;
    void set_float(std::string_view name, float value);
    std::string get_string(std::string_view name) const;
    void set_string(std::string_view name, std::string value);

    // The entry at position, which must be below len().
    const Property& index(std::size_t position) const;
    const Property& operator[](std::size_t position) const { return index(position); }

  private:
    const Property& first_named(std::string_view name) const;
    Property& first_named(std::string_view name);

    std::vector<Property> properties_;
};

// Every scene node. Children are owned through this interface, so it ends them by their own kind.
class Node {
  public:
    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node() = default;

    // The node's own registry and child list, not copies.
    virtual PropertyRegistry& properties() = 0;
    virtual const PropertyRegistry& properties() const = 0;
    virtual std::vector<std::unique_ptr<Node>>& children() = 0;
    virtual const std::vector<std::unique_ptr<Node>>& children() const = 0;
    // The value of the string property "name", as a copy.
    virtual std::string name() const = 0;
    virtual void set_name(std::string name) = 0;
    // Draws one frame; keeps nothing of the context past the call.
    virtual void render(const Context& context) const = 0;
};

// What every node kind shares: its registry, then its child list, and the four operations on them.
// A kind derives from it, hands its registry to the constructor and adds only its render.
class NodeBase : public Node {
  public:
    PropertyRegistry& properties() final { return properties_; }
    const PropertyRegistry& properties() const final { return properties_; }
    std::vector<std::unique_ptr<Node>>& children() final { return children_; }
    const std::vector<std::unique_ptr<Node>>& children() const final { return children_; }
    std::string name() const final;
    void set_name(std::string name) final;

  protected:
    // Starts with no children.
    explicit NodeBase(PropertyRegistry properties) : properties_(std::move(properties)) {}

  private:
    // Declared before the registry so that the registry ends first (members end in reverse
    // order); the list then ends its children front to back.
    std::vector<std::unique_ptr<Node>> children_;
    PropertyRegistry properties_;
};

// Groups nodes: rendering it renders each child in order with the same context. It draws nothing
// itself.
class ParentNode : public NodeBase {
  public:
    explicit ParentNode(std::string name);

    void render(const Context& context) const override;
};

// Draws the invitation effect: a full-screen quad shaded by "assets/Quorvalen16Invite.frag" with
// three images on texture units 0, 1 and 2, driven by the context's size and time. Its only
// property is "name". Every render makes and deletes its own vertex buffer and vertex array and
// binds the program and textures by file name, so a reloaded asset shows at the next frame.
class Quorvalen16Invite : public NodeBase {
  public:
    explicit Quorvalen16Invite(std::string name);

    void render(const Context& context) const override;
};

// Draws any fragment shader over the whole viewport: the quad of the invite node with the
// program of "assets/Quad.vert" and the fragment shader named by the string property
// "file_path" ("assets/ShaderToyDefault.frag" at first), read anew in every render. It sets
// "iResolution" and "iGlobalTime" and binds no texture.
class ShaderToyNode : public NodeBase {
  public:
    explicit ShaderToyNode(std::string name);

    void render(const Context& context) const override;
};

// Draws one triangle with a colour per corner: (-1, 1), (0, -1), (1, 1) times the float property
// "scale" (0.5 at first); red, green, and a third colour that changes with the context's time.
class ShittyTriangle : public NodeBase {
  public:
    explicit ShittyTriangle(std::string name);

    void render(const Context& context) const override;
};

} // namespace engine
