#pragma once

#include "platform/channel.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace platform {

enum class EventKind {
    create, // an item was added
    remove, // an item was removed
    write,  // an item's content, size, times or permissions changed
    rename, // an item got a new name: one event with the old path, one with the new
    other,  // anything else; also the sign that changes were lost (see `WatchEvent`)
};

// One change. `path` is the watched path exactly as it was handed to `FileWatcher::watch`,
// joined with the changed item's path relative to it ("assets" and "sub/Quad.vert" give
// "assets/sub/Quad.vert"); a change to the watched item itself carries the watched path alone.
// Only when the kernel's queue overflowed, and changes were lost, does an event (of kind
// `other`) carry no path; it goes out 100 ms after the overflow, as a removal does, since the
// lost records may be a writer's or an unlink whose file is about to come back.
struct WatchEvent {
    std::optional<std::filesystem::path> path;
    EventKind kind;
};

// Why a notifier could not be created or a path could not be watched, in readable form; the
// caller turns it into a fatal error at its own site.
struct WatchError {
    std::string message;
};

namespace detail {
struct FileWatcherState;
}

// A file-change notifier over inotify. It owns the sending end of an event channel and a thread
// of its own that reads the kernel's reports and sends a `WatchEvent` for each change: creation,
// removal, content or attribute change, and the two halves of a rename. Opening a file and reading
// it causes none; closing a file that was opened for writing counts as a write even when nothing
// was written, since writes through a shared memory mapping bring no other report.
//
// A file's change is reported once its content is final, not while its writer is at work, so
// that a reload on the event reads the file as it was saved (the rules are `HeldChanges`'):
// - a file renamed into place is reported at once;
// - a file written in place is reported 30 ms after its last change, once every open of it seen
//   since the change began has been closed, so a tool that closes and reopens it within that
//   time brings one event, after its last close;
// - a file removed or renamed away is reported 100 ms later if no new file has come under its
//   name by then; one that has (version control unlinks, creates and writes) is reported as the
//   new file is;
// - a writer that holds a file open, or stops writing without closing it, delays its event by
//   at most 2 s after the file's last change; other programs' opens and read-only closes are no
//   changes, and never delay it past that;
// - a read-only close ends an open made before the change began ahead of one made during it, so
//   a reader that had the file open cannot release a change that its writer's reopen holds; but
//   the kernel merges two identical records in a row, so a program's open made just as the
//   writer reopens the file can be counted as the writer's, and its close then release the change
//   before the writer has written;
// - any number of changes to one file before its event goes out bring that one event, whose kind
//   says what happened to it in all: a rename or removal if that came last, else a creation if
//   the file began as new, else a write.
// Saves further apart than that quiet time are separate saves, each with its event; a writer
// that starts again just after an event has gone out may still be at work when the file is read
// for it, which only a rename into place rules out.
//
// A watched folder is followed by its path, and so is every folder below it:
// - a folder removed or renamed away counts as the removal of every file below it, and of
//   itself, each held as a file's removal is; changes in it, wherever it went, are no longer
//   reported;
// - a folder that comes under the path, made or renamed there, is watched, and each file already
//   in it is reported as created (held like any change), so a folder put in the place of one that
//   went within the 100 ms brings a change of each file it has, and a removal of each it lacks.
// The watched folder itself is followed through the folder that holds it, when that one can be
// watched and the path's last component names it (not "." or ".."). Other changes of a folder
// are reported at once. A symbolic link is an item like a file: re-pointing it is a change of
// it, but a change to what it points to is not seen. Each watched path that a change lies below
// brings an event of its own (see `watch`).
//
// Move-only. Its release stops it without waiting for its thread: the thread is asked to end
// and left to do so, and the sending end is released on the spot, so no event arrives after the
// release has returned, and once the receiver has read what was queued it reads the channel as
// closed. Changes still held then are dropped. The thread owns what it uses together with the
// notifier, so whichever ends last frees it.
//
// A folder's creation is reported only once the folder is watched: a change made inside it after
// that event has arrived is reported too.
class FileWatcher {
  public:
    // Sets up inotify and starts the reading thread, which sends on `events`.
    [[nodiscard]] static std::variant<FileWatcher, WatchError> create(Sender<WatchEvent> events);

    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;
    FileWatcher(FileWatcher&& other) noexcept;
    FileWatcher& operator=(FileWatcher&& other) noexcept;
    ~FileWatcher();

    // Watches an existing folder together with every folder below it, now and created later,
    // or an existing file by itself (a watched file that another file replaces, as some editors
    // save, is no longer watched; watch its folder to follow such saves). Anything else is refused
    // with "Input watch path is neither a file nor a directory.", the empty path included (it names
    // no file; it does not stand for the working folder). Watching a path again is accepted and
    // changes nothing: each change still brings one event for it. Two spellings of one folder are
    // two watches, and a change there brings one event for each spelling; so does a folder watched
    // together with a folder or file below it.
    [[nodiscard]] std::optional<WatchError> watch(const std::filesystem::path& path);

  private:
    explicit FileWatcher(std::shared_ptr<detail::FileWatcherState> state) noexcept;
    void stop() noexcept;

    std::shared_ptr<detail::FileWatcherState> state_;
};

static_assert(std::is_nothrow_move_constructible_v<FileWatcher>);

} // namespace platform
