// The threaded parts under load: channels with many senders, notifiers made and released while
// files change fast, watcher threads started and stopped while their files change. Meant for
// the thread and address sanitizers as much as for the checks below.
#include "engine/src/asset_manager.hpp"
#include "platform/channel.hpp"
#include "platform/clock.hpp"
#include "platform/file_watcher.hpp"
#include "platform/thread.hpp"
#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/proc_status.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

using namespace testkit;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Received;
using platform::RecvStatus;

constexpr int sender_threads = 16;

// Joins every thread it holds when it ends, also when an assertion leaves the test early.
class Threads {
  public:
    Threads() = default;
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;
    ~Threads() { join(); }

    template <typename Body> void start(Body&& body) {
        threads_.emplace_back(std::forward<Body>(body));
    }
    void join() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    std::vector<std::thread> threads_;
};

// ---- Channels.

TEST(ChannelStress, SixteenSendersInBurstsWhileTheirSendingEndsComeAndGo) {
    constexpr int per_thread = 6000;
    struct Message {
        int thread;
        int sequence;
        std::unique_ptr<int> payload;
    };
    auto [sender, receiver] = platform::channel<Message>();
    std::atomic<int> failed_sends = 0;
    Threads threads;
    for (int thread = 0; thread < sender_threads; ++thread) {
        threads.start([thread, own = sender, &failed_sends]() mutable {
            std::minstd_rand random(static_cast<unsigned>(thread + 1));
            for (int sequence = 0; sequence < per_thread;) {
                // Each burst goes out through a sending end of its own, released after it.
                platform::Sender<Message> burst_end(own);
                const int burst = static_cast<int>(random() % 400) + 1;
                for (int i = 0; i < burst && sequence < per_thread; ++i, ++sequence) {
                    if (!burst_end.send({thread, sequence, std::make_unique<int>(sequence)})) {
                        ++failed_sends;
                    }
                }
                std::this_thread::yield();
            }
        });
    }
    { auto gone = std::move(sender); }

    // Receives while the senders run. The channel may read closed only once every sending end
    // has gone and every message has been taken.
    std::vector<int> next(sender_threads, 0);
    int total = 0;
    int out_of_order = 0;
    for (Received<Message> got = receiver.try_recv(); got.status != RecvStatus::closed;
         got = receiver.try_recv()) {
        if (got.status == RecvStatus::empty) {
            std::this_thread::yield();
            continue;
        }
        const Message& message = *got.message;
        out_of_order +=
            message.sequence != next[message.thread] || *message.payload != message.sequence;
        next[message.thread] = message.sequence + 1;
        ++total;
    }
    threads.join();
    EXPECT_EQ(failed_sends, 0);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(total, sender_threads * per_thread);
    EXPECT_EQ(next, std::vector<int>(sender_threads, per_thread));
}

// Counts the messages alive, so that the test sees each one end exactly once.
std::atomic<int> alive_messages = 0;

struct Counted {
    Counted() { ++alive_messages; }
    Counted(Counted&& other) noexcept : loop(std::move(other.loop)) { ++alive_messages; }
    Counted& operator=(Counted&&) = delete;
    ~Counted() { --alive_messages; }

    // Some messages carry a sending end of their own channel, which keeps it open until the
    // receiver's release drops them.
    std::optional<platform::Sender<Counted>> loop;
};

