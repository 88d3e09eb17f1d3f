#pragma once
// A first-in first-out ring of small records whose storage is kept and reused: once it has grown to
// the largest number of records a connection ever held, pushing and popping never allocate again.
#include <cstddef>
#include <memory>

namespace tern_component {

template <typename T>
class BlockRing {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }

    T& front() { return slots_[head_]; }

    // Makes room for `count` records, so that pushing up to that many cannot fail. May throw
    // std::bad_alloc; the ring is unchanged then.
    void Reserve(std::size_t count) {
        while (capacity_ < count) Grow();
    }

    // May throw std::bad_alloc when the ring has to grow; the ring is unchanged then.
    void push_back(const T& value) {
        if (count_ == capacity_) Grow();
        slots_[(head_ + count_) % capacity_] = value;
        ++count_;
    }

    void pop_front() {
        head_ = (head_ + 1) % capacity_;
        --count_;
    }

    void clear() {
        head_ = 0;
        count_ = 0;
    }

private:
    void Grow() {
        std::size_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
        std::unique_ptr<T[]> slots(new T[capacity]);
        for (std::size_t i = 0; i < count_; ++i) slots[i] = slots_[(head_ + i) % capacity_];
        slots_ = std::move(slots);
        capacity_ = capacity;
        head_ = 0;
    }

    std::unique_ptr<T[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tern_component
