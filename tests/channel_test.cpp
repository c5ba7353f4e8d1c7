/*
 * Tests the platform channel: copyable senders feed one move-only receiver, whose try_recv reports
 * a message, empty or closed. Order and move-only payloads are checked first. A table of cases
 * then acts on a channel's first sender and lists what the receiver reads afterwards. Later tests
 * release the receiver to show that sends then fail and queued messages are destroyed, even
 * messages holding a sender of their own channel. Two threaded tests send from several threads
 * while the receiver reads or goes away.
 */
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using platform::Received;
using platform::RecvStatus;
using platform::Sender;

// Ownership is fixed at compile time: senders copy, the receiver only moves, and both move-assign
// without throwing.
static_assert(std::is_copy_constructible_v<Sender<int>>);
static_assert(std::is_nothrow_move_assignable_v<Sender<int>>);
static_assert(!std::is_copy_constructible_v<platform::Receiver<int>>);
static_assert(!std::is_copy_assignable_v<platform::Receiver<int>>);
static_assert(std::is_nothrow_move_assignable_v<platform::Receiver<int>>);

// Reads until the first result that is not a message, so it stops on empty and closed alike and
// returns what came before, in receive order.
template <typename T> std::vector<T> drain(platform::Receiver<T>& receiver) {
    std::vector<T> messages;
    for (Received<T> received = receiver.try_recv(); received.status == RecvStatus::message;
         received = receiver.try_recv()) {
        messages.push_back(std::move(*received.message));
    }
    return messages;
}

TEST(Channel, DeliversInOrderOfSending) {
    auto [sender, receiver] = platform::channel<std::string>();
    for (const char* text : {"first", "second", "third"}) {
        ASSERT_TRUE(sender.send(text));
    }
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"first", "second", "third"}));
    // A drained channel whose sender is still alive stays usable, so a later send is delivered on
    // its own.
    ASSERT_TRUE(sender.send("fourth"));
    EXPECT_EQ(drain(receiver), (std::vector<std::string>{"fourth"}));
}

TEST(Channel, CarriesMoveOnlyMessages) {
    auto [sender, receiver] = platform::channel<std::unique_ptr<int>>();
    ASSERT_TRUE(sender.send(std::make_unique<int>(7)));
    Received<std::unique_ptr<int>> received = receiver.try_recv();
    ASSERT_EQ(received.status, RecvStatus::message);
    EXPECT_EQ(**received.message, 7);
}

// One row per fact about empty and closed: what is done with the channel's first sender (the
// senders it returns stay alive while the receiver reads), then what the receiver reads, in
// order: a number for a message, or the outcome.
struct Outcome {
    RecvStatus status;
    int message = 0;
};

struct StateCase {
    const char* name;
    // Takes the channel's first sender by value, so anything not returned is destroyed when act
    // returns; the returned senders stay alive through every read.
    std::vector<Sender<int>> (*act)(Sender<int> sender);
    std::vector<Outcome> reads;
};

[[maybe_unused]] void PrintTo(const StateCase& row, std::ostream* out) {
    *out << row.name;
}

const Outcome empty{RecvStatus::empty};
const Outcome closed{RecvStatus::closed};
// Only a message outcome carries a value; for empty and closed the zero default is never compared.
Outcome message(int value) {
    return {RecvStatus::message, value};
}

const StateCase state_cases[] = {
    {"a channel with a sender and nothing queued is empty",
     [](Sender<int> sender) {
         std::vector<Sender<int>> kept;
         kept.push_back(std::move(sender));
         return kept;
     },
     {empty, empty}},
    {"the last sender gone with nothing queued is closed, and stays so",
     [](Sender<int>) { return std::vector<Sender<int>>{}; },
     {closed, closed}},
    {"messages queued before the last sender went are delivered before closed",
     [](Sender<int> sender) {
         EXPECT_TRUE(sender.send(1));
         EXPECT_TRUE(sender.send(2));
         return std::vector<Sender<int>>{};
     },
     {message(1), message(2), closed, closed}},
    {"a copy keeps the channel open after the original has gone",
     [](Sender<int> sender) {
         // The copy is returned and the parameter dies on return, leaving the copy as the
         // channel's only sender.
         Sender<int> copy = sender;
         return std::vector<Sender<int>>{copy};
     },
     {empty}},
    {"closed only once every copy has gone",
     [](Sender<int> sender) {
         Sender<int> first = sender;
         Sender<int> second = first;
         EXPECT_TRUE(second.send(1));
         EXPECT_TRUE(first.send(2));
         EXPECT_TRUE(sender.send(3));
         return std::vector<Sender<int>>{};
     },
     {message(1), message(2), message(3), closed}},
    {"a moved-from sender counts for nothing",
     [](Sender<int> sender) {
         Sender<int> moved = std::move(sender);
         EXPECT_TRUE(moved.send(1));
         // Sending on a moved-from sender returns false, and keeping it alive does not hold the
         // channel open, so the read after message 1 is closed.
         EXPECT_FALSE(sender.send(2)); // NOLINT(bugprone-use-after-move): that is the point
         std::vector<Sender<int>> kept;
         kept.push_back(std::move(sender));
         return kept;
     },
     {message(1), closed}},
    {"copy-assigning over the last sender releases it",
     [](Sender<int> sender) {
         auto [other, other_receiver] = platform::channel<int>();
         // The parameter now belongs to the other channel, so this channel has no sender left and
         // reads closed; other_receiver keeps the other channel alive meanwhile.
         sender = other;
         std::vector<Sender<int>> kept;
         kept.push_back(std::move(sender));
         return kept;
     },
     {closed}},
    {"move-assigning over the last sender releases it",
     [](Sender<int> sender) {
         auto [other, other_receiver] = platform::channel<int>();
         sender = std::move(other);
         std::vector<Sender<int>> kept;
         kept.push_back(std::move(sender));
         return kept;
     },
     {closed}},
};

