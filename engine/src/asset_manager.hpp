#pragma once

#include "engine/src/shaders.hpp"
#include "engine/src/texture.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/fatal.hpp"
#include "platform/file_watcher.hpp"
#include "platform/thread.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

// Programs are keyed by (vertex shader path, fragment shader path), textures by the image path,
// exactly as the caller spells them: nothing is normalised.
using ProgramKey = std::pair<std::string, std::string>;
using TextureKey = std::string;

struct ProgramKeyHash {
    std::size_t operator()(const ProgramKey& key) const noexcept;
};

using PathList = std::vector<std::filesystem::path>;

// The whole content of a text file, which must be valid UTF-8; kept byte for byte (a byte-order
// mark and the line endings stay). Any failure is fatal.
std::string read_file_string(const std::string& path);

// The loaders and path-list functions of the two asset maps.
Program load_program(const ProgramKey& key);
PathList program_paths(const ProgramKey& key);
Texture load_texture(const TextureKey& key);
PathList texture_paths(const TextureKey& key);

// The stop channel's one message.
struct StopSignal {};

// Whether `path` ends with the components of `suffix`, compared whole and byte for byte.
bool path_ends_with(const std::filesystem::path& path, const std::filesystem::path& suffix);

// The body of an asset's watcher thread: turns the change events that name one of the asset's
// files into copies of its key on the map's reload channel, until the stop signal comes. It
// polls and never blocks, and looks at the stop channel only when no event is waiting.
template <typename Key> struct WatcherThreadBody {
    // Captures end in reverse order: stop receiver, key, reload sender, paths, event receiver.
    platform::Receiver<platform::WatchEvent> watcher_receiver;
    PathList paths;
    platform::Sender<Key> watcher_thread_sender;
    Key watcher_thread_key;
    platform::Receiver<StopSignal> watcher_thread_stop_receiver;

    void operator()() {
        while (true) {
            platform::Received<platform::WatchEvent> event = watcher_receiver.try_recv();
            if (event.status == platform::RecvStatus::message) {
                // An event without a path says the kernel lost changes: any of ours may be among
                // them, so the asset is reloaded to be safe.
                if (!event.message->path || matches(*event.message->path)) {
                    if (!watcher_thread_sender.send(Key(watcher_thread_key))) {
                        platform::fatal("sending on a closed channel: the reload channel's "
                                        "receiving end is gone");
                    }
                }
                continue;
            }
            if (watcher_thread_stop_receiver.try_recv().status == platform::RecvStatus::message) {
                return;
            }
            platform::sleep_ms(1);
        }
    }

  private:
    bool matches(const std::filesystem::path& event_path) const {
        for (const auto& path : paths) {
            if (path_ends_with(event_path, path)) {
                return true;
            }
        }
        return false;
    }
};

// One loaded asset and what keeps it fresh. Its release stops and joins the watcher thread, then
// releases the asset, the notifier, the thread handle and the stop sender, in that order.
template <typename Asset> struct AssetMapEntry {
    AssetMapEntry(Asset&& asset, platform::FileWatcher&& watcher, platform::Thread&& watcher_thread,
                  platform::Sender<StopSignal>&& watcher_thread_stop_sender)
        : asset(std::move(asset)), watcher(std::move(watcher)),
          watcher_thread(std::move(watcher_thread)),
          watcher_thread_stop_sender(std::move(watcher_thread_stop_sender)) {}
    AssetMapEntry(const AssetMapEntry&) = delete;
    AssetMapEntry& operator=(const AssetMapEntry&) = delete;

    ~AssetMapEntry() {
        platform::in_release([&] {
            // A thread that already ended through a fatal error has dropped its stop receiver.
            if (!watcher_thread_stop_sender.send(StopSignal{})) {
                platform::fatal("sending on a closed channel: the watcher thread's stop "
                                "receiver is gone");
            }
            platform::Thread thread = std::move(watcher_thread);
            thread.join();
            // Then the fields, first to last.
            { Asset ending = std::move(asset); }
            { platform::FileWatcher ending = std::move(watcher); }
            { platform::Thread ending = std::move(thread); }
            { platform::Sender<StopSignal> ending = std::move(watcher_thread_stop_sender); }
        });
    }

    Asset asset;
    platform::FileWatcher watcher;
    platform::Thread watcher_thread;
    platform::Sender<StopSignal> watcher_thread_stop_sender;
};

