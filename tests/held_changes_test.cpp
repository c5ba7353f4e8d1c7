// When a held file change goes out, on a clock of the test's own: each row is the kernel's
// records about files, each at a time, and the events that must come out, each at its time.
#include "platform/held_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::EventKind;
using platform::FileRecord;
using platform::HeldChanges;
using Clock = HeldChanges::Clock;

// One record, `at` milliseconds into the row. A `kind` makes it a change that is not held.
struct Step {
    int at;
    const char* path;
    std::optional<FileRecord> record;
    std::optional<EventKind> kind = std::nullopt;
    std::size_t watch = 0;
};

struct Out {
    int at; // the millisecond at which it comes out
    std::string path;
    EventKind kind;
    bool operator==(const Out&) const = default;
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Out& event) {
    return out << event.path << " kind " << static_cast<int>(event.kind) << " at " << event.at
               << " ms";
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Out> expected;
};

[[maybe_unused]] void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

constexpr int settle = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(HeldChanges::settle).count());
constexpr int gone = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(HeldChanges::gone).count());
constexpr int stall = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(HeldChanges::stall).count());

constexpr auto created = FileRecord::created;
constexpr auto modified = FileRecord::modified;
constexpr auto attributes = FileRecord::attributes;
constexpr auto opened = FileRecord::opened;
constexpr auto closed_written = FileRecord::closed_written;
constexpr auto closed_unwritten = FileRecord::closed_unwritten;
constexpr auto removed = FileRecord::removed;
constexpr auto moved_away = FileRecord::moved_away;
constexpr auto moved_here = FileRecord::moved_here;

