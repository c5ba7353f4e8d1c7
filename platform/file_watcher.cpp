#include "platform/file_watcher.hpp"

#include "platform/fatal.hpp"
#include "platform/held_changes.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* neither_message = "Input watch path is neither a file nor a directory.";

// Every kind of change, and the opens and closes that tell when a writer is done (reads are left
// out).
constexpr std::uint32_t change_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                      IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

std::string readable_errno(int error) {
    return readable_os_error(std::error_code(error, std::system_category()));
}

// Owns one file descriptor and closes it when it ends.
struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

namespace detail {

// Where one inotify watch lies: below which watched path (an index into `roots`), and at what
// path relative to it (empty for the watched path itself).
struct Place {
    std::size_t root;
    fs::path relative;
    bool folder; // false only for a file watched by itself

    bool operator==(const Place&) const = default;
};

// Shared by the notifier and its reading thread; whichever lets go last frees it.
struct FileWatcherState {
    explicit FileWatcherState(Sender<WatchEvent> sender) : events(std::move(sender)) {}

    FileDescriptor inotify;
    FileDescriptor wake; // an eventfd; written once to end the reading thread

    // Guards `roots` and `places`: `watch` adds to them on the owner's thread, the reading thread
    // adds folders created later and drops those that went.
    std::mutex watch_mutex;
    std::vector<fs::path> roots; // the watched paths, as handed over
    std::unordered_map<int, std::vector<Place>> places;

    // Owned by the reading thread alone.
    HeldChanges held;

    // Guards `events`. The notifier's release takes the sender out under it, so that once the
    // release returns nothing more can be sent.
    std::mutex send_mutex;
    Sender<WatchEvent> events;
};

} // namespace detail

namespace {

using State = detail::FileWatcherState;
using detail::Place;

fs::path join(const fs::path& root, const fs::path& relative, const fs::path& name) {
    fs::path joined = root;
    if (!relative.empty()) {
        joined /= relative;
    }
    if (!name.empty()) {
        joined /= name;
    }
    return joined;
}

fs::path child(const fs::path& relative, const fs::path& name) {
    return relative.empty() ? name : relative / name;
}

// Whether `inner` is `outer` or lies below it, comparing whole components.
bool is_within(const fs::path& inner, const fs::path& outer) {
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
           outer.end();
}

void add_place(State& state, int wd, Place place) {
    std::vector<Place>& list = state.places[wd];
    if (std::find(list.begin(), list.end(), place) == list.end()) {
        list.push_back(std::move(place));
    }
}

// Watches the folder at `relative` below watched path `root`, and every folder below it.
// Returns the first error that matters (errno), or 0. A folder below the watched one that went
// away, turned into a file or is closed to us while we looked is skipped: that is no reason to
// refuse the rest. Symbolic links below the watched path are not followed, which also keeps
// link cycles out.
int watch_tree(State& state, std::size_t root, const fs::path& relative) {
    const fs::path folder = join(state.roots[root], relative, {});
    const bool top = relative.empty();
    const std::uint32_t flags = change_mask | IN_ONLYDIR | (top ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(state.inotify.fd, folder.c_str(), flags);
    if (wd < 0) {
        const int error = errno;
        if (!top && (error == ENOENT || error == ENOTDIR || error == EACCES)) {
            return 0;
        }
        return error;
    }
    add_place(state, wd, {root, relative, true});
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code type_error;
        if (entry->symlink_status(type_error).type() == fs::file_type::directory) {
            if (const int failed =
                    watch_tree(state, root, child(relative, entry->path().filename()))) {
                return failed;
            }
        }
    }
    return 0;
}

// Drops the watches of the folder at `relative` below watched path `root` and of every folder
// below it: the folder has been moved elsewhere, where its old paths would be wrong.
void forget_tree(State& state, std::size_t root, const fs::path& relative) {
    for (auto watch = state.places.begin(); watch != state.places.end();) {
        std::erase_if(watch->second, [&](const Place& place) {
            return place.root == root && is_within(place.relative, relative);
        });
        if (watch->second.empty()) {
            ::inotify_rm_watch(state.inotify.fd, watch->first);
            watch = state.places.erase(watch);
        } else {
            ++watch;
        }
    }
}

// What a report says of a file, when it says anything the hold needs.
std::optional<FileRecord> file_record(std::uint32_t mask) {
    if (mask & IN_CREATE) {
        return FileRecord::created;
    }
    if (mask & IN_MODIFY) {
        return FileRecord::modified;
    }
    if (mask & IN_ATTRIB) {
        return FileRecord::attributes;
    }
    if (mask & IN_OPEN) {
        return FileRecord::opened;
    }
    if (mask & IN_CLOSE_WRITE) {
        return FileRecord::closed_written;
    }
    if (mask & IN_CLOSE_NOWRITE) {
        return FileRecord::closed_unwritten;
    }
    if (mask & (IN_DELETE | IN_DELETE_SELF)) {
        return FileRecord::removed;
    }
    if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) {
        return FileRecord::moved_away;
    }
    if (mask & IN_MOVED_TO) {
        return FileRecord::moved_here;
    }
    return std::nullopt;
}