TEST(ChannelStress, ReceiverReleasedWhileSixteenSendersSend) {
    constexpr int rounds = 25;
    // Far more than a round takes; reaching it would mean a send that never fails.
    constexpr long send_limit = 10'000'000;
    std::minstd_rand rng(7);
    for (int round = 0; round < rounds; ++round) {
        auto [sender, receiver] = platform::channel<Counted>();
        std::atomic<int> sending = 0;
        std::atomic<int> ended_by_failed_send = 0;
        {
            Threads threads;
            for (int thread = 0; thread < sender_threads; ++thread) {
                threads.start([thread, own = sender, &sending, &ended_by_failed_send]() mutable {
                    ++sending;
                    for (long sent = 0; sent < send_limit; ++sent) {
                        Counted message;
                        if ((sent + thread) % 7 == 0) {
                            message.loop.emplace(own);
                        }
                        if (!own.send(std::move(message))) {
                            ++ended_by_failed_send;
                            return;
                        }
                        // Lets the receiver in now and then, so that the queue stays short.
                        if (sent % 16 == 15) {
                            std::this_thread::yield();
                        }
                    }
                });
            }
            { auto gone = std::move(sender); }
            // Once every sender is at it, takes a few and lets the receiving end go.
            int taken = 0;
            const int take = static_cast<int>(rng() % 50);
            while (sending < sender_threads || taken < take) {
                taken += receiver.try_recv().status == RecvStatus::message;
            }
            { auto gone = std::move(receiver); }
        }
        EXPECT_EQ(ended_by_failed_send, sender_threads) << "round " << round;
        // Every message sent, taken, dropped with the receiver or refused has ended, once.
        EXPECT_EQ(alive_messages, 0) << "round " << round;
    }
}

// ---- Notifiers.

void append_to(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, "x", 1);
        ::close(fd);
    }
}

// Changes files and folders below `root` as fast as it can, `steps` times: appends, new and
// renamed files, folders made with a file inside and removed again. Every name it uses is
// "f" or "d", the writer's number, "_" and a number, with ".x" or ".y" on file names.
void churn(const fs::path& root, int writer, int steps) {
    const std::string me = std::to_string(writer);
    for (int step = 0; step < steps; ++step) {
        const std::string n = me + "_" + std::to_string(step % 5);
        const fs::path folder = root / ("d" + n);
        switch (step % 6) {
        case 0:
            append_to(root / ("f" + n + ".x"));
            break;
        case 1:
            ::rename((root / ("f" + n + ".x")).c_str(), (root / ("f" + n + ".y")).c_str());
            break;
        case 2:
            ::mkdir(folder.c_str(), 0755);
            append_to(folder / ("f" + n + ".x"));
            break;
        case 3:
            append_to(folder / ("f" + n + ".x"));
            ::unlink((folder / ("f" + n + ".x")).c_str());
            ::rmdir(folder.c_str());
            break;
        case 4:
            ::unlink((root / ("f" + n + ".y")).c_str());
            break;
        default:
            append_to(root / ("f" + n + ".x"));
        }
    }
}

// Whether `path` is `root` or lies below it under names that `churn` makes.
bool churned_path(const fs::path& path, const fs::path& root) {
    auto [root_end, inner] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (root_end != root.end()) {
        return false;
    }
    for (; inner != path.end(); ++inner) {
        const std::string name = inner->string();
        const std::size_t bar = name.find('_');
        if (name.size() < 4 || (name[0] != 'f' && name[0] != 'd') || bar == std::string::npos ||
            name.find_first_not_of("0123456789_.xy", 1) != std::string::npos) {
            return false;
        }
    }
    return true;
}

TEST(NotifierStress, NotifiersComeAndGoWhileManyFilesChangeFast) {
    constexpr int writers = 4;
    constexpr int steps = 3000;
    constexpr int watching_threads = 4;
    const int threads_before = baseline_thread_count();
    TempDir dir;
    const fs::path root = dir / "assets";
    fs::create_directory(root);

    std::atomic<int> writers_running = writers;
    std::atomic<long> events_seen = 0;
    std::atomic<int> rounds_done = 0;
    std::atomic<int> overflows = 0;
    std::atomic<int> faults = 0;
    {
        Threads threads;
        for (int writer = 0; writer < writers; ++writer) {
            threads.start([&, writer] {
                churn(root, writer, steps);
                --writers_running;
            });
        }
        for (int watching = 0; watching < watching_threads; ++watching) {
            threads.start([&, watching] {
                // At least a few rounds each, and on for as long as the writers run.
                for (int round = 0; round < 5 || (writers_running > 0 && round < 150); ++round) {
                    auto [sender, receiver] = platform::channel<platform::WatchEvent>();
                    auto created = platform::FileWatcher::create(std::move(sender));
                    auto* watcher = std::get_if<platform::FileWatcher>(&created);
                    if (watcher == nullptr) {
                        ADD_FAILURE() << std::get<platform::WatchError>(created).message;
                        ++faults;
                        return;
                    }
                    if (auto error = watcher->watch(root)) {
                        ADD_FAILURE() << error->message;
                        ++faults;
                    }
                    // A folder that may vanish while it is looked at: watched, or refused
                    // with the reason.
                    const fs::path folder = root / ("d" + std::to_string(watching) + "_1");
                    if (auto error = watcher->watch(folder)) {
                        if (error->message != "Input watch path is neither a file nor a "
                                              "directory." &&
                            error->message != "No such file or directory (os error 2)" &&
                            error->message != "Not a directory (os error 20)") {
                            ADD_FAILURE() << error->message;
                            ++faults;
                        }
                    }
                    const double until = platform::now_seconds() + 0.002 * (round % 4);
                    while (platform::now_seconds() < until) {
                        for (auto got = receiver.try_recv(); got.status == RecvStatus::message;
                             got = receiver.try_recv()) {
                            ++events_seen;
                            const auto& path = got.message->path;
                            // Only the sign of changes the kernel lost comes without a path.
                            if (!path && got.message->kind == platform::EventKind::other) {
                                ++overflows;
                            } else if (!path || !churned_path(*path, root)) {
                                ADD_FAILURE() << "event path " << path.value_or("(none)");
                                ++faults;
                            }
                        }
                        std::this_thread::yield();
                    }
                    { platform::FileWatcher ending = std::move(*watcher); }
                    // Nothing arrives after the release: what was queued, then closed.
                    Received<platform::WatchEvent> got = receiver.try_recv();
                    while (got.status == RecvStatus::message) {
                        got = receiver.try_recv();
                    }
                    if (got.status != RecvStatus::closed) {
                        ADD_FAILURE() << "the channel is still open after the release";
                        ++faults;
                    }
                    ++rounds_done;
                }
            });
        }
    }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(events_seen, 0);
    EXPECT_GE(rounds_done, watching_threads * 5);
    std::cout << "notifier stress: " << rounds_done << " notifiers, " << events_seen << " events, "
              << overflows << " reports of lost changes\n";
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
}

// ---- Watcher threads.

// A map whose asset is the file's content, as cheap a load as there is.
using TextMap = engine::AssetMap<std::string, std::string>;

std::unique_ptr<TextMap> text_map() {
    return std::make_unique<TextMap>([](const std::string& key) { return read_whole_file(key); },
                                     [](const std::string& key) { return engine::PathList{key}; });
}

TEST(WatcherStress, AssetMapsComeAndGoWhileTheirFilesChange) {
    constexpr int files_per_folder = 3;
    constexpr int writes = 3000;
    constexpr int map_threads = 2;
    constexpr int rounds = 25;
    const int threads_before = baseline_thread_count();
    TempDir dir;
    std::vector<std::string> files;
    for (const char* folder : {"one", "two"}) {
        fs::create_directory(dir / folder);
        for (int i = 0; i < files_per_folder; ++i) {
            files.push_back((dir / folder / ("asset" + std::to_string(i) + ".txt")).string());
            write_file(files.back(), "0");
        }
    }
    const std::set<std::string> keys(files.begin(), files.end());

    std::atomic<int> faults = 0;
    {
        Threads threads;
        threads.start([&] {
            for (int write = 0; write < writes; ++write) {
                append_to(files[static_cast<std::size_t>(write) % files.size()]);
            }
        });
        for (int thread = 0; thread < map_threads; ++thread) {
            threads.start([&, thread] {
                // A fatal error here would end the whole process from this thread.
                try {
                    for (int round = 0; round < rounds; ++round) {
                        std::unique_ptr<TextMap> map = text_map();
                        for (const std::string& file : files) {
                            map->get(file);
                        }
                        // Every other map ends at once: its threads get the stop signal before
                        // they have looked at anything. The others take reloads for a moment.
                        if ((round + thread) % 2 == 1) {
                            const double until = platform::now_seconds() + 0.005;
                            while (platform::now_seconds() < until) {
                                auto got = map->receiver.try_recv();
                                if (got.status == RecvStatus::message &&
                                    !keys.count(*got.message)) {
                                    ADD_FAILURE() << "reload of " << *got.message;
                                    ++faults;
                                }
                            }
                        }
                        map.reset();
                    }
                } catch (const platform::FatalError&) {
                    ADD_FAILURE() << "fatal error in a map's thread";
                    ++faults;
                }
            });
        }
    }
    EXPECT_EQ(faults, 0);

    // With the files quiet again, one more change of each still reaches its map.
    {
        std::unique_ptr<TextMap> map = text_map();
        for (const std::string& file : files) {
            map->get(file);
        }
        for (const std::string& file : files) {
            append_to(file);
        }
        std::set<std::string> reloaded;
        EXPECT_TRUE(eventually([&] {
            for (auto got = map->receiver.try_recv(); got.status == RecvStatus::message;
                 got = map->receiver.try_recv()) {
                reloaded.insert(*got.message);
            }
            return reloaded == keys;
        }));
    }
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }))
        << thread_count() << " threads, " << threads_before << " before";
}