// The steps of a row with a reader that opens `path` every 5 ms from `first` ms on, and closes it
// `open_for` ms after each open, up to `until` ms; merged in time order.
std::vector<Step> with_reader(std::vector<Step> steps, const char* path, int first, int open_for,
                              int until) {
    for (int at = first; at + open_for <= until; at += 5) {
        steps.push_back({at, path, opened});
        steps.push_back({at + open_for, path, closed_unwritten});
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    return steps;
}

const Case cases[] = {
    {"written_in_place_goes_out_a_settle_after_its_close",
     {{0, "a", opened}, {0, "a", modified}, {5, "a", modified}, {10, "a", closed_written}},
     {{10 + settle, "a", EventKind::write}}},
    {"a_new_file_is_a_creation",
     {{0, "a", created}, {0, "a", opened}, {1, "a", modified}, {2, "a", closed_written}},
     {{2 + settle, "a", EventKind::create}}},
    {"attributes_alone_settle_too", {{0, "a", attributes}}, {{settle, "a", EventKind::write}}},
    // An image tool: emptied and closed, opened again, and written once the picture is encoded.
    {"reopened_within_the_settle_is_held_until_its_last_close",
     {{0, "a", modified},
      {1, "a", closed_written},
      {2, "a", opened},
      {2, "a", modified},
      {400, "a", modified},
      {401, "a", closed_written}},
     {{401 + settle, "a", EventKind::write}}},
    {"a_writer_that_never_closes_is_given_up_on_after_the_stall",
     {{0, "a", modified}, {100, "a", modified}},
     {{100 + stall, "a", EventKind::write}}},
    {"a_file_held_open_is_given_up_on_the_stall_after_its_last_change",
     {{0, "a", attributes}, {5, "a", opened}},
     {{stall, "a", EventKind::write}}},
    // Readers open and close files that no change has begun on: nothing comes of it.
    {"reads_alone_bring_nothing",
     {{0, "a", opened}, {1, "a", closed_unwritten}, {2, "a", opened}},
     {}},
    // A reader's open and close push nothing back; a close beyond the opens seen counts for
    // nothing.
    {"a_reader_closing_ends_its_open",
     {{0, "a", modified},
      {0, "a", closed_written},
      {1, "a", opened},
      {2, "a", closed_unwritten},
      {3, "a", closed_unwritten}},
     {{settle, "a", EventKind::write}}},
    {"a_reader_every_5_ms_does_not_push_the_settle_back",
     with_reader({{0, "a", modified}, {1, "a", closed_written}}, "a", 3, 1, 2000),
     {{1 + settle, "a", EventKind::write}}},
    {"readers_that_keep_it_open_hold_it_for_the_stall_after_its_last_change",
     with_reader({{0, "a", modified}, {1, "a", closed_written}}, "a", 2, 7, 2400),
     {{1 + stall, "a", EventKind::write}}},
    // A reader that had the file open before an image tool emptied it closes it while the tool
    // encodes: its close is read-only, so it ends its own open, not the tool's reopen.
    {"a_reader_from_before_the_change_cannot_release_a_writers_reopen",
     {{0, "a", opened}, // the reader
      {1, "a", opened}, // the tool, emptying it
      {1, "a", modified},
      {2, "a", closed_written},
      {3, "a", opened}, // the tool again, to write
      {10, "a", closed_unwritten},
      {400, "a", modified},
      {401, "a", closed_written}},
     {{401 + settle, "a", EventKind::write}}},
    // The kernel reports no writes through a shared mapping: the writer's close stands for them.
    {"a_writers_close_is_a_write_even_without_a_write_seen",
     {{0, "a", opened}, {1, "a", closed_written}},
     {{1 + settle, "a", EventKind::write}}},
    {"a_writer_still_open_at_the_stall_brings_a_second_event_with_its_close",
     {{0, "a", opened}, {1, "a", modified}, {2100, "a", closed_written}},
     {{1 + stall, "a", EventKind::write}, {2100 + settle, "a", EventKind::write}}},
    {"removed_goes_out_after_the_gone_window",
     {{0, "a", removed}},
     {{gone, "a", EventKind::remove}}},
    {"renamed_away_goes_out_after_the_gone_window",
     {{0, "a", moved_away}},
     {{gone, "a", EventKind::rename}}},
    // Version control: unlink, create, write, close.
    {"removed_and_made_again_goes_out_as_the_new_file",
     {{0, "a", removed},
      {50, "a", created},
      {50, "a", opened},
      {51, "a", modified},
      {52, "a", closed_written}},
     {{52 + settle, "a", EventKind::write}}},
    // A folder that came under a watched path is listed while the creation of a file in it is
    // reported: the file is still new.
    {"a_creation_seen_twice_is_still_a_creation",
     {{0, "a", created}, {1, "a", created}, {1, "a", closed_written}},
     {{1 + settle, "a", EventKind::create}}},
    {"moved_here_goes_out_at_once_and_ends_what_was_held",
     {{0, "a", modified}, {0, "a", closed_written}, {3, "a", moved_here}},
     {{3, "a", EventKind::rename}}},
    {"written_after_it_was_moved_here_is_held_again",
     {{0, "a", moved_here}, {0, "a", opened}, {0, "a", modified}, {1, "a", closed_written}},
     {{1 + settle, "a", EventKind::write}}},
    // A save through a temporary file: the asset at once, the temporary name once it is gone.
    {"save_through_a_temporary_file",
     {{0, "a.tmp", created},
      {0, "a.tmp", opened},
      {1, "a.tmp", modified},
      {1, "a.tmp", closed_written},
      {2, "a.tmp", moved_away},
      {2, "a", moved_here}},
     {{2, "a", EventKind::rename}, {2 + gone, "a.tmp", EventKind::rename}}},
    {"a_burst_of_copies_goes_out_once_after_the_last",
     {{0, "a", modified},
      {1, "a", closed_written},
      {3, "a", modified},
      {4, "a", closed_written},
      {6, "a", modified},
      {7, "a", closed_written}},
     {{7 + settle, "a", EventKind::write}}},
    {"each_file_on_its_own",
     {{0, "a", modified}, {0, "a", closed_written}, {5, "b", attributes}},
     {{settle, "a", EventKind::write}, {5 + settle, "b", EventKind::write}}},
    {"one_file_below_two_watches_goes_out_for_each",
     {{0, "a", attributes, std::nullopt, 0}, {0, "a", attributes, std::nullopt, 1}},
     {{settle, "a", EventKind::write}, {settle, "a", EventKind::write}}},
    {"folders_are_not_held",
     {{0, "a", modified}, {0, "a", closed_written}, {1, "dir", std::nullopt, EventKind::create}},
     {{1, "dir", EventKind::create}, {settle, "a", EventKind::write}}},
};

class Hold : public testing::TestWithParam<Case> {};

TEST_P(Hold, ReleasesEachChangeWhenItIsFinal) {
    const Clock::time_point start{};
    HeldChanges held;
    std::vector<Out> seen;
    auto step = GetParam().steps.begin();
    const auto end = GetParam().steps.end();
    // Millisecond by millisecond: the records of each millisecond, then what is due.
    for (int ms = 0; ms <= 500 + stall; ++ms) {
        const Clock::time_point now = start + std::chrono::milliseconds(ms);
        for (; step != end && step->at == ms; ++step) {
            if (step->kind) {
                held.take_final(step->watch, step->path, *step->kind, now);
            } else {
                held.take(step->watch, step->path, *step->record, now);
            }
        }
        std::vector<platform::WatchEvent> events;
        held.release(now, events);
        for (const platform::WatchEvent& event : events) {
            ASSERT_TRUE(event.path);
            seen.push_back({ms, event.path->string(), event.kind});
        }
    }
    ASSERT_EQ(step, end) << "a step lies beyond the run";
    EXPECT_EQ(seen, GetParam().expected);
    EXPECT_FALSE(held.next_release()) << "something is still held";
}

INSTANTIATE_TEST_SUITE_P(HeldChanges, Hold, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(HeldChangesNext, TellsWhenTheEarliestHeldChangeIsDue) {
    const Clock::time_point start{};
    HeldChanges held;
    EXPECT_FALSE(held.next_release());
    held.take(0, "a", removed, start);
    held.take(0, "b", attributes, start + 10ms);
    EXPECT_EQ(held.next_release(), start + 10ms + HeldChanges::settle);
    std::vector<platform::WatchEvent> events;
    held.release(start + 10ms + HeldChanges::settle, events);
    EXPECT_EQ(held.next_release(), start + HeldChanges::gone);
}

// Lost records may hide an unlink whose file is about to come back: they wait as a removal does.
TEST(HeldChangesLost, LostRecordsGoOutWithoutAPathAfterTheRemovalWindow) {
    const Clock::time_point start{};
    HeldChanges held;
    held.take_lost(start);
    held.take_lost(start + 5ms);
    std::vector<platform::WatchEvent> events;
    held.release(start + 4ms + HeldChanges::gone, events);
    EXPECT_TRUE(events.empty());
    held.release(start + 5ms + HeldChanges::gone, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].path);
    EXPECT_EQ(events[0].kind, EventKind::other);
}

} // namespace
