// The asset map over real folders and notifiers, with a loader of plain strings (no OpenGL).
#include "engine/src/asset_manager.hpp"
#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/gl_recorder.hpp"
#include "testkit/proc_status.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

using namespace testkit;

namespace {

using platform::RecvStatus;

// A map whose asset is the file's content, counting its loads. A missing file loads as empty, so
// that what fails for it is the watch.
struct CountingMap {
    // Tests engine::AssetMap with a CountingMap, whose loader reads the key's file and counts each
    // load and whose watch list is the key itself. The fixture takes a baseline thread count
    // before any map exists, so tests can check that a first get starts watcher threads, that
    // repeated gets start none, and that releasing the map brings the count back. Reload notices
    // arrive on map.receiver as the changed key and are polled with try_recv inside eventually.
    int loads = 0;
    engine::AssetMap<std::string, std::string> map{
        [this](const std::string& key) {
            ++loads;
            std::error_code missing;
            // The error_code form of exists lets an unreadable path count as missing instead of
            // throwing.
            return std::filesystem::exists(key, missing) ? read_whole_file(key) : std::string();
        },
        [](const std::string& key) { return engine::PathList{key}; }};
};

class AssetMap_ : public ::testing::Test {
  protected:
    TempDir dir;
    // Members are set up in declaration order, so this count is taken after dir exists and before
    // any map.
    int threads_before = baseline_thread_count();
};

TEST_F(AssetMap_, ASecondGetLoadsNothingAndStartsNoThread) {
    write_file(dir / "a.txt", "first");
    CountingMap counting;
    // get returns a reference into the map, so comparing addresses below shows that the second get
    // hands back the same stored asset.
    std::string& first = counting.map.get((dir / "a.txt").string());
    int threads_after_first = thread_count();
    std::string& second = counting.map.get((dir / "a.txt").string());
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first, "first");
    EXPECT_EQ(counting.loads, 1);
    EXPECT_EQ(counting.map.entries.size(), 1u);
    EXPECT_EQ(thread_count(), threads_after_first);
    // The first get must have started at least one thread, and the second none.
    EXPECT_GT(threads_after_first, threads_before);
}

// Keys are compared as strings without normalising, so three spellings of one path mean three
// loads and three entries.
TEST_F(AssetMap_, TwoSpellingsOfOneFileAreTwoEntries) {
    write_file(dir / "a.txt", "x");
    CountingMap counting;
    counting.map.get((dir / "a.txt").string());
    counting.map.get(dir.path().string() + "//a.txt");
    counting.map.get(dir.path().string() + "/./a.txt");
    EXPECT_EQ(counting.loads, 3);
    EXPECT_EQ(counting.map.entries.size(), 3u);
}

TEST_F(AssetMap_, AChangeReachesOnlyTheMatchingAssetsThread) {
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    CountingMap counting;
    counting.map.get((dir / "a.txt").string());
    counting.map.get((dir / "b.txt").string());
    write_file(dir / "b.txt", "changed");
    std::optional<std::string> reloaded;
    // Only b changed, so the first message received must be b's key.
    ASSERT_TRUE(eventually([&] {
        auto received = counting.map.receiver.try_recv();
        if (received.status == RecvStatus::message) {
            reloaded = *received.message;
        }
        return reloaded.has_value();
    }));
    EXPECT_EQ(*reloaded, (dir / "b.txt").string());
    // Whatever else arrives names b only.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto r = counting.map.receiver.try_recv(); r.status == RecvStatus::message;
         r = counting.map.receiver.try_recv()) {
        EXPECT_EQ(*r.message, (dir / "b.txt").string());
    }
}

