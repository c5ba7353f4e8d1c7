#include "platform/held_changes.hpp"

#include <algorithm>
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
// pushed back.
HeldChanges::Held& HeldChanges::touch(Held* found, std::size_t watch,
                                      const std::optional<std::filesystem::path>& path,
                                      Clock::time_point now) {
    Held& held =
        found ? *found : held_.emplace_back(Held{.watch = watch, .path = path, .last = now});
    held.last = now;
    held.order = next_order_++;
    return held;
}

void HeldChanges::take(std::size_t watch, const std::filesystem::path& path, FileRecord record,
                       Clock::time_point now) {
    Held* const found = find(watch, path);
    const bool fresh = found == nullptr;
    if (fresh && (record == FileRecord::opened || record == FileRecord::closed_unwritten)) {
        return; // a reader, or a writer whose change has not begun
    }
    Held& held = touch(found, watch, path, now);
    held.final = false;
    switch (record) {
    case FileRecord::created:
        held.began_with_creation = fresh;
        held.away = false;
        break;
    case FileRecord::modified:
        held.written = true;
        held.away = false;
        break;
    case FileRecord::attributes:
        break;
    case FileRecord::opened:
        ++held.opens;
        break;
    case FileRecord::closed_written:
        held.written = false;
        held.opens = std::max(held.opens - 1, 0);
        break;
    case FileRecord::closed_unwritten:
        held.opens = std::max(held.opens - 1, 0);
        break;
    case FileRecord::removed:
    case FileRecord::moved_away:
        held.kind = record == FileRecord::removed ? EventKind::remove : EventKind::rename;
        held.away = true;
        held.written = false;
        held.opens = 0;
        break;
    case FileRecord::moved_here:
        held.kind = EventKind::rename;
        held.final = true;
        held.away = false;
        held.written = false;
        held.opens = 0;
        break;
    }
}

void HeldChanges::take_final(std::size_t watch, const std::filesystem::path& path, EventKind kind,
                             Clock::time_point now) {
    Held& held = touch(find(watch, path), watch, path, now);
    held.kind = kind;
    held.final = true;
}

void HeldChanges::take_lost(Clock::time_point now) {
    Held& held = touch(find(0, std::nullopt), 0, std::nullopt, now);
    held.kind = EventKind::other;
}

void HeldChanges::release(Clock::time_point now, std::vector<WatchEvent>& out) {
    const auto due = std::stable_partition(held_.begin(), held_.end(),
                                           [&](const Held& held) { return held.deadline() > now; });
    std::sort(due, held_.end(), [](const Held& a, const Held& b) {
        return std::tuple(a.deadline(), a.order) < std::tuple(b.deadline(), b.order);
    });
    for (auto held = due; held != held_.end(); ++held) {
        out.push_back({std::move(held->path), held->released_kind()});
    }
    held_.erase(due, held_.end());
}

std::optional<HeldChanges::Clock::time_point> HeldChanges::next_release() const {
    std::optional<Clock::time_point> next;
    for (const Held& held : held_) {
        if (!next || held.deadline() < *next) {
            next = held.deadline();
        }
    }
    return next;
}

} // namespace platform
