#include "platform/file_watcher.hpp"

#include "platform/fatal.hpp"
#include "platform/held_changes.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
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

// What one inotify watch is for, below which watched path (an index into `roots`).
enum class Role {
    folder, // the watched folder, or a folder below it, at `relative`
    file,   // a file watched by itself
    parent, // the folder that holds a watched folder, whose name it looks out for
};

struct Place {
    std::size_t root;
    fs::path relative; // empty but for folders below the watched one
    Role role;

    bool operator==(const Place&) const = default;
};

// One inotify watch: what it is for, and, where it watches a folder, the names of the items in it
// that are not folders, so that their removal can be reported when the folder itself goes.
struct Watch {
    std::vector<Place> places;
    std::set<fs::path> files;
};

// A path handed to `FileWatcher::watch`.
struct Root {
    fs::path path; // as handed over
    bool present;  // a folder under the path is watched now (never, for a file watched by itself)
    fs::path name; // what the folder is called in the folder that holds it; empty when not followed
};

// Shared by the notifier and its reading thread; whichever lets go last frees it.
struct FileWatcherState {
    explicit FileWatcherState(Sender<WatchEvent> sender) : events(std::move(sender)) {}

    FileDescriptor inotify;
    FileDescriptor wake; // an eventfd; written once to end the reading thread

    // Guards `roots` and `watches`: `watch` adds to them on the owner's thread, the reading thread
    // follows folders that come and go.
    std::mutex watch_mutex;
    std::vector<Root> roots;
    std::unordered_map<int, Watch> watches;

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
using detail::Role;
using Time = HeldChanges::Clock::time_point;

// What the folder that holds a watched folder is watched for: that folder's going and coming.
constexpr std::uint32_t parent_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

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
    std::vector<Place>& list = state.watches[wd].places;
    if (std::find(list.begin(), list.end(), place) == list.end()) {
        list.push_back(std::move(place));
    }
}

bool is_folder_place(const Place& place, std::size_t root, const fs::path& relative) {
    return place.role == Role::folder && place.root == root && is_within(place.relative, relative);
}

// The inotify watch of the folder at `relative` below watched path `root`, if it is watched.
std::optional<int> folder_watch(const State& state, std::size_t root, const fs::path& relative) {
    for (const auto& [wd, watch] : state.watches) {
        for (const Place& place : watch.places) {
            if (place.role == Role::folder && place.root == root && place.relative == relative) {
                return wd;
            }
        }
    }
    return std::nullopt;
}

int add_folder_watch(const State& state, std::size_t root, const fs::path& relative) {
    // Links below the watched path are not followed, which also keeps link cycles out.
    const std::uint32_t flags = change_mask | IN_ONLYDIR | (relative.empty() ? 0 : IN_DONT_FOLLOW);
    return ::inotify_add_watch(state.inotify.fd, join(state.roots[root].path, relative, {}).c_str(),
                               flags);
}

// Watches the folder at `relative` below watched path `root`, and every folder below it, and
// notes the files in each. With `arrived`, the folder has just come under the path, and each file
// found is handed to the hold as created then. Returns the first error that matters (errno), or 0.
// A folder below the watched one that went away, turned into a file or is closed to us while we
// looked is skipped: that is no reason to refuse the rest.
int watch_tree(State& state, std::size_t root, const fs::path& relative,
               std::optional<Time> arrived) {
    const int wd = add_folder_watch(state, root, relative);
    if (wd < 0) {
        const int error = errno;
        if (!relative.empty() && (error == ENOENT || error == ENOTDIR || error == EACCES)) {
            return 0;
        }
        return error;
    }
    add_place(state, wd, {root, relative, Role::folder});
    const fs::path folder = join(state.roots[root].path, relative, {});
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path name = entry->path().filename();
        std::error_code type_error;
        if (entry->symlink_status(type_error).type() == fs::file_type::directory) {
            if (const int failed = watch_tree(state, root, child(relative, name), arrived)) {
                return failed;
            }
            continue;
        }
        state.watches[wd].files.insert(name);
        if (arrived) {
            state.held.take(root, join(folder, {}, name), FileRecord::created, *arrived);
        }
    }
    return 0;
}

