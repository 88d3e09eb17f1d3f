#include "platform/com_apartment.h"

#include <objbase.h>

ComApartment::ComApartment() {
    // S_FALSE (already in an apartment of this kind) counts too: every successful call needs its
    // own CoUninitialize. A thread that is in a multithreaded apartment already stays there.
    entered_ = SUCCEEDED(CoInitialize(nullptr));
}

ComApartment::~ComApartment() {
    if (entered_) {
        CoUninitialize();
    }
}