// The loader rewrites the file after reading it, so the change happens before get returns; the
// test checks that this produces no reload message.
TEST_F(AssetMap_, AChangeBetweenLoadAndWatchCausesNoReload) {
    write_file(dir / "a.txt", "before");
    engine::AssetMap<std::string, std::string> map{
        [](const std::string& key) {
            std::string content = read_whole_file(key);
            write_file(key, "changed while loading");
            return content;
        },
        [](const std::string& key) { return engine::PathList{key}; }};
    EXPECT_EQ(map.get((dir / "a.txt").string()), "before");
    // 100 ms gives a reload caused by that write time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(map.receiver.try_recv().status, RecvStatus::empty);
}

// Both files of the program key sit in dir, and a change to the second must still produce a reload
// message.
TEST_F(AssetMap_, AFolderWatchedTwiceByOneNotifierWorks) {
    write_file(dir / "v.txt", "v");
    write_file(dir / "f.txt", "f");
    engine::AssetMap<engine::ProgramKey, std::string, engine::ProgramKeyHash> map{
        [](const engine::ProgramKey& key) {
            return read_whole_file(key.first) + read_whole_file(key.second);
        },
        &engine::program_paths};
    engine::ProgramKey key{(dir / "v.txt").string(), (dir / "f.txt").string()};
    EXPECT_EQ(map.get(key), "vf");
    write_file(dir / "f.txt", "g");
    EXPECT_TRUE(eventually([&] { return map.receiver.try_recv().status == RecvStatus::message; }));
}

// Each get starts at least one thread, so two assets give at least two more threads than the
// baseline; after the map ends, the count must fall back to it.
TEST_F(AssetMap_, ReleaseJoinsEveryWatcherThread) {
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    {
        CountingMap counting;
        counting.map.get((dir / "a.txt").string());
        counting.map.get((dir / "b.txt").string());
        EXPECT_GE(thread_count(), threads_before + 2);
    }
    // Watcher threads are joined by the release; the notifiers' own threads end on their own.
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
}

// Both keys fail when they are watched: one has a missing folder, the other is a bare name. get
// must throw FatalError, write a report line that ends in the key and the message, add no entry
// and leave no extra thread.
TEST_F(AssetMap_, FailuresInGetAreFatalAndAddNoEntry) {
    CountingMap counting;
    struct Case {
        std::string key;
        std::string message;
    } cases[] = {
        {(dir / "missing" / "a.txt").string(),
         "Input watch path is neither a file nor a directory."},
        {"bare-name.txt", "Input watch path is neither a file nor a directory."},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_THROW(counting.map.get(c.key), platform::FatalError);
        std::string err = ::testing::internal::GetCapturedStderr();
        // Named by the asset's file: the folder of a bare name is the empty path.
        EXPECT_NE(err.find(": " + c.key + ": " + c.message + "\n"), std::string::npos) << err;
    }
    EXPECT_TRUE(counting.map.entries.empty());
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
}

TEST_F(AssetMap_, AnEntryWhoseThreadEndedEarlyEndsTheProcessAtRelease) {
    // Runs in a death-test child: the write ends the watcher thread, eventually waits for the
    // thread count to drop, and the map's release at the end of the block must then end the
    // process with code 101 and a report matching "stop receiver is gone".
    EXPECT_EXIT(
        {
            write_file(dir / "a.txt", "a");
            CountingMap counting;
            counting.map.get((dir / "a.txt").string());
            int with_watcher = thread_count();
            // The reload channel's receiver is gone, so the next matching event ends the thread.
            { auto gone = std::move(counting.map.receiver); }
            write_file(dir / "a.txt", "b");
            eventually([&] { return thread_count() < with_watcher; });
        },
        ::testing::ExitedWithCode(101), "stop receiver is gone");
}

// A manager created and destroyed with nothing bound must leave gl.calls() empty and start no
// thread.
TEST(AssetManager, NeverBoundReleasesWithoutAnyOpenGlCall) {
    GlRecorder gl;
    int threads_before = baseline_thread_count();
    { engine::AssetManager manager; }
    EXPECT_TRUE(gl.calls().empty());
    EXPECT_EQ(thread_count(), threads_before);
}

} // namespace