// Drops the watches of the folder at `relative` below watched path `root` and of every folder
// below it: the folder has gone, and what happens to it elsewhere is not under the path.
void forget_tree(State& state, std::size_t root, const fs::path& relative) {
    for (auto watch = state.watches.begin(); watch != state.watches.end();) {
        std::erase_if(watch->second.places,
                      [&](const Place& place) { return is_folder_place(place, root, relative); });
        if (watch->second.places.empty()) {
            ::inotify_rm_watch(state.inotify.fd, watch->first);
            watch = state.watches.erase(watch);
        } else {
            ++watch;
        }
    }
}

// The folder at `relative` below watched path `root` was removed or renamed away (`record`): each
// file known below it goes to the hold as that record, and so does the folder, so that a folder
// put back under the path in time makes them changes rather than removals.
void folder_gone(State& state, std::size_t root, const fs::path& relative, FileRecord record,
                 Time now) {
    detail::Root& watched = state.roots[root];
    if (relative.empty()) {
        if (!watched.present) {
            return; // its parent and the folder itself both tell of it
        }
        watched.present = false;
    }
    std::vector<fs::path> files;
    for (const auto& [wd, watch] : state.watches) {
        for (const Place& place : watch.places) {
            if (is_folder_place(place, root, relative)) {
                for (const fs::path& name : watch.files) {
                    files.push_back(join(watched.path, place.relative, name));
                }
            }
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        state.held.take(root, file, record, now);
    }
    state.held.take(root, join(watched.path, relative, {}), record, now);
    forget_tree(state, root, relative);
}

// A folder came under `relative` below watched path `root` (`kind`: made, or renamed here): it is
// watched, and the files in it are reported as they are now. A folder that it replaced has gone.
void folder_arrived(State& state, std::size_t root, const fs::path& relative, EventKind kind,
                    Time now) {
    const int wd = add_folder_watch(state, root, relative);
    if (const std::optional<int> old = folder_watch(state, root, relative); old && *old != wd) {
        folder_gone(state, root, relative, FileRecord::removed, now);
    }
    // Nobody to tell if this fails: the folder just goes unwatched.
    if (wd >= 0 && watch_tree(state, root, relative, now) == 0 && relative.empty()) {
        state.roots[root].present = true;
    }
    state.held.take_final(root, join(state.roots[root].path, relative, {}), kind, now);
}

// Watches the folder that holds the watched folder `root`, to see another folder come under the
// path when the one watched goes. Nothing is followed where the path has no such folder (a root,
// ".", a path ending in "..") or where the folder named is not the one reached through the path
// (".." after a link); nor where that folder cannot be watched.
void follow(State& state, std::size_t root) {
    detail::Root& watched = state.roots[root];
    fs::path normal = watched.path.lexically_normal();
    if (!normal.has_filename()) {
        normal = normal.parent_path(); // a trailing separator
    }
    const fs::path name = normal.filename();
    if (name.empty() || name == "." || name == "..") {
        return;
    }
    const fs::path parent = normal.has_parent_path() ? normal.parent_path() : fs::path(".");
    struct stat reached {};
    struct stat named {};
    if (::stat(watched.path.c_str(), &reached) != 0 ||
        ::stat((parent / name).c_str(), &named) != 0 || reached.st_dev != named.st_dev ||
        reached.st_ino != named.st_ino) {
        return;
    }
    const int wd = ::inotify_add_watch(state.inotify.fd, parent.c_str(),
                                       parent_mask | IN_MASK_ADD | IN_ONLYDIR);
    if (wd < 0) {
        return;
    }
    add_place(state, wd, {root, {}, Role::parent});
    watched.name = name;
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

// A report on the folder that holds watched folder `root`: only its entry of that name counts.
void parent_report(State& state, std::size_t root, const fs::path& name, std::uint32_t mask,
                   Time now) {
    if (name.empty() || name != state.roots[root].name) {
        return;
    }
    if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        folder_gone(state, root, {},
                    (mask & IN_DELETE) ? FileRecord::removed : FileRecord::moved_away, now);
    } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
        folder_arrived(state, root, {}, (mask & IN_CREATE) ? EventKind::create : EventKind::rename,
                       now);
    }
}