TEST(WatcherStress, ManyWatcherThreadsShareOneReloadChannel) {
    constexpr int watchers = 32;
    constexpr int events_each = 600;
    struct Running {
        platform::Sender<platform::WatchEvent> events;
        platform::Sender<engine::StopSignal> stop;
        platform::Thread thread;
    };
    auto [reload_sender, reload_receiver] = platform::channel<engine::ProgramKey>();
    std::vector<engine::ProgramKey> keys;
    std::vector<Running> running;
    for (int watcher = 0; watcher < watchers; ++watcher) {
        const std::string folder = "assets" + std::to_string(watcher);
        keys.push_back({folder + "/Quad.vert", folder + "/Invite.frag"});
        auto [event_sender, event_receiver] = platform::channel<platform::WatchEvent>();
        auto [stop_sender, stop_receiver] = platform::channel<engine::StopSignal>();
        platform::Thread thread =
            platform::Thread::spawn(engine::WatcherThreadBody<engine::ProgramKey>{
                std::move(event_receiver), engine::program_paths(keys.back()),
                platform::Sender<engine::ProgramKey>(reload_sender), keys.back(),
                std::move(stop_receiver)});
        running.push_back({std::move(event_sender), std::move(stop_sender), std::move(thread)});
    }
    { auto gone = std::move(reload_sender); }

    // One feeding thread per watcher: every third event names a file of another asset.
    {
        Threads feeders;
        for (int watcher = 0; watcher < watchers; ++watcher) {
            feeders.start([&, watcher] {
                const std::string own = "/show/assets" + std::to_string(watcher);
                const std::string other = "/show/assets" + std::to_string(watcher + 1);
                for (int i = 0; i < events_each; ++i) {
                    const std::string path = i % 3 == 2   ? other + "/Quad.vert"
                                             : i % 3 == 1 ? own + "/Invite.frag"
                                                          : own + "/Quad.vert";
                    EXPECT_TRUE(running[static_cast<std::size_t>(watcher)].events.send(
                        {fs::path(path), platform::EventKind::write}));
                }
            });
        }
    }

    // Every matching event brings one key, whichever thread sent it and however they meet.
    std::map<engine::ProgramKey, int> received;
    int total = 0;
    const int expected_total = watchers * (events_each - events_each / 3);
    EXPECT_TRUE(eventually([&] {
        for (auto got = reload_receiver.try_recv(); got.status == RecvStatus::message;
             got = reload_receiver.try_recv()) {
            ++received[*got.message];
            ++total;
        }
        return total >= expected_total;
    }));
    for (Running& watcher : running) {
        EXPECT_TRUE(watcher.stop.send(engine::StopSignal{}));
        watcher.thread.join();
    }
    // Every thread has ended, and with it every sending end of the reload channel.
    EXPECT_EQ(reload_receiver.try_recv().status, RecvStatus::closed);
    EXPECT_EQ(total, expected_total);
    for (const engine::ProgramKey& key : keys) {
        EXPECT_EQ(received[key], events_each - events_each / 3) << key.first;
    }
}

} // namespace
