#pragma once

#include "platform/file_watcher.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// What the kernel said about one file, as the notifier's hold tells the records apart.
enum class FileRecord {
    created,
    modified,
    attributes,
    opened,
    closed_written, // closed by a program that had it open for writing, whether it wrote or not
    closed_unwritten,
    removed,
    moved_away,
    moved_here,
};

// Holds back the changes of files until their content is final, so that whoever reloads a file on
// its event reads what its writer meant, not a file half written, emptied for a moment or missing
// between an unlink and a new file under the name.
//
// A change is every record but an open and a read-only close: a creation, a write, a change of
// attributes, a removal, a rename, and a close by a program that had the file open for writing
// (the kernel reports no writes made through a shared memory mapping, so that close is the only
// sign of them; a writer that wrote nothing brings an event all the same). Each file (one per watch
// it lies below) has at most one held change, and every further change pushes its release back.
// A file is released:
// - at once, when a new file is renamed over it: a rename is the one save that is complete the
//   moment it is seen;
// - `settle` after its last change, once every open seen since the change began has been closed;
//   the window covers tools that close a file and open it again to write it (an image tool empties
//   the file first, then writes it);
// - `gone` after its removal or its rename away, if no file has appeared under its name since;
// - `stall` after its last change, while a writer is still at work or an open is not yet closed: a
//   writer that never closes, or a program that keeps the file open, must not keep a change back
//   for ever.
// Opens and read-only closes are no changes: they never push a release back, so programs that
// only read a file hold a change for at most `stall` after its last change.
//
// An open does not say whether it is for writing, so each open is taken for a writer's until its
// close says otherwise. Opens from before the change began are counted apart from those during it:
// a read-only close ends one of the earlier opens first, so that a reader that had the file open
// before a writer emptied it cannot release the change while the writer's reopen is still pending.
// The kernel merges two identical records in a row, so when another program opens the file just
// as its writer reopens it, that program's close can release the change before the writer writes.
//
// A folder's change is released as it is (`take_final`), after whatever was held for that path;
// a folder removed or renamed away is held like a file (`take` with `removed` or `moved_away`), so
// that a folder put back under its name within `gone` brings one event. Changes lost in a full
// kernel queue are held as a removal is (`take_lost`). Released events come earliest deadline
// first; among equal deadlines, in the order of their last changes.
//
// A plain value over a clock that its caller reads; the notifier's reading thread owns one.
class HeldChanges {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration settle = std::chrono::milliseconds(30);
    static constexpr Clock::duration gone = std::chrono::milliseconds(100);
    static constexpr Clock::duration stall = std::chrono::seconds(2);

    // One record about the file `path`, found below watch number `watch`.
    void take(std::size_t watch, const std::filesystem::path& path, FileRecord record,
              Clock::time_point now);
    // A change released as it is, after whatever was held for that path.
    void take_final(std::size_t watch, const std::filesystem::path& path, EventKind kind,
                    Clock::time_point now);
    // The kernel dropped records: one pathless event, held as long as a removal, since the lost
    // records may be a writer's or an unlink whose file is about to come back.
    void take_lost(Clock::time_point now);

    // Appends the changes due by `now` to `out`, in release order.
    void release(Clock::time_point now, std::vector<WatchEvent>& out);
    // When the next held change is due; none when nothing is held.
    [[nodiscard]] std::optional<Clock::time_point> next_release() const;

  private:
    // A file's held change, or, with `changed` clear, only the opens of a file that no change has
    // begun on, kept so that their closes are told from those of opens made during a change.
    struct Held {
        std::size_t watch;
        std::optional<std::filesystem::path> path; // none for lost records
        bool changed = false;
        EventKind kind = EventKind::write; // what a final or gone change says
        bool began_with_creation = false;
        bool final = false;       // released at its last change
        bool away = false;        // removed or renamed away, nothing new under the name yet
        bool written = false;     // modified since a writer last closed it
        int opens = 0;            // opens since the change began, less the closes matched to them
        int earlier_opens = 0;    // opens from before the change began, less their closes
        Clock::time_point last{}; // the last change
        std::uint64_t order = 0;

        [[nodiscard]] Clock::time_point deadline() const;
        [[nodiscard]] EventKind released_kind() const;
    };

    Held* find(std::size_t watch, const std::optional<std::filesystem::path>& path);
    Held& change(Held* found, std::size_t watch, const std::optional<std::filesystem::path>& path,
                 Clock::time_point now);
    void close(Held* found, FileRecord record);

    std::vector<Held> held_;
    std::uint64_t next_order_ = 0;
};

} // namespace platform
