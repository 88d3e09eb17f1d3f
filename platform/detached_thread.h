#pragma once
#include <cstddef>

// Starts procedure(argument) on a new thread with the given stack size and does not keep the
// thread: nobody joins it. Returns false when the thread could not be created.
bool StartDetachedThread(void (*procedure)(void*), void* argument, std::size_t stackSize);
