#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A first-in first-out queue on one growing circular buffer: unlike a deque, which allocates
// and frees a block every few dozen elements as it is pushed at one end and popped at the
// other, it allocates only when it grows past its largest size so far.
template <typename T>
class RingQueue {
public:
    bool empty() const { return _count == 0; }
    std::size_t size() const { return _count; }

    void push_back(T value) {
        if (_count == _slots.size()) {
            grow();
        }
        _slots[(_head + _count) % _slots.size()] = std::move(value);
        ++_count;
    }
    // Removes and returns the oldest element; the queue must not be empty.
    T pop_front() {
        T value = std::move(_slots[_head]);
        _slots[_head] = T();
        _head = (_head + 1) % _slots.size();
        --_count;
        return value;
    }

private:
    void grow() {
        std::vector<T> slots(_slots.empty() ? 16 : 2 * _slots.size());
        for (std::size_t i = 0; i < _count; ++i) {
            slots[i] = std::move(_slots[(_head + i) % _slots.size()]);
        }
        _slots.swap(slots);
        _head = 0;
    }

    std::vector<T> _slots;
    std::size_t _head = 0;
    std::size_t _count = 0;
};
