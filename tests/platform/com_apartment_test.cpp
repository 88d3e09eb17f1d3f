// The COM apartment guard, seen from the thread that holds it. Windows only: elsewhere it does
// nothing.
#include "platform/com_apartment.h"

#include <objbase.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

struct Apartment {
    HRESULT result;
    APTTYPE type;
};

// The first single-threaded apartment of a process is its main one, of a type of its own.
bool SingleThreaded(APTTYPE type) { return type == APTTYPE_STA || type == APTTYPE_MAINSTA; }

Apartment CurrentApartment() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier{};
    const HRESULT result = CoGetApartmentType(&type, &qualifier);
    return {result, type};
}

// Each case runs on a fresh thread, so that no apartment of the test's main thread counts.
template <typename Body>
void OnFreshThread(Body body) {
    std::thread(body).join();
}

TEST(ComApartment, EntersASingleThreadedApartmentAndLeavesItAtTheEnd) {
    Apartment before{}, during{}, after{};
    OnFreshThread([&] {
        before = CurrentApartment();
        {
            const ComApartment apartment;
            during = CurrentApartment();
        }
        after = CurrentApartment();
    });
    EXPECT_EQ(before.result, CO_E_NOTINITIALIZED);
    EXPECT_EQ(during.result, S_OK);
    EXPECT_TRUE(SingleThreaded(during.type)) << during.type;
    EXPECT_EQ(after.result, CO_E_NOTINITIALIZED) << "COM was not left";
}

// A thread that is in the multithreaded apartment already stays in it, and the guard does not take
// away the membership that the thread entered itself.
TEST(ComApartment, LeavesAThreadInTheMultithreadedApartmentAsItWas) {
    Apartment during{}, after{};
    OnFreshThread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        {
            const ComApartment apartment;
            during = CurrentApartment();
        }
        after = CurrentApartment();
        CoUninitialize();
    });
    EXPECT_EQ(during.result, S_OK);
    EXPECT_EQ(during.type, APTTYPE_MTA);
    EXPECT_EQ(after.result, S_OK);
    EXPECT_EQ(after.type, APTTYPE_MTA);
}

// Nested guards on one thread: the inner one's end does not end the outer one's apartment.
TEST(ComApartment, NestedGuardsKeepTheApartmentUntilTheOuterEnds) {
    Apartment afterInner{}, afterOuter{};
    OnFreshThread([&] {
        {
            const ComApartment outer;
            { const ComApartment inner; }
            afterInner = CurrentApartment();
        }
        afterOuter = CurrentApartment();
    });
    EXPECT_EQ(afterInner.result, S_OK);
    EXPECT_TRUE(SingleThreaded(afterInner.type)) << afterInner.type;
    EXPECT_EQ(afterOuter.result, CO_E_NOTINITIALIZED);
}

}  // namespace
