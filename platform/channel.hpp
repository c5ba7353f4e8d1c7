#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

// What a receive that never waits found.
enum class RecvStatus {
    message, // a message was taken off the queue
    empty,   // nothing queued now, but a sending end still exists
    closed,  // nothing queued and every sending end is gone: nothing can ever arrive
};

// The outcome of `Receiver::try_recv`: `message` holds a value exactly when `status` is
// `RecvStatus::message`.
template <typename T> struct Received {
    RecvStatus status;
    std::optional<T> message;
};

namespace detail {

// Shared by every end of one channel. The mutex guards everything here; it is held only for
// a push, a pop or a count, never while waiting for the other side.
template <typename T> struct ChannelState {
    std::mutex mutex;
    // A list rather than a deque: nodes move in and out by splicing, so nothing is allocated
    // or destroyed under the lock, and the receiver's release (which cannot fail) allocates
    // nothing.
    std::list<T> queue;
    std::size_t senders = 1;
    bool receiver_open = true;
};

} // namespace detail

template <typename T> class Sender;
template <typename T> class Receiver;
template <typename T> std::pair<Sender<T>, Receiver<T>> channel();

// A sending end of a channel. Copies are further sending ends of the same channel; the channel
// counts as closed for its receiver once every copy has been released (a moved-from sender
// counts for nothing). Sending never waits: the queue has no bound.
template <typename T> class Sender {
  public:
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            release();
            state_ = std::move(copy.state_);
        }
        return *this;
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    // Releases this end at once rather than swapping it into `other`: a sender kept alive in a
    // moved-from object would hold the channel open behind its owner's back.
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the message. Fails (returns false, dropping the message) when the receiving end has
    // been released, or when this sender has been moved from.
    [[nodiscard]] bool send(T message) {
        if (!state_) {
            return false;
        }
        // The node is made before the lock is taken and spliced in under it, so the lock is
        // held for no allocation; a refused message ends after the lock is let go.
        std::list<T> node;
        node.push_back(std::move(message));
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_open) {
            return false;
        }
        state_->queue.splice(state_->queue.end(), node);
        return true;
    }

  private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() noexcept {
        if (state_) {
            {
                std::lock_guard lock(state_->mutex);
                --state_->senders;
            }
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving end of a channel; move-only. Its release drops every message still queued
// (on the releasing thread) and makes every later send fail.
template <typename T> class Receiver {
  public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // Takes the oldest queued message without waiting. Messages queued before the last sender
    // went are still delivered; only then does the channel read as closed. A moved-from receiver
    // reads as closed.
    [[nodiscard]] Received<T> try_recv() {
        if (!state_) {
            return {RecvStatus::closed, std::nullopt};
        }
        std::list<T> node;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->queue.empty()) {
                return {state_->senders == 0 ? RecvStatus::closed : RecvStatus::empty,
                        std::nullopt};
            }
            node.splice(node.end(), state_->queue, state_->queue.begin());
        }
        return {RecvStatus::message, std::move(node.front())};
    }

  private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() noexcept {
        if (state_) {
            // The dropped messages end after the lock is let go: a message may own an end of
            // this same channel, whose release takes the lock again.
            std::list<T> dropped;
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_open = false;
                dropped.swap(state_->queue);
            }
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

static_assert(std::is_nothrow_move_constructible_v<Sender<int>>);
static_assert(std::is_nothrow_move_constructible_v<Receiver<int>>);

// A new channel: unbounded, first in first out, any number of senders (copy the sender) and one
// receiver.
template <typename T> std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    Sender<T> sender(state);
    return {std::move(sender), Receiver<T>(std::move(state))};
}

} // namespace platform