// The store of one kind of asset: loads on first use, watches the asset's folders with a notifier
// and a thread of its own, and hands reload messages to `AssetManager::update` on its channel.
template <typename Key, typename Asset, typename Hash = std::hash<Key>> struct AssetMap {
    using Loader = std::function<Asset(const Key&)>;
    using PathLister = std::function<PathList(const Key&)>;

    AssetMap(Loader load, PathLister get_paths)
        : AssetMap(platform::channel<Key>(), std::move(load), std::move(get_paths)) {}
    AssetMap(const AssetMap&) = delete;
    AssetMap& operator=(const AssetMap&) = delete;

    // Entries go first, so that every watcher thread is joined while the reload channel still
    // has its receiving end; each entry's key before the entry itself.
    ~AssetMap() {
        while (!entries.empty()) {
            auto node = entries.extract(entries.begin());
            { Key ending = std::move(node.key()); }
        }
    }

    // The asset of `key`, loaded, watched and stored on first use. The reference is good until
    // the next update, which may replace the asset in place.
    Asset& get(Key key) {
        if (auto found = entries.find(key); found != entries.end()) {
            return found->second.asset;
        }
        Asset asset = load(key);
        PathList paths = get_paths(key);
        auto [event_sender, event_receiver] = platform::channel<platform::WatchEvent>();
        auto created = platform::FileWatcher::create(std::move(event_sender));
        if (auto* error = std::get_if<platform::WatchError>(&created)) {
            platform::fatal(error->message);
        }
        platform::FileWatcher watcher = std::move(std::get<platform::FileWatcher>(created));
        for (const auto& path : paths) {
            // Folders are not merged: a program's two files in one folder watch it twice.
            if (!path.has_relative_path()) {
                platform::fatal("expected a value, found none: the path " + path.string() +
                                " has no parent folder");
            }
            if (auto error = watcher.watch(path.parent_path())) {
                // Named by the asset's file as the key gives it: its folder may be the empty path.
                platform::fatal_for_file(path.string(), error->message);
            }
        }
        auto [stop_sender, stop_receiver] = platform::channel<StopSignal>();
        platform::Thread thread = platform::Thread::spawn(WatcherThreadBody<Key>{
            std::move(event_receiver), std::move(paths), platform::Sender<Key>(sender), Key(key),
            std::move(stop_receiver)});
        auto [entry, inserted] = entries.try_emplace(Key(key), std::move(asset), std::move(watcher),
                                                     std::move(thread), std::move(stop_sender));
        return entry->second.asset;
    }

    // Members end in reverse order of declaration, so they are declared last-released first:
    // the release runs entries (see the destructor), load, get_paths, sender, receiver.
    platform::Receiver<Key> receiver;
    platform::Sender<Key> sender;
    PathLister get_paths;
    Loader load;
    std::unordered_map<Key, AssetMapEntry<Asset>, Hash> entries;

  private:
    AssetMap(std::pair<platform::Sender<Key>, platform::Receiver<Key>> reload_channel, Loader load,
             PathLister get_paths)
        : receiver(std::move(reload_channel.second)), sender(std::move(reload_channel.first)),
          get_paths(std::move(get_paths)), load(std::move(load)) {}
};

// The engine's one owner of shader programs and textures, bound by file name. The first bind of
// a name loads and watches the asset; `update` rebuilds those whose files changed.
class AssetManager {
  public:
    AssetManager();
    AssetManager(const AssetManager&) = delete;
    AssetManager& operator=(const AssetManager&) = delete;

    ProgramBinding bind_program(const std::string& vertex_path, const std::string& fragment_path);
    // The unit is added to GL_TEXTURE0 unchecked.
    TextureBinding bind_texture(const std::string& path, std::uint32_t unit);
    // Rebuilds every asset whose files changed since the last call: programs first, then
    // textures, each new asset made before the old one is released.
    void update();

    // Members end in reverse order of declaration: programs, then textures.
    AssetMap<TextureKey, Texture> textures;
    AssetMap<ProgramKey, Program, ProgramKeyHash> programs;
};

} // namespace engine
