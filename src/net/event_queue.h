// One consumer's queue of worker events: the window's, the command-line
// tool's, a test's. Bounded, so a worker that outruns its reader waits for
// room instead of growing memory or dropping an event (a scan of tens of
// thousands of devices would otherwise queue them all); the ring is made once,
// so queueing an event never allocates.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "net/events.h"

class event_queue {
public:
    // Enough for one round of answers from every interface of a large
    // computer, so a reader that keeps up never makes a worker wait.
    static constexpr std::size_t DEFAULT_CAPACITY = 4096;

    explicit event_queue(std::size_t capacity = DEFAULT_CAPACITY);
    event_queue(const event_queue&) = delete;
    event_queue& operator=(const event_queue&) = delete;

    // Producer side. Queues `e`, waiting while the queue is full, until there
    // is room, the queue is closed, or *give_up turns true (looked at at
    // least every 50 ms). False when the event was not queued.
    bool push(const worker_event& e, const std::atomic<bool>* give_up = nullptr);

    // Queues a run of events in order, under one lock and with one wake-up
    // for as much of it as fits; waits for room for the rest. Returns how many
    // were queued: all of them, or fewer once closed or given up.
    std::size_t push_run(std::span<const worker_event> run, const std::atomic<bool>* give_up = nullptr);

    // Sets aside room for `n` events that push_reserved() queues later
    // without waiting, so that a producer that gives up waiting still gets
    // its last word in (a scan thread that is stopped still says it ended).
    // Waits for the room like push(); false when closed or given up first.
    bool reserve(std::size_t n, const std::atomic<bool>* give_up = nullptr);

    // Queues `e` into room set aside by reserve(), never waiting. False
    // (the room released all the same) once the queue is closed.
    bool push_reserved(const worker_event& e);

    // Reader side. The oldest event, waiting at most `timeout` for one (not
    // at all once the queue is closed and empty).
    std::optional<worker_event> next(std::chrono::milliseconds timeout);

    // Moves up to `max` queued events, oldest first, into `out` (cleared
    // first; a vector that keeps its capacity makes this allocation-free) and
    // returns how many. Never waits.
    std::size_t take(std::vector<worker_event>& out, std::size_t max);

    std::size_t size() const;
    std::size_t capacity() const { return ring_.size(); }

    // Called by a producer, outside the lock, each time it queues into an
    // empty queue: a reader on an event loop posts itself a wake-up there. A
    // reader that leaves events behind after take() schedules itself again.
    // Set before any producer runs.
    void set_wakeup(std::function<void()> wake) { wake_ = std::move(wake); }

    // From now on nothing is queued; producers waiting for room return at
    // once. What is queued can still be read.
    void close();
    bool closed() const { return closed_.load(); }

private:
    // Queues as much of `run` as fits now; the lock is held.
    std::size_t put_locked(std::span<const worker_event> run);
    worker_event get_locked();

    mutable std::mutex mutex_;
    std::condition_variable readable_;
    std::condition_variable writable_;
    std::vector<worker_event> ring_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t reserved_ = 0;  // room set aside; not for push() or push_run()
    std::atomic<bool> closed_{false};
    std::function<void()> wake_;
};
