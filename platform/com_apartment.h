#pragma once

// Membership of the calling thread in a COM single-threaded apartment, for as long as the object
// lives: entered on construction, left on destruction, on the same thread. Threads that may call
// shell functions (the byte-size formatter is one) enter COM first, as such functions expect.
// Where the system has no COM, it does nothing.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    // Unused where there is no COM.
    [[maybe_unused]] bool entered_ = false;
};