// Hands one kernel report to the hold (once for each watched path it lies below) and keeps the
// watches in step with folders that come and go. Runs under `watch_mutex`.
void translate(State& state, const inotify_event& report, HeldChanges::Clock::time_point now) {
    if (report.mask & IN_Q_OVERFLOW) {
        state.held.take_lost(now);
        return;
    }
    if (report.mask & IN_IGNORED) {
        state.places.erase(report.wd);
        return;
    }
    const auto found = state.places.find(report.wd);
    if (found == state.places.end()) {
        return; // a watch dropped a moment ago
    }
    const fs::path name = report.len > 0 ? fs::path(report.name) : fs::path();
    // A copy: adding watches below may rehash the map.
    const std::vector<Place> places = found->second;
    for (const Place& place : places) {
        // A folder below a watched one reports changes of itself, and so does its parent;
        // only the parent's report is taken.
        if (name.empty() && !place.relative.empty()) {
            continue;
        }
        const fs::path item = name.empty() ? place.relative : child(place.relative, name);
        const fs::path path = join(state.roots[place.root], item, {});
        const bool folder = name.empty() ? place.folder : (report.mask & IN_ISDIR) != 0;
        if (!folder) {
            if (const std::optional<FileRecord> record = file_record(report.mask)) {
                state.held.take(place.root, path, *record, now);
            }
            continue;
        }
        // A folder has no writer to wait for: its changes go out as they come, and its opens
        // and closes are nobody's business.
        EventKind kind = EventKind::other;
        if (report.mask & (IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            continue;
        } else if (report.mask & IN_CREATE) {
            kind = EventKind::create;
            // Nobody to tell if this fails: the folder just goes unwatched.
            watch_tree(state, place.root, item);
        } else if (report.mask & (IN_DELETE | IN_DELETE_SELF)) {
            kind = EventKind::remove;
        } else if (report.mask & (IN_MODIFY | IN_ATTRIB)) {
            kind = EventKind::write;
        } else if (report.mask & IN_MOVED_FROM) {
            kind = EventKind::rename;
            forget_tree(state, place.root, item);
        } else if (report.mask & IN_MOVED_TO) {
            kind = EventKind::rename;
            watch_tree(state, place.root, item);
        } else if (report.mask & IN_MOVE_SELF) {
            kind = EventKind::rename;
        }
        state.held.take_final(place.root, path, kind, now);
    }
}

// How long the reading thread may wait for reports before a held change is due; -1 for ever.
int poll_timeout_ms(const HeldChanges& held) {
    const std::optional<HeldChanges::Clock::time_point> next = held.next_release();
    if (!next) {
        return -1;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*next - HeldChanges::Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60'000));
}

// The body of the reading thread. It ends when the notifier is released (the wake-up descriptor
// becomes readable, or a send finds the sender taken away) or when the receiver is gone.
void read_changes(State& state) {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd waits[2] = {{state.inotify.fd, POLLIN, 0}, {state.wake.fd, POLLIN, 0}};
    std::vector<WatchEvent> events;
    for (;;) {
        if (::poll(waits, 2, poll_timeout_ms(state.held)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fatal(std::error_code(errno, std::system_category()));
        }
        if (waits[1].revents != 0) {
            return;
        }
        if (waits[0].revents != 0 && (waits[0].revents & POLLIN) == 0) {
            fatal("file watcher: inotify descriptor failed");
        }
        if (waits[0].revents & POLLIN) {
            const ssize_t length = ::read(state.inotify.fd, buffer, sizeof buffer);
            if (length < 0 && errno != EINTR && errno != EAGAIN) {
                fatal(std::error_code(errno, std::system_category()));
            }
            const HeldChanges::Clock::time_point now = HeldChanges::Clock::now();
            std::lock_guard lock(state.watch_mutex);
            for (ssize_t offset = 0; offset < length;) {
                const auto* report = reinterpret_cast<const inotify_event*>(buffer + offset);
                translate(state, *report, now);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + report->len);
            }
        }
        state.held.release(HeldChanges::Clock::now(), events);
        {
            std::lock_guard lock(state.send_mutex);
            for (WatchEvent& event : events) {
                if (!state.events.send(std::move(event))) {
                    return;
                }
            }
        }
        events.clear();
    }
}

} // namespace

std::variant<FileWatcher, WatchError> FileWatcher::create(Sender<WatchEvent> events) {
    auto state = std::make_shared<State>(std::move(events));
    state->inotify.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotify.fd < 0) {
        return WatchError{readable_errno(errno)};
    }
    state->wake.fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake.fd < 0) {
        return WatchError{readable_errno(errno)};
    }
    try {
        std::thread([state] {
            run_fatal_boundary([&] {
                read_changes(*state);
                return 0;
            });
        }).detach();
    } catch (const std::system_error& error) {
        return WatchError{readable_os_error(error.code())};
    }
    return FileWatcher(std::move(state));
}