class ChannelState : public testing::TestWithParam<StateCase> {};

TEST_P(ChannelState, ReadsAsExpected) {
    auto [sender, receiver] = platform::channel<int>();
    // kept is held until the test ends, so the senders it returns are alive while the reads run.
    const std::vector<Sender<int>> kept = GetParam().act(std::move(sender));
    for (const Outcome& expected : GetParam().reads) {
        Received<int> received = receiver.try_recv();
        ASSERT_EQ(received.status, expected.status);
        // A message is present exactly when the status is message.
        ASSERT_EQ(received.message.has_value(), expected.status == RecvStatus::message);
        if (received.message) {
            EXPECT_EQ(*received.message, expected.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Channel, ChannelState, testing::ValuesIn(state_cases),
                         [](const testing::TestParamInfo<StateCase>& info) {
                             std::string name;
                             // Test names allow only letters, digits and underscores, so every
                             // other character becomes an underscore: "a moved-from sender counts
                             // for nothing" gives "a_moved_from_sender_counts_for_nothing".
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = platform::channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    ASSERT_TRUE(sender.send(payload));
    { auto gone = std::move(receiver); }
    // The receiver was moved into a block-local and destroyed at the closing brace, so this and
    // every later send, from copies too, returns false.
    EXPECT_FALSE(sender.send(payload));
    Sender<std::shared_ptr<int>> copy = sender;
    EXPECT_FALSE(copy.send(payload));
    // Neither the refused messages nor the one left queued are kept anywhere.
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(Channel, ReleaseOfTheReceiverEndsQueuedMessages) {
    auto [sender, receiver] = platform::channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender.send(payload));
    }
    // One reference is held here and one by each of the three queued messages.
    EXPECT_EQ(payload.use_count(), 4);
    { auto gone = std::move(receiver); }
    // Destroying the receiver destroys the three queued messages, dropping the count back to the
    // local one.
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(Channel, MovedFromReceiverReadsAsClosed) {
    auto [sender, receiver] = platform::channel<int>();
    ASSERT_TRUE(sender.send(1));
    platform::Receiver<int> moved = std::move(receiver);
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::closed); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.try_recv().status, RecvStatus::message);
}

// A message that holds a sender of its own channel: releasing the receiver ends the message,
// whose sender release takes the channel's lock again. This must neither deadlock nor keep the
// channel alive through the cycle.
struct Loop {
    std::optional<Sender<Loop>> sender;
};

TEST(Channel, ReleaseOfTheReceiverEndsMessagesHoldingTheirOwnChannel) {
    auto [sender, receiver] = platform::channel<Loop>();
    // Each message holds a copy of the sender, so two of the channel's three senders sit in its
    // own queue.
    ASSERT_TRUE(sender.send(Loop{sender}));
    ASSERT_TRUE(sender.send(Loop{sender}));
    { auto gone = std::move(receiver); }
    // Reaching this send shows the release finished without deadlock; it returns false because the
    // receiver is gone.
    EXPECT_FALSE(sender.send(Loop{}));
}

TEST(Channel, ManySendersOnManyThreads) {
    constexpr int thread_count = 8;
    constexpr int per_thread = 10'000;
    struct Message {
        int thread;
        int sequence;
    };
    auto [sender, receiver] = platform::channel<Message>();
    std::vector<std::thread> threads;
    for (int thread = 0; thread < thread_count; ++thread) {
        // Each thread owns its own copy of the sender; mutable keeps that copy non-const inside
        // the lambda.
        threads.emplace_back([thread, own = sender]() mutable {
            for (int sequence = 0; sequence < per_thread; ++sequence) {
                EXPECT_TRUE(own.send({thread, sequence}));
            }
        });
    }
    { auto gone = std::move(sender); }

    // Receives while the senders run, until every sender has gone and the queue is drained.
    std::vector<int> next(thread_count, 0);
    std::size_t total = 0;
    // Closed appears only after the original sender is destroyed, every thread's copy is gone and
    // the queue is empty, so this loop ends once all 80,000 messages are read.
    for (;;) {
        Received<Message> received = receiver.try_recv();
        if (received.status == RecvStatus::closed) {
            break;
        }
        if (received.status == RecvStatus::empty) {
            std::this_thread::yield();
            continue;
        }
        const Message& got = *received.message;
        // No ASSERT here: the threads must still be joined.
        EXPECT_EQ(got.sequence, next[got.thread]) << "from thread " << got.thread;
        next[got.thread] = got.sequence + 1;
        ++total;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(total, static_cast<std::size_t>(thread_count * per_thread));
    // Each thread's next expected sequence must end at 10,000, so none of its messages were lost.
    EXPECT_EQ(next, std::vector<int>(thread_count, per_thread));
}

TEST(Channel, ReceiverReleasedWhileSendersRun) {
    auto [sender, receiver] = platform::channel<int>();
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        // Each send succeeds while the receiver lives, and sends fail once it is gone, which ends
        // the loop and lets join return.
        threads.emplace_back([own = sender]() mutable {
            // Sends until the receiver has gone; every send before that succeeds.
            while (own.send(1)) {
            }
        });
    }
    // Keeps reading until 1,000 messages have arrived, so the receiver is released while the
    // senders are still running.
    for (int received = 0; received < 1000;) {
        if (receiver.try_recv().status == RecvStatus::message) {
            ++received;
        }
    }
    { auto gone = std::move(receiver); }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace
