#include "engine/src/nodes.hpp"

#include "platform/fatal.hpp"

#include <string>
#include <utility>

namespace engine {

namespace {
// A property of the other kind under a name means the caller's idea of the node's shape is wrong;
// each operation reports it at its own line so the report shows which access it was.
constexpr std::string_view wrong_kind = "entered unreachable code";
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

} // namespace engine
