// The watcher thread's body, fed through its channels by hand.
#include "engine/src/asset_manager.hpp"
#include "testkit/eventually.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace testkit;

namespace {

using engine::ProgramKey;
using platform::EventKind;
using platform::RecvStatus;

const ProgramKey key{"assets/Quad.vert", "assets/Quorvalen16Invite.frag"};

// A running watcher thread of a program and the test's ends of its three channels. The reload
// channel's only sender is the thread's, so the receiver reads "closed" once the thread has ended.
struct RunningWatcher {
    std::optional<platform::Sender<platform::WatchEvent>> events;
    platform::Receiver<ProgramKey> reloads;
    std::optional<platform::Sender<engine::StopSignal>> stop;
    platform::Thread thread;

    // Events handed here are queued before the thread starts, so its first look finds them all.
    static RunningWatcher start(std::vector<platform::WatchEvent> queued = {}) {
        auto [event_sender, event_receiver] = platform::channel<platform::WatchEvent>();
        auto [reload_sender, reload_receiver] = platform::channel<ProgramKey>();
        auto [stop_sender, stop_receiver] = platform::channel<engine::StopSignal>();
        for (auto& event : queued) {
            EXPECT_TRUE(event_sender.send(std::move(event)));
        }
        platform::Thread thread = platform::Thread::spawn(engine::WatcherThreadBody<ProgramKey>{
            std::move(event_receiver), engine::program_paths(key), std::move(reload_sender), key,
            std::move(stop_receiver)});
        return RunningWatcher{std::move(event_sender), std::move(reload_receiver),
                              std::move(stop_sender), std::move(thread)};
    }

    void send(std::optional<std::filesystem::path> path, EventKind kind = EventKind::write) {
        ASSERT_TRUE(events->send(platform::WatchEvent{std::move(path), kind}));
    }

    void stop_and_join() {
        ASSERT_TRUE(stop->send(engine::StopSignal{}));
        thread.join();
    }

    int keys_received() {
        int count = 0;
        while (true) {
            auto received = reloads.try_recv();
            if (received.status != RecvStatus::message) {
                return count;
            }
            EXPECT_EQ(*received.message, key);
            ++count;
        }
    }
};

TEST(WatcherThread, SendsTheKeyForEventsThatEndWithOneOfTheAssetsPaths) {
    struct Case {
        std::optional<std::filesystem::path> path;
        EventKind kind;
        int keys;
    } cases[] = {
        {"assets/Quad.vert", EventKind::write, 1},
        {"assets/Quorvalen16Invite.frag", EventKind::write, 1},
        {"assets/scroller.jpg", EventKind::write, 0},
        {"assets/sub/Quad.vert", EventKind::write, 0}, // a subfolder's file of the same name
        {"assets/quad.vert", EventKind::write, 0},     // letter case counts
        {"myassets/Quad.vert", EventKind::write, 0},   // whole components only
        {"assets/assets/Quad.vert", EventKind::write, 1},
        {"/work/show/assets/Quad.vert", EventKind::create, 1},
        {"assets//Quad.vert", EventKind::write, 1},
        {"Quad.vert", EventKind::write, 0},
        {"assets/Quad.vert", EventKind::remove, 1},
        {"assets/Quad.vert", EventKind::rename, 1},
        {std::nullopt, EventKind::other, 1}, // the kernel lost changes: reload to be safe
    };
    for (const auto& c : cases) {
        RunningWatcher watcher = RunningWatcher::start({platform::WatchEvent{c.path, c.kind}});
        watcher.stop_and_join();
        EXPECT_EQ(watcher.keys_received(), c.keys) << (c.path ? c.path->string() : "(no path)");
    }
}

TEST(WatcherThread, HandlesEveryQueuedEventBeforeTheStopSignal) {
    // Sent from here while it runs, the events could reach it after a look that found none and
    // the stop signal with them; queued before it starts, all five come first.
    RunningWatcher watcher = RunningWatcher::start(
        std::vector<platform::WatchEvent>(5, {"assets/Quad.vert", EventKind::write}));
    watcher.stop_and_join();
    EXPECT_EQ(watcher.keys_received(), 5);
    EXPECT_EQ(watcher.reloads.try_recv().status, RecvStatus::closed);
}

TEST(WatcherThread, AClosedEventChannelKeepsItRunningUntilTheStopSignal) {
    RunningWatcher watcher = RunningWatcher::start();
    watcher.events.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(watcher.reloads.try_recv().status, RecvStatus::empty); // still running
    ASSERT_TRUE(watcher.stop->send(engine::StopSignal{}));
    EXPECT_TRUE(
        eventually([&] { return watcher.reloads.try_recv().status == RecvStatus::closed; }));
    watcher.thread.join();
}

TEST(WatcherThread, AReleasedStopSenderDoesNotEndIt) {
    RunningWatcher watcher = RunningWatcher::start();
    watcher.stop.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watcher.send("assets/Quad.vert");
    EXPECT_TRUE(eventually([&] { return watcher.keys_received() == 1; }));
    // It can never be stopped now; the handle lets it run on when the test ends.
}

TEST(WatcherThread, AFailedSendEndsOnlyThatThreadWithAReport) {
    RunningWatcher watcher = RunningWatcher::start();
    { auto gone = std::move(watcher.reloads); }
    ::testing::internal::CaptureStderr();
    watcher.send("assets/Quad.vert");
    // The thread ends by itself: its stop receiver goes with it, so the stop signal finds no one.
    EXPECT_TRUE(eventually([&] { return !watcher.stop->send(engine::StopSignal{}); }));
    watcher.thread.join();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("fatal error in thread '<unnamed>' at engine/src/asset_manager.hpp:"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("sending on a closed channel"), std::string::npos);
}

TEST(PathEndsWith, ComparesWholeComponentsFromTheEnd) {
    struct Case {
        const char* path;
        const char* suffix;
        bool ends;
    } cases[] = {
        {"assets/Quad.vert", "assets/Quad.vert", true},
        {"x/assets/Quad.vert", "assets/Quad.vert", true},
        {"assets/Quad.vert", "Quad.vert", true},
        {"assets/Quad.vert", "ad.vert", false},
        {"Quad.vert", "assets/Quad.vert", false},
        {"assets/Quad.vert/", "assets/Quad.vert", false},
        {"ASSETS/Quad.vert", "assets/Quad.vert", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::path_ends_with(c.path, c.suffix), c.ends) << c.path << " / " << c.suffix;
    }
}

} // namespace