// A report on a watched folder, or on a folder below one, at `place`.
void folder_report(State& state, const Place& place, const fs::path& name, std::uint32_t mask,
                   Time now) {
    const std::size_t root = place.root;
    if (name.empty()) {
        // A folder below a watched one reports changes of itself, and so does its parent; only
        // the parent's report is taken.
        if (!place.relative.empty()) {
            return;
        }
        if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            folder_gone(state, root, {},
                        (mask & IN_DELETE_SELF) ? FileRecord::removed : FileRecord::moved_away,
                        now);
        } else if (mask & (IN_MODIFY | IN_ATTRIB)) {
            state.held.take_final(root, state.roots[root].path, EventKind::write, now);
        }
        return;
    }
    const fs::path item = child(place.relative, name);
    if (!(mask & IN_ISDIR)) {
        if (const std::optional<FileRecord> record = file_record(mask)) {
            state.held.take(root, join(state.roots[root].path, item, {}), *record, now);
        }
        return;
    }
    // A folder has no writer to wait for: its changes go out as they come, but for its going,
    // which is held as a file's is. Its opens and closes are nobody's business.
    if (mask & IN_CREATE) {
        folder_arrived(state, root, item, EventKind::create, now);
    } else if (mask & IN_MOVED_TO) {
        folder_arrived(state, root, item, EventKind::rename, now);
    } else if (mask & IN_DELETE) {
        folder_gone(state, root, item, FileRecord::removed, now);
    } else if (mask & IN_MOVED_FROM) {
        folder_gone(state, root, item, FileRecord::moved_away, now);
    } else if (mask & (IN_MODIFY | IN_ATTRIB)) {
        state.held.take_final(root, join(state.roots[root].path, item, {}), EventKind::write, now);
    }
}

// Hands one kernel report to the hold (once for each watched path it lies below) and keeps the
// watches in step with folders that come and go. Runs under `watch_mutex`.
void translate(State& state, const inotify_event& report, Time now) {
    if (report.mask & IN_Q_OVERFLOW) {
        state.held.take_lost(now);
        return;
    }
    if (report.mask & IN_IGNORED) {
        state.watches.erase(report.wd);
        return;
    }
    const auto found = state.watches.find(report.wd);
    if (found == state.watches.end()) {
        return; // a watch dropped a moment ago
    }
    const fs::path name = report.len > 0 ? fs::path(report.name) : fs::path();
    detail::Watch& watch = found->second;
    constexpr std::uint32_t comes_or_goes = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
    if ((report.mask & comes_or_goes) && !(report.mask & IN_ISDIR) && !name.empty() &&
        std::any_of(watch.places.begin(), watch.places.end(),
                    [](const Place& place) { return place.role == Role::folder; })) {
        if (report.mask & (IN_CREATE | IN_MOVED_TO)) {
            watch.files.insert(name);
        } else {
            watch.files.erase(name);
        }
    }
    // A copy: following folders adds and drops watches.
    const std::vector<Place> places = watch.places;
    for (const Place& place : places) {
        switch (place.role) {
        case Role::parent:
            parent_report(state, place.root, name, report.mask, now);
            break;
        case Role::file:
            if (const std::optional<FileRecord> record = file_record(report.mask)) {
                state.held.take(place.root, state.roots[place.root].path, *record, now);
            }
            break;
        case Role::folder:
            folder_report(state, place, name, report.mask, now);
            break;
        }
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
    std::vector<detail::Root>& roots = state_->roots;
    const auto known = std::find_if(roots.begin(), roots.end(), [&](const detail::Root& root) {
        return root.path.native() == path.native();
    });
    const std::size_t root = static_cast<std::size_t>(known - roots.begin());
    if (known == roots.end()) {
        roots.push_back({.path = path, .present = false, .name = {}});
    }
    if (folder) {
        if (const int failed = watch_tree(*state_, root, {}, std::nullopt)) {
            return WatchError{readable_errno(failed)};
        }
        roots[root].present = true;
        follow(*state_, root);
        return std::nullopt;
    }
    const int wd = ::inotify_add_watch(state_->inotify.fd, path.c_str(), change_mask);
    if (wd < 0) {
        return WatchError{readable_errno(errno)};
    }
    add_place(*state_, wd, {root, {}, Role::file});
    return std::nullopt;
}

} // namespace platform