FileWatcher::FileWatcher(std::shared_ptr<detail::FileWatcherState> state) noexcept
    : state_(std::move(state)) {}

FileWatcher::FileWatcher(FileWatcher&& other) noexcept : state_(std::move(other.state_)) {}

FileWatcher& FileWatcher::operator=(FileWatcher&& other) noexcept {
    if (this != &other) {
        stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

FileWatcher::~FileWatcher() {
    stop();
}

void FileWatcher::stop() noexcept {
    if (!state_) {
        return;
    }
    // First the sender, so that nothing is sent after this returns; then the wake-up, so that a
    // thread waiting for reports ends too. The thread is not waited for.
    Sender<WatchEvent> events = [&] {
        std::lock_guard lock(state_->send_mutex);
        return std::move(state_->events);
    }();
    const std::uint64_t one = 1;
    // Cannot fail: the counter would have to overflow.
    if (::write(state_->wake.fd, &one, sizeof one) < 0) {
    }
    state_.reset();
}

std::optional<WatchError> FileWatcher::watch(const fs::path& path) {
    if (!state_) {
        return WatchError{"watch on a moved-from file watcher"};
    }
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && status.type() != fs::file_type::not_found) {
        return WatchError{readable_os_error(error)};
    }
    const bool folder = fs::is_directory(status);
    if (!folder && !fs::is_regular_file(status)) {
        return WatchError{neither_message};
    }

    std::lock_guard lock(state_->watch_mutex);
    std::vector<fs::path>& roots = state_->roots;
    const auto known = std::find_if(roots.begin(), roots.end(), [&](const fs::path& root) {
        return root.native() == path.native();
    });
    const std::size_t root = static_cast<std::size_t>(known - roots.begin());
    if (known == roots.end()) {
        roots.push_back(path);
    }
    if (folder) {
        if (const int failed = watch_tree(*state_, root, {})) {
            return WatchError{readable_errno(failed)};
        }
        return std::nullopt;
    }
    const int wd = ::inotify_add_watch(state_->inotify.fd, path.c_str(), change_mask);
    if (wd < 0) {
        return WatchError{readable_errno(errno)};
    }
    add_place(*state_, wd, {root, {}, false});
    return std::nullopt;
}

} // namespace platform
