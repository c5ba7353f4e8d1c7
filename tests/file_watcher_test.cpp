#include "platform/file_watcher.hpp"

#include "platform/channel.hpp"
#include "platform/clock.hpp"

#include "testkit/eventually.hpp"
#include "testkit/files.hpp"
#include "testkit/proc_status.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/working_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <concepts>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

using namespace testkit;

namespace {

namespace fs = std::filesystem;
using platform::EventKind;
using platform::FileWatcher;
using platform::RecvStatus;
using platform::WatchEvent;

const char* const neither = "Input watch path is neither a file nor a directory.";

// ---- One-path forms of file operations, for the tables.

void chmod_owner_only(const fs::path& path) {
    change_mode(path, 0600);
}
void read_through(const fs::path& path) {
    read_whole_file(path);
}
void open_for_writing_and_close(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    check_os(fd >= 0, "open", path);
    ::close(fd);
}

// A new notifier, or why there is none, with the receiving end of its event channel. The notifier
// is declared last so that it ends first.
struct Notifier {
    platform::Receiver<WatchEvent> events;
    std::variant<FileWatcher, platform::WatchError> created;
};

Notifier make_notifier() {
    auto [sender, events] = platform::channel<WatchEvent>();
    return {std::move(events), FileWatcher::create(std::move(sender))};
}

// ---- What a test saw, in a form that prints readably.

struct Seen {
    EventKind kind;
    std::string path;
    bool operator==(const Seen&) const = default;
};

const char* kind_name(EventKind kind) {
    switch (kind) {
    case EventKind::create:
        return "create";
    case EventKind::remove:
        return "remove";
    case EventKind::write:
        return "write";
    case EventKind::rename:
        return "rename";
    case EventKind::other:
        return "other";
    }
    return "?";
}

[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << kind_name(seen.kind) << " " << seen.path;
}

// A temporary folder for each test, with an "assets" folder to watch and a "marks" folder. The
// notifier watches "marks" as well; a file made and removed there is a mark. A removal is held the
// longest of all changes that are not left open, and changes go out in the order of their due
// times, so every event of the changes made before a mark has arrived once the mark's event has:
// no test waits a fixed time.
class FileWatcherTest : public testing::Test {
  protected:
    void SetUp() override {
        assets = base / "assets";
        marks = base / "marks";
        make_folder(assets);
        make_folder(marks);
    }

    void TearDown() override {
        watcher.reset();
        receiver.reset();
    }

    // Creates the notifier (its event channel's receiver stays here) and has it watch "marks".
    void start() {
        auto [events, created] = make_notifier();
        receiver.emplace(std::move(events));
        if (auto* error = std::get_if<platform::WatchError>(&created)) {
            FAIL() << error->message;
        }
        watcher.emplace(std::get<FileWatcher>(std::move(created)));
        watch(marks);
    }

    void start_watching_assets() {
        start();
        watch(assets);
    }

    void watch(const fs::path& path) {
        const std::optional<platform::WatchError> error = watcher->watch(path);
        EXPECT_FALSE(error) << path << ": " << error->message;
    }

    // Makes a mark and returns every event that came before it, the marks' own left out.
    std::vector<Seen> settle() {
        const fs::path mark = marks / ("mark" + std::to_string(mark_count++));
        make_file(mark);
        remove_file(mark);
        std::vector<Seen> seen;
        const double deadline = platform::now_seconds() + 5.0;
        while (platform::now_seconds() < deadline) {
            platform::Received<WatchEvent> received = receiver->try_recv();
            if (received.status == RecvStatus::closed) {
                ADD_FAILURE() << "event channel closed while waiting for " << mark;
                return seen;
            }
            if (received.status == RecvStatus::empty) {
                platform::sleep_ms(1);
                continue;
            }
            const WatchEvent& event = *received.message;
            const std::string path = event.path ? event.path->string() : "<no path>";
            if (path == mark.string()) {
                return seen;
            }
            if (path.rfind(marks.string() + "/", 0) != 0) {
                seen.push_back({event.kind, path});
            }
        }
        ADD_FAILURE() << "no event for " << mark << " within 5 s";
        return seen;
    }

    // Reads what is queued now, without waiting; returns the outcome that ended the reading.
    RecvStatus drain_now() {
        for (;;) {
            platform::Received<WatchEvent> received = receiver->try_recv();
            if (received.status != RecvStatus::message) {
                return received.status;
            }
        }
    }

    TempDir temp{"file_watcher_test."};
    const fs::path& base = temp.path();
    fs::path assets;
    fs::path marks;
    std::optional<platform::Receiver<WatchEvent>> receiver;
    std::optional<FileWatcher> watcher;
    int mark_count = 0;
};

// Events with paths relative to `root`; the empty path stands for `root` itself.
std::vector<Seen> under(const fs::path& root, std::vector<std::pair<EventKind, std::string>> rows) {
    std::vector<Seen> seen;
    for (auto& [kind, relative] : rows) {
        seen.push_back({kind, relative.empty() ? root.string() : root.string() + "/" + relative});
    }
    return seen;
}

// ---- Each table of cases below runs as a parameterised suite of the fixture; a row's `name`
// names its test and stands for the row wherever GoogleTest prints it.

template <typename Row>
concept NamedRow = requires(const Row& row) {
    { row.name } -> std::convertible_to<const char*>;
};

// Being constrained, it wins over GoogleTest's catch-all PrintTo template.
template <NamedRow Row> void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

template <NamedRow Row> std::string row_name(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

template <NamedRow Row>
class RowTest : public FileWatcherTest, public testing::WithParamInterface<Row> {};

// ---- Changes in a watched folder: one row per kind of change. `prepare` runs before the watch;
// each step runs after it, and the events are gathered after each step.

using Step = std::function<void(const fs::path& base, const fs::path& assets)>;

// The step most rows take: one operation on one path below "assets".
Step in_assets(void (*operation)(const fs::path&), std::string relative) {
    return [=](const fs::path&, const fs::path& assets) { operation(assets / relative); };
}

Step rename_in_assets(std::string from, std::string to) {
    return [=](const fs::path&, const fs::path& assets) { move_item(assets / from, assets / to); };
}

struct FolderCase {
    const char* name;
    Step prepare;
    std::vector<Step> steps;
    std::vector<std::pair<EventKind, std::string>> expected; // paths relative to "assets"
    // The events of files held for different windows, after two operations whose reports may
    // reach the notifier apart: their order depends on the machine's load, so only what came is
    // compared.
    bool any_order = false;
};

void nothing(const fs::path&, const fs::path&) {}
void one_file(const fs::path&, const fs::path& assets) {
    make_file(assets / "Quad.vert");
}
void one_folder(const fs::path&, const fs::path& assets) {
    make_folder(assets / "sub");
}
void file_in_folder(const fs::path&, const fs::path& assets) {
    make_folder(assets / "sub");
    make_file(assets / "sub" / "Quad.vert");
}
void file_here_and_in_folder(const fs::path& base, const fs::path& assets) {
    file_in_folder(base, assets);
    make_file(assets / "Quad.vert");
}

void link(const fs::path& target, const fs::path& path) {
    check_os(::symlink(target.c_str(), path.c_str()) == 0, "symlink", path);
}

// "Quad.vert" a symbolic link to "target.vert" beside "assets"; "other.vert" there too.
void link_to_a_file_beside(const fs::path& base, const fs::path& assets) {
    make_file(base / "target.vert");
    make_file(base / "other.vert");
    link(base / "target.vert", assets / "Quad.vert");
}

// "Quad.vert" and "Old.vert" in `folder`, and a folder beside "assets", named `other`, that has
// only "Quad.vert".
Step old_and_new_folder(std::string folder, std::string other) {
    return [=](const fs::path& base, const fs::path& assets) {
        fs::create_directories(assets / folder);
        make_file(assets / folder / "Quad.vert");
        make_file(assets / folder / "Old.vert");
        make_folder(base / other);
        make_file(base / other / "Quad.vert");
    };
}

// Puts the folder `other` beside "assets" in the place of `folder` below "assets" (empty: "assets"
// itself), the old one going to `old` beside "assets".
Step swap_in(std::string folder, std::string other, std::string old) {
    return [=](const fs::path& base, const fs::path& assets) {
        move_item(assets / folder, base / old);
        move_item(base / other, assets / folder);
    };
}

Step append_beside(std::string relative) {
    return [=](const fs::path& base, const fs::path&) { append(base / relative); };
}

const FolderCase folder_cases[] = {
    {"create", nothing, {in_assets(make_file, "Quad.vert")}, {{EventKind::create, "Quad.vert"}}},
    {"write", one_file, {in_assets(append, "Quad.vert")}, {{EventKind::write, "Quad.vert"}}},
    {"remove", one_file, {in_assets(remove_file, "Quad.vert")}, {{EventKind::remove, "Quad.vert"}}},
    // The new name is final at once; the old one is held in case a file comes under it again.
    {"rename_gives_old_and_new",
     one_file,
     {rename_in_assets("Quad.vert", "Quad2.vert")},
     {{EventKind::rename, "Quad2.vert"}, {EventKind::rename, "Quad.vert"}}},
    {"chmod",
     one_file,
     {in_assets(chmod_owner_only, "Quad.vert")},
     {{EventKind::write, "Quad.vert"}}},
    {"touch", one_file, {in_assets(touch, "Quad.vert")}, {{EventKind::write, "Quad.vert"}}},
    // The saves that leave a file unfinished for a while bring one event, once it is final.
    {"emptied_then_reopened_and_written",
     one_file,
     {[](auto&, auto& assets) {
         rewrite(assets / "Quad.vert", "");
         rewrite(assets / "Quad.vert");
     }},
     {{EventKind::write, "Quad.vert"}}},
    {"removed_then_made_again",
     one_file,
     {[](auto&, auto& assets) {
         remove_file(assets / "Quad.vert");
         make_file(assets / "Quad.vert");
         append(assets / "Quad.vert");
     }},
     {{EventKind::write, "Quad.vert"}}},
    {"burst_of_rewrites",
     one_file,
     {[](auto&, auto& assets) {
         for (int i = 0; i < 10; ++i) {
             rewrite(assets / "Quad.vert");
         }
     }},
     {{EventKind::write, "Quad.vert"}}},
    {"reading_gives_nothing", one_file, {in_assets(read_through, "Quad.vert")}, {}},
    // Writes through a shared mapping bring no report of their own: the close stands for them.
    {"opened_for_writing_and_closed_is_a_write",
     one_file,
     {in_assets(open_for_writing_and_close, "Quad.vert")},
     {{EventKind::write, "Quad.vert"}}},
    // A link is an item of the folder: pointing it elsewhere changes it, but a change to what it
    // points to lies outside the folder.
    {"symbolic_link_pointed_elsewhere",
     link_to_a_file_beside,
     {[](auto& base, auto& assets) {
         remove_file(assets / "Quad.vert");
         link(base / "other.vert", assets / "Quad.vert");
     }},
     {{EventKind::write, "Quad.vert"}}},
    {"file_behind_a_symbolic_link_changed",
     link_to_a_file_beside,
     {append_beside("target.vert")},
     {}},
    {"save_through_a_temporary_file",
     one_file,
     {[](auto&, auto& assets) {
         make_file(assets / "Quad.vert.tmp");
         append(assets / "Quad.vert.tmp");
         move_item(assets / "Quad.vert.tmp", assets / "Quad.vert");
     }},
     {{EventKind::rename, "Quad.vert"}, {EventKind::rename, "Quad.vert.tmp"}}},
    {"create_folder", nothing, {in_assets(make_folder, "sub")}, {{EventKind::create, "sub"}}},
    // The folder's own watch reports its removal too; only one event may come of it.
    {"remove_folder", one_folder, {in_assets(remove_folder, "sub")}, {{EventKind::remove, "sub"}}},
    {"chmod_folder", one_folder, {in_assets(chmod_owner_only, "sub")}, {{EventKind::write, "sub"}}},
    {"write_in_subfolder",
     file_in_folder,
     {in_assets(append, "sub/Quad.vert")},
     {{EventKind::write, "sub/Quad.vert"}}},
    {"write_two_folders_down",
     [](auto&, auto& assets) {
         fs::create_directories(assets / "sub" / "deeper");
         make_file(assets / "sub" / "deeper" / "Quad.vert");
     },
     {in_assets(append, "sub/deeper/Quad.vert")},
     {{EventKind::write, "sub/deeper/Quad.vert"}}},
    {"folders_created_after_the_watch",
     nothing,
     {in_assets(make_folder, "new"), in_assets(make_folder, "new/a"),
      in_assets(make_file, "new/a/Quad.vert"), in_assets(append, "new/a/Quad.vert")},
     {{EventKind::create, "new"},
      {EventKind::create, "new/a"},
      {EventKind::create, "new/a/Quad.vert"},
      {EventKind::write, "new/a/Quad.vert"}}},
    // A folder that goes takes its files with it, held as their removals are; one that comes
    // brings the files in it.
    {"folder_renamed_inside",
     file_in_folder,
     {rename_in_assets("sub", "moved"), in_assets(append, "moved/Quad.vert")},
     {{EventKind::rename, "moved"},
      {EventKind::create, "moved/Quad.vert"},
      {EventKind::rename, "sub/Quad.vert"},
      {EventKind::rename, "sub"},
      {EventKind::write, "moved/Quad.vert"}}},
    {"folder_moved_out_is_no_longer_watched",
     file_in_folder,
     {[](auto& base, auto& assets) { move_item(assets / "sub", base / "outside"); },
      append_beside("outside/Quad.vert")},
     {{EventKind::rename, "sub/Quad.vert"}, {EventKind::rename, "sub"}}},
    {"folder_tree_moved_in_is_watched",
     [](auto& base, auto&) {
         fs::create_directories(base / "outside" / "a");
         make_file(base / "outside" / "a" / "Quad.vert");
     },
     {[](auto& base, auto& assets) { move_item(base / "outside", assets / "inside"); },
      in_assets(append, "inside/a/Quad.vert")},
     {{EventKind::rename, "inside"},
      {EventKind::create, "inside/a/Quad.vert"},
      {EventKind::write, "inside/a/Quad.vert"}}},
    // The watched folder's path is followed: a folder put in its place within the removal window
    // makes its files changes, and one left alone counts as the removal of each. Saves in the new
    // folder are seen; those in the old one, wherever it went, are not.
    {"watched_folder_swapped_by_rename",
     old_and_new_folder("", "assets.new"),
     {swap_in("", "assets.new", "assets.old"), in_assets(append, "Quad.vert"),
      append_beside("assets.old/Quad.vert")},
     {{EventKind::rename, ""},
      {EventKind::write, "Quad.vert"},
      {EventKind::rename, "Old.vert"},
      {EventKind::write, "Quad.vert"}},
     true},
    {"watched_folder_removed_and_copied_anew",
     old_and_new_folder("", "saved"),
     {[](auto& base, auto& assets) {
          fs::remove_all(assets);
          fs::copy(base / "saved", assets, fs::copy_options::recursive);
      },
      in_assets(append, "Quad.vert")},
     {{EventKind::create, ""},
      {EventKind::write, "Quad.vert"},
      {EventKind::remove, "Old.vert"},
      {EventKind::write, "Quad.vert"}},
     true},
    {"watched_folder_renamed_away_for_good",
     old_and_new_folder("", "unused"),
     {[](auto& base, auto& assets) { move_item(assets, base / "assets.old"); },
      append_beside("assets.old/Quad.vert"),
      [](auto&, auto& assets) {
          make_folder(assets);
          make_file(assets / "Quad.vert");
      }},
     {{EventKind::rename, "Old.vert"},
      {EventKind::rename, "Quad.vert"},
      {EventKind::rename, ""},
      {EventKind::create, ""},
      {EventKind::create, "Quad.vert"}}},
    {"subfolder_swapped_by_rename",
     old_and_new_folder("sub", "sub.new"),
     {swap_in("sub", "sub.new", "sub.old"), in_assets(append, "sub/Quad.vert"),
      append_beside("sub.old/Quad.vert")},
     {{EventKind::rename, "sub"},
      {EventKind::write, "sub/Quad.vert"},
      {EventKind::rename, "sub/Old.vert"},
      {EventKind::write, "sub/Quad.vert"}},
     true},
};

using FolderWatch = RowTest<FolderCase>;

TEST_P(FolderWatch, ReportsEachChangeWithItsJoinedPath) {
    GetParam().prepare(base, assets);
    start_watching_assets();
    std::vector<Seen> seen;
    for (const Step& step : GetParam().steps) {
        step(base, assets);
        for (Seen& event : settle()) {
            seen.push_back(std::move(event));
        }
    }
    std::vector<Seen> expected = under(assets, GetParam().expected);
    if (GetParam().any_order) {
        const auto by_path = [](const Seen& a, const Seen& b) {
            return std::tie(a.path, a.kind) < std::tie(b.path, b.kind);
        };
        std::sort(seen.begin(), seen.end(), by_path);
        std::sort(expected.begin(), expected.end(), by_path);
    }
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(FileWatcher, FolderWatch, testing::ValuesIn(folder_cases),
                         row_name<FolderCase>);

// A folder tree made faster than the notifier can add its watches is still watched throughout:
// the folders that were already there when a watch was added are found by looking.
TEST_F(FileWatcherTest, FolderTreeMadeAtOnceIsWatchedThroughout) {
    start_watching_assets();
    fs::create_directories(assets / "new" / "a" / "b");
    settle();
    make_file(assets / "new" / "a" / "b" / "Quad.vert");
    EXPECT_EQ(settle(), under(assets, {{EventKind::create, "new/a/b/Quad.vert"}}));
}

// ---- Other programs' opens and closes beside a writer.

// Opens and closes a file over and over on a thread of its own while it lives.
class BusyReader {
  public:
    explicit BusyReader(fs::path path)
        : thread_([this, path = std::move(path)] {
              while (!done_) {
                  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd >= 0) {
                      ::close(fd);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    BusyReader(const BusyReader&) = delete;
    BusyReader& operator=(const BusyReader&) = delete;
    ~BusyReader() {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

// A file indexer or a preview that keeps reading the file does not hold its save back: the save
// comes before the mark made after it, whose removal is held longer than a save.
TEST_F(FileWatcherTest, AProgramThatKeepsReadingTheFileDoesNotHoldItsSaveBack) {
    make_file(assets / "Quad.vert");
    start_watching_assets();
    BusyReader reader(assets / "Quad.vert");
    rewrite(assets / "Quad.vert");
    EXPECT_EQ(settle(), under(assets, {{EventKind::write, "Quad.vert"}}));
}

// A reader that had the file open before an image tool emptied it, and closes it while the tool
// encodes, does not release the change: the tool's one save brings one event, after it has
// written.
TEST_F(FileWatcherTest, AReadersCloseDoesNotReleaseAWritersReopen) {
    write_file(assets / "Quad.vert", "old");
    start_watching_assets();
    const fs::path path = assets / "Quad.vert";
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    check_os(reader >= 0, "open", path);
    // A record between the two opens, so that the kernel does not merge them into one.
    make_file(marks / "between");
    const int emptied = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    check_os(emptied >= 0, "open", path);
    ::close(emptied);
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    check_os(writer >= 0, "open", path);
    ::close(reader);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // encoding
    write_all(writer, "new", path);
    ::close(writer);
    EXPECT_EQ(settle(), under(assets, {{EventKind::write, "Quad.vert"}}));
}

// ---- The watched path is used exactly as it was handed over.

struct SpellingCase {
    const char* name;
    const char* spelling; // appended to the temporary folder
    const char* prefix;   // what the events' paths start with, after the temporary folder
};

const SpellingCase spelling_cases[] = {
    {"plain", "/assets", "/assets/"},
    {"trailing_separator", "/assets/", "/assets/"},
    {"dot", "/./assets", "/./assets/"},
    {"dot_dot", "/assets/sub/..", "/assets/sub/../"},
    {"double_separator", "//assets", "//assets/"},
};

using Spelling = RowTest<SpellingCase>;

TEST_P(Spelling, EventPathsKeepTheWatchedSpelling) {
    file_here_and_in_folder(base, assets);
    start();
    watch(base.string() + GetParam().spelling);
    append(assets / "Quad.vert");
    append(assets / "sub" / "Quad.vert");
    const std::string prefix = base.string() + GetParam().prefix;
    EXPECT_EQ(settle(), (std::vector<Seen>{{EventKind::write, prefix + "Quad.vert"},
                                           {EventKind::write, prefix + "sub/Quad.vert"}}));
}

INSTANTIATE_TEST_SUITE_P(FileWatcher, Spelling, testing::ValuesIn(spelling_cases),
                         row_name<SpellingCase>);

TEST_F(FileWatcherTest, RelativePathsStayRelative) {
    file_here_and_in_folder(base, assets);
    WorkingFolder working(base);
    start();
    watch("assets");
    append(assets / "Quad.vert");
    append(assets / "sub" / "Quad.vert");
    make_folder(assets / "new");
    // A folder's change is not held; the files' writes are, until their writers are done.
    EXPECT_EQ(settle(), (std::vector<Seen>{{EventKind::create, "assets/new"},
                                           {EventKind::write, "assets/Quad.vert"},
                                           {EventKind::write, "assets/sub/Quad.vert"}}));
    make_file(assets / "new" / "Quad.vert");
    EXPECT_EQ(settle(), (std::vector<Seen>{{EventKind::create, "assets/new/Quad.vert"}}));
}

// As the show watches its assets: a relative path, followed through the working folder.
TEST_F(FileWatcherTest, ARelativeWatchedFolderIsFollowedThroughTheWorkingFolder) {
    make_file(assets / "Quad.vert");
    WorkingFolder working(base);
    start();
    watch("assets");
    fs::copy(assets, base / "assets.new", fs::copy_options::recursive);
    append(base / "assets.new" / "Quad.vert");
    move_item(assets, base / "assets.old");
    move_item(base / "assets.new", assets);
    EXPECT_EQ(settle(), (std::vector<Seen>{{EventKind::rename, "assets"},
                                           {EventKind::write, "assets/Quad.vert"}}));
    append(assets / "Quad.vert");
    append(base / "assets.old" / "Quad.vert");
    EXPECT_EQ(settle(), (std::vector<Seen>{{EventKind::write, "assets/Quad.vert"}}));
}

// ---- Watching a single file.

struct FileCase {
    const char* name;
    Step change;
    std::vector<EventKind> expected; // each for the watched file's path
};

const FileCase file_cases[] = {
    {"write", in_assets(append, "Quad.vert"), {EventKind::write}},
    {"chmod", in_assets(chmod_owner_only, "Quad.vert"), {EventKind::write}},
    {"touch", in_assets(touch, "Quad.vert"), {EventKind::write}},
    {"rename", rename_in_assets("Quad.vert", "Other.vert"), {EventKind::rename}},
    {"read", in_assets(read_through, "Quad.vert"), {}},
    {"sibling_changed", in_assets(append, "Sibling.vert"), {}},
};

using FileWatch = RowTest<FileCase>;

TEST_P(FileWatch, ReportsChangesOfThatFileOnly) {
    make_file(assets / "Quad.vert");
    make_file(assets / "Sibling.vert");
    start();
    watch(assets / "Quad.vert");
    GetParam().change(base, assets);
    std::vector<Seen> expected;
    for (EventKind kind : GetParam().expected) {
        expected.push_back({kind, (assets / "Quad.vert").string()});
    }
    EXPECT_EQ(settle(), expected);
}

INSTANTIATE_TEST_SUITE_P(FileWatcher, FileWatch, testing::ValuesIn(file_cases), row_name<FileCase>);

// ---- Paths that cannot be watched.

struct RefusalCase {
    const char* name;
    const char* path; // below the temporary folder; the empty path stands for itself
};

const RefusalCase refusal_cases[] = {
    {"empty_path", ""},
    {"missing", "missing"},
    {"below_a_missing_folder", "missing/below"},
    {"below_a_file", "assets/Quad.vert/below"},
    {"dangling_link", "dangling"},
    {"fifo", "fifo"},
};

using Refusal = RowTest<RefusalCase>;

TEST_P(Refusal, NeitherFileNorFolder) {
    make_file(assets / "Quad.vert");
    check_os(::symlink((base / "missing").c_str(), (base / "dangling").c_str()) == 0, "symlink",
             base);
    check_os(::mkfifo((base / "fifo").c_str(), 0644) == 0, "mkfifo", base);
    start();
    const fs::path path = *GetParam().path == '\0' ? fs::path() : base / GetParam().path;
    const std::optional<platform::WatchError> error = watcher->watch(path);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, neither);
    // The notifier goes on working after a refusal.
    watch(assets);
    append(assets / "Quad.vert");
    EXPECT_EQ(settle(), under(assets, {{EventKind::write, "Quad.vert"}}));
}

INSTANTIATE_TEST_SUITE_P(FileWatcher, Refusal, testing::ValuesIn(refusal_cases),
                         row_name<RefusalCase>);

// ---- One folder watched more than once.

struct TwiceCase {
    const char* name;
    const char* first;  // appended to the temporary folder
    const char* second; // likewise
    const char* changed;
    std::vector<const char*> expected; // event paths, after the temporary folder
};

const TwiceCase twice_cases[] = {
    {"same_spelling", "/assets", "/assets", "assets/Quad.vert", {"/assets/Quad.vert"}},
    {"two_spellings",
     "/assets",
     "/./assets",
     "assets/Quad.vert",
     {"/assets/Quad.vert", "/./assets/Quad.vert"}},
    {"folder_and_a_folder_below_it",
     "/assets",
     "/assets/sub",
     "assets/sub/Quad.vert",
     {"/assets/sub/Quad.vert", "/assets/sub/Quad.vert"}},
    {"folder_and_a_file_in_it",
     "/assets",
     "/assets/Quad.vert",
     "assets/Quad.vert",
     {"/assets/Quad.vert", "/assets/Quad.vert"}},
};

using Twice = RowTest<TwiceCase>;

TEST_P(Twice, EachWatchReportsOnce) {
    file_here_and_in_folder(base, assets);
    start();
    watch(base.string() + GetParam().first);
    watch(base.string() + GetParam().second);
    append(base / GetParam().changed);
    std::vector<Seen> expected;
    for (const char* path : GetParam().expected) {
        expected.push_back({EventKind::write, base.string() + path});
    }
    EXPECT_EQ(settle(), expected);
}

INSTANTIATE_TEST_SUITE_P(FileWatcher, Twice, testing::ValuesIn(twice_cases), row_name<TwiceCase>);

TEST_F(FileWatcherTest, WatchAddedWhileEventsFlow) {
    make_folder(base / "later");
    start_watching_assets();
    make_file(assets / "Quad.vert");
    settle();
    watch(base / "later");
    make_file(base / "later" / "Quad.frag");
    append(assets / "Quad.vert");
    EXPECT_EQ(settle(), (std::vector<Seen>{{EventKind::create, (base / "later/Quad.frag").string()},
                                           {EventKind::write, (assets / "Quad.vert").string()}}));
}

// Notifiers are independent: two of them on one folder each report its changes.
TEST_F(FileWatcherTest, TwoNotifiersOnOneFolderEachReport) {
    make_file(assets / "Quad.vert");
    start_watching_assets();
    auto [other_receiver, created] = make_notifier();
    ASSERT_TRUE(std::holds_alternative<FileWatcher>(created));
    FileWatcher& other = std::get<FileWatcher>(created);
    ASSERT_FALSE(other.watch(assets));
    append(assets / "Quad.vert");
    EXPECT_EQ(settle(), under(assets, {{EventKind::write, "Quad.vert"}}));
    std::optional<WatchEvent> event;
    for (const double deadline = platform::now_seconds() + 5.0;
         !event && platform::now_seconds() < deadline; platform::sleep_ms(1)) {
        event = other_receiver.try_recv().message;
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(event->path.value_or("").string(), (assets / "Quad.vert").string());
    EXPECT_EQ(event->kind, EventKind::write);
}

// ---- Creation.

// Sets the soft limit of open files while it lives.
class FileLimit {
  public:
    explicit FileLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    FileLimit(const FileLimit&) = delete;
    FileLimit& operator=(const FileLimit&) = delete;
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

  private:
    rlimit saved_{};
};

TEST(FileWatcherCreate, ReportsTheOsErrorInReadableForm) {
    const int threads_before = baseline_thread_count();
    {
        // One notifier made and released first, so that the undefined-behaviour sanitizer has
        // checked the types involved before descriptors run out: its checks need one.
        Notifier first = make_notifier();
        ASSERT_TRUE(std::holds_alternative<FileWatcher>(first.created));
    }
    // Its reading thread closes the notifier's descriptors as it ends; they must not free up
    // below the limit later.
    ASSERT_TRUE(eventually([&] { return thread_count() == threads_before; }));
    auto [sender, receiver] = platform::channel<WatchEvent>();
    std::optional<std::variant<FileWatcher, platform::WatchError>> created;
    {
        // The lowest free descriptor number as the limit: no further descriptor can be opened.
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        FileLimit limit(static_cast<rlim_t>(lowest));
        created.emplace(FileWatcher::create(std::move(sender)));
    }
    auto* error = std::get_if<platform::WatchError>(&*created);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "Too many open files (os error 24)");
    // The sender handed over has been released with the failed notifier.
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::closed);
}

// ---- Release.

TEST_F(FileWatcherTest, NothingArrivesAfterTheRelease) {
    make_file(assets / "Quad.vert");
    start_watching_assets();
    append(assets / "Quad.vert");
    EXPECT_EQ(settle(), under(assets, {{EventKind::write, "Quad.vert"}}));
    for (int i = 0; i < 100; ++i) {
        append(assets / "Quad.vert");
    }
    watcher.reset();
    // The release took the sending end with it: once what was queued is read, the channel is
    // closed at once, and stays closed whatever happens in the folder.
    EXPECT_EQ(drain_now(), RecvStatus::closed);
    append(assets / "Quad.vert");
    make_file(assets / "Quad.frag");
    EXPECT_EQ(drain_now(), RecvStatus::closed);
}

TEST_F(FileWatcherTest, ReleasedWhileManyEventsArePending) {
    start_watching_assets();
    for (int i = 0; i < 2000; ++i) {
        make_file(assets / ("file" + std::to_string(i)));
    }
    watcher.reset();
    EXPECT_EQ(drain_now(), RecvStatus::closed);
}

TEST_F(FileWatcherTest, ReleasedAfterTheReceiverHasGone) {
    make_file(assets / "Quad.vert");
    start_watching_assets();
    receiver.reset();
    for (int i = 0; i < 500; ++i) {
        append(assets / "Quad.vert");
    }
    // Watching still works for the caller; the events just have nowhere to go.
    watch(base);
    watcher.reset();
}

TEST_F(FileWatcherTest, MoveAssignmentReleasesTheOldNotifier) {
    make_file(assets / "Quad.vert");
    start_watching_assets();
    auto [other_receiver, created] = make_notifier();
    ASSERT_TRUE(std::holds_alternative<FileWatcher>(created));
    *watcher = std::get<FileWatcher>(std::move(created));
    EXPECT_EQ(drain_now(), RecvStatus::closed);
    EXPECT_FALSE(watcher->watch(assets));
    append(assets / "Quad.vert");
    receiver.emplace(std::move(other_receiver));
    watch(marks);
    EXPECT_EQ(settle(), under(assets, {{EventKind::write, "Quad.vert"}}));
}

// Notifiers made and released one after another while a folder keeps changing; a race between a
// release and the reading thread shows under the thread sanitizer.
TEST_F(FileWatcherTest, ManyNotifiersComeAndGoWhileAFolderChanges) {
    make_file(assets / "Quad.vert");
    std::atomic<bool> done = false;
    std::string writer_error;
    std::thread writer([&] {
        try {
            while (!done) {
                append(assets / "Quad.vert");
            }
        } catch (const std::exception& error) {
            writer_error = error.what();
        }
    });
    for (int i = 0; i < 50; ++i) {
        start_watching_assets();
        drain_now();
        watcher.reset();
        drain_now();
    }
    done = true;
    writer.join();
    EXPECT_EQ(writer_error, "");
}

} // namespace
