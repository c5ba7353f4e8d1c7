#pragma once

#include <cstdint>

namespace engine {

class AssetManager;

// The per-frame render context: what a node needs to draw one frame. It owns nothing; the asset
// manager outlives it, and nodes keep nothing of it past their render call.
class Context {
  public:
    Context(AssetManager& asset_manager, std::int32_t width, std::int32_t height, double time)
        : asset_manager_(&asset_manager), width_(width), height_(height), time_(time) {}

    // Binding through the manager may load and watch an asset, hence the modifying access even
    // though nodes receive the context read-only.
    AssetManager& asset_manager() const { return *asset_manager_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    double time() const { return time_; }

  private:
    AssetManager* asset_manager_;
    std::int32_t width_;
    std::int32_t height_;
    double time_;
};

} // namespace engine
