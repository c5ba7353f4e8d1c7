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
    closed_written,
    closed_unwritten,
    removed,
    moved_away,
    moved_here,
};

// Holds back the changes of files until their content is final, so that whoever reloads a file on
// its event reads what its writer meant, not a file half written, emptied for a moment or missing
// between an unlink and a new file under the name.
//
// Each file (one per watch it lies below) has at most one held change; every record about it
// pushes the release back. A file is released:
// - at once, when a new file is renamed over it: a rename is the one save that is complete the
//   moment it is seen;
// - `settle` after its last record, once every writer that opened it since the change began has
//   closed it; the window covers tools that close a file and open it again to write it (an image
//   tool empties the file first, then writes it);
// - `gone` after its removal or its rename away, if no file has appeared under its name since;
// - `stall` after its last record, while a writer is still at work or holds it open: a writer that
//   never closes, or an open that the kernel did not report, must not keep a change back for ever.
// Records about files that no change has begun on (opens and closes by readers) are dropped.
//
// A folder's change, and changes lost in a full kernel queue, are not held: `take_final` and
// `take_lost`. Released events come earliest deadline first; among equal deadlines, in the order
// of their last records.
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
    // The kernel dropped records: one pathless event, held like a closed file, since the lost
    // records may belong to a writer still at work.
    void take_lost(Clock::time_point now);

    // Appends the changes due by `now` to `out`, in release order.
    void release(Clock::time_point now, std::vector<WatchEvent>& out);
    // When the next held change is due; none when nothing is held.
    [[nodiscard]] std::optional<Clock::time_point> next_release() const;

  private:
    struct Held {
        std::size_t watch;
        std::optional<std::filesystem::path> path; // none for lost records
        EventKind kind = EventKind::write;         // what a final or gone change says
        bool began_with_creation = false;
        bool final = false;   // released at its last record
        bool away = false;    // removed or renamed away, nothing new under the name yet
        bool written = false; // modified since a writer last closed it
        int opens = 0;        // opens since the change began, less closes
        Clock::time_point last;
        std::uint64_t order = 0;

        [[nodiscard]] Clock::time_point deadline() const;
        [[nodiscard]] EventKind released_kind() const;
    };

    Held* find(std::size_t watch, const std::optional<std::filesystem::path>& path);
    Held& touch(Held* found, std::size_t watch, const std::optional<std::filesystem::path>& path,
                Clock::time_point now);

    std::vector<Held> held_;
    std::uint64_t next_order_ = 0;
};

} // namespace platform
