#include "platform/held_changes.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace platform {

HeldChanges::Clock::time_point HeldChanges::Held::deadline() const {
    if (final) {
        return last;
    }
    if (away) {
        return last + gone;
    }
    if (written || opens > 0) {
        return last + stall;
    }
    return last + settle;
}

EventKind HeldChanges::Held::released_kind() const {
    if (final || away || !path) {
        return kind;
    }
    return began_with_creation ? EventKind::create : EventKind::write;
}

HeldChanges::Held* HeldChanges::find(std::size_t watch,
                                     const std::optional<std::filesystem::path>& path) {
    const auto found = std::find_if(held_.begin(), held_.end(), [&](const Held& held) {
        return held.watch == watch && held.path == path;
    });
    return found == held_.end() ? nullptr : &*found;
}

// The held change `found` of the path, or one begun now when there was none; its release is
// pushed back. Opens counted before the change began stay counted as earlier ones; an entry that
// only counted them holds nothing else.
HeldChanges::Held& HeldChanges::change(Held* found, std::size_t watch,
                                       const std::optional<std::filesystem::path>& path,
                                       Clock::time_point now) {
    Held& held = found ? *found : held_.emplace_back(Held{.watch = watch, .path = path});
    held.changed = true;
    held.last = now;
    held.order = next_order_++;
    return held;
}

// Ends one open of the file. A read-only close belongs to a reader, so it ends an open from before
// the change first, leaving those made during the change (where a writer's reopen lies) counted;
// a writer's close ends one made during the change first. Closes beyond the opens seen (of opens
// the hold never saw, or merged by the kernel) count for nothing.
void HeldChanges::close(Held* found, FileRecord record) {
    int& first = record == FileRecord::closed_unwritten ? found->earlier_opens : found->opens;
    int& second = record == FileRecord::closed_unwritten ? found->opens : found->earlier_opens;
    if (first > 0) {
        --first;
    } else if (second > 0) {
        --second;
    }
}

void HeldChanges::take(std::size_t watch, const std::filesystem::path& path, FileRecord record,
                       Clock::time_point now) {
    Held* const found = find(watch, path);
    if (record == FileRecord::opened) {
        Held& held = found ? *found : held_.emplace_back(Held{.watch = watch, .path = path});
        ++(held.changed ? held.opens : held.earlier_opens);
        return;
    }
    if (record == FileRecord::closed_unwritten) {
        if (found) {
            close(found, record);
            if (!found->changed && found->earlier_opens == 0) {
                held_.erase(held_.begin() + (found - held_.data()));
            }
        }
        return;
    }
    if (record == FileRecord::closed_written && found) {
        close(found, record);
    }
    const bool fresh = found == nullptr || !found->changed;
    Held& held = change(found, watch, path, now);
    held.final = record == FileRecord::moved_here;
    switch (record) {
    case FileRecord::created:
        // Made anew after a removal, it replaces the file: a write. Found again by a folder's
        // listing as its creation is reported, it stays what it was.
        if (fresh || held.away) {
            held.began_with_creation = fresh;
        }
        held.away = false;
        break;
    case FileRecord::modified:
        held.written = true;
        held.away = false;
        break;
    case FileRecord::attributes:
    case FileRecord::closed_written:
        held.written = held.written && record != FileRecord::closed_written;
        break;
    case FileRecord::removed:
    case FileRecord::moved_away:
        // Whoever had the old file open closes it under the old name, but it is not the new file.
        held.kind = record == FileRecord::removed ? EventKind::remove : EventKind::rename;
        held.away = true;
        held.written = false;
        held.opens = 0;
        held.earlier_opens = 0;
        break;
    case FileRecord::moved_here:
        held.kind = EventKind::rename;
        held.away = false;
        held.written = false;
        held.opens = 0;
        held.earlier_opens = 0;
        break;
    case FileRecord::opened:
    case FileRecord::closed_unwritten:
        break; // taken above
    }
}

void HeldChanges::take_final(std::size_t watch, const std::filesystem::path& path, EventKind kind,
                             Clock::time_point now) {
    Held& held = change(find(watch, path), watch, path, now);
    held.kind = kind;
    held.final = true;
    held.away = false;
}

void HeldChanges::take_lost(Clock::time_point now) {
    Held& held = change(find(0, std::nullopt), 0, std::nullopt, now);
    held.kind = EventKind::other;
    held.away = true;
}

void HeldChanges::release(Clock::time_point now, std::vector<WatchEvent>& out) {
    const auto due = std::stable_partition(held_.begin(), held_.end(), [&](const Held& held) {
        return !held.changed || held.deadline() > now;
    });
    std::sort(due, held_.end(), [](const Held& a, const Held& b) {
        return std::tuple(a.deadline(), a.order) < std::tuple(b.deadline(), b.order);
    });
    std::vector<Held> still_open;
    for (auto held = due; held != held_.end(); ++held) {
        out.push_back({held->path, held->released_kind()});
        // Opens not yet closed carry over to the file's next change as earlier ones.
        if (const int opens = held->opens + held->earlier_opens; opens > 0) {
            still_open.push_back(
                Held{.watch = held->watch, .path = std::move(held->path), .earlier_opens = opens});
        }
    }
    held_.erase(due, held_.end());
    std::move(still_open.begin(), still_open.end(), std::back_inserter(held_));
}

std::optional<HeldChanges::Clock::time_point> HeldChanges::next_release() const {
    std::optional<Clock::time_point> next;
    for (const Held& held : held_) {
        if (held.changed && (!next || held.deadline() < *next)) {
            next = held.deadline();
        }
    }
    return next;
}

} // namespace platform
