// Which connections a server takes: the allow-list, the open count and each address's count, the
// hooks for the first and the last open connection, and a booking that fails.
#include "speedtest/admission.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// What became of one arrival: whether Admit took it, and the refusal its booking was given, which
// is empty for a connection that is taken.
struct Outcome {
    bool taken;
    std::optional<ClientEnd> booked;
};

class AdmissionTest : public ::testing::Test {
protected:
    // Runs one arrival through Admit with a booking that notes the refusal and a hook that counts
    // first openings. The booking writes to a local by reference, so it must run before Admit
    // returns.
    Outcome Arrive(const std::string& address) {
        Outcome outcome{false, std::nullopt};
        outcome.taken = admission.Admit(
            address, [&](std::optional<ClientEnd> refusal) { outcome.booked = refusal; }, [this] { ++firstOpened; });
        return outcome;
    }
    void Leave(const std::string& address) {
        admission.Leave(address, [this] { ++lastClosed; });
    }

    // The count is shared with the admission, and the tests read it directly. It is declared first
    // because members are built in order and destroyed in reverse, so it exists for as long as the
    // admission does.
    std::atomic<std::int32_t> open{0};
    Admission admission{open};
    int firstOpened = 0;
    int lastClosed = 0;
};

TEST_F(AdmissionTest, LimitsRefuseByReasonAndEveryComerIsBooked) {
    struct Case {
        const char* name;
        int maxClients;
        int maxPerAddress;
        std::vector<std::string> allowed;
        std::vector<std::string> arrivals;
        std::vector<std::optional<ClientEnd>> refusals;
    };
    // An empty optional, naming the expected outcome of an arrival that is not refused.
    const std::optional<ClientEnd> taken;
    // A limit of 0 and an empty allow-list mean no limit. The last two cases fix the order of the
    // checks where two reasons apply at once: the allow-list comes before the client count, and
    // the client count before the address's count.
    const Case cases[] = {
        {"no limits", 0, 0, {}, {"10.0.0.1", "10.0.0.1", "::1"}, {taken, taken, taken}},
        {"client count", 2, 0, {}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {taken, taken, ClientEnd::RefusedFull}},
        {"per address",
         0,
         2,
         {},
         {"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2"},
         {taken, taken, ClientEnd::RefusedAddressFull, taken}},
        {"allow-list", 0, 0, {"10.0.0.0/8"}, {"10.1.2.3", "192.0.2.1"}, {taken, ClientEnd::RefusedNotAllowed}},
        {"not allowed before full", 1, 0, {"10.0.0.0/8"}, {"10.0.0.1", "192.0.2.1"},
         {taken, ClientEnd::RefusedNotAllowed}},
        {"full before address full", 1, 1, {}, {"10.0.0.1", "10.0.0.1"}, {taken, ClientEnd::RefusedFull}},
    };
    for (const Case& test : cases) {
        ServerGuardrails guardrails;
        guardrails.maxClients = test.maxClients;
        guardrails.maxPerAddress = test.maxPerAddress;
        for (const std::string& text : test.allowed) {
            AddressPrefix prefix;
            ASSERT_TRUE(ParseAddressPrefix(text, &prefix)) << text;
            guardrails.allowed.push_back(prefix);
        }
        // Nobody leaves between cases, so Begin has to reset the counts as well as take the new
        // limits. Otherwise the three connections of the first case would already fill the two
        // places of the second.
        admission.Begin(guardrails);
        int takenCount = 0;
        for (std::size_t i = 0; i < test.arrivals.size(); ++i) {
            const Outcome outcome = Arrive(test.arrivals[i]);
            EXPECT_EQ(outcome.taken, !test.refusals[i].has_value()) << test.name << ", arrival " << i;
            EXPECT_EQ(outcome.booked, test.refusals[i]) << test.name << ", arrival " << i;
            takenCount += outcome.taken ? 1 : 0;
        }
        EXPECT_EQ(open.load(), takenCount) << test.name << ": refused connections never count as open";
    }
}

TEST_F(AdmissionTest, AnAddressLeavingMakesRoomAndTheHooksMarkTheFirstAndLastOpen) {
    ServerGuardrails guardrails;
    guardrails.maxPerAddress = 1;
    admission.Begin(guardrails);
    EXPECT_TRUE(Arrive("10.0.0.1").taken);
    EXPECT_TRUE(Arrive("10.0.0.2").taken);
    // The address holds its one place, and the refusal must not run the first-open hook either, as
    // the next check shows.
    EXPECT_FALSE(Arrive("10.0.0.1").taken);
    EXPECT_EQ(firstOpened, 1);
    Leave("10.0.0.1");
    EXPECT_EQ(lastClosed, 0) << "another connection is still open";
    // With one place per address, this succeeds only if leaving lowered that address's count. The
    // other address is still open, so it is not a first connection again and firstOpened stays at
    // 1.
    EXPECT_TRUE(Arrive("10.0.0.1").taken) << "the address's count went down with its connection";
    Leave("10.0.0.1");
    Leave("10.0.0.2");
    EXPECT_EQ(lastClosed, 1);
    EXPECT_EQ(open.load(), 0);
    EXPECT_TRUE(Arrive("10.0.0.3").taken);
    EXPECT_EQ(firstOpened, 2) << "the next test's first connection opens the log again";
}

// A booking without memory leaves nothing behind: no open count and no address count.
TEST_F(AdmissionTest, AFailedBookingChangesNothing) {
    ServerGuardrails guardrails;
    guardrails.maxPerAddress = 1;
    admission.Begin(guardrails);
    // The booking's exception must pass through Admit to the caller, and Admit must undo, or not
    // yet have done, its own counting. The checks after it look at the open count, the hook and
    // the address's count in turn.
    EXPECT_THROW(admission.Admit(
                     "10.0.0.1", [](std::optional<ClientEnd>) { throw std::bad_alloc(); }, [this] { ++firstOpened; }),
                 std::bad_alloc);
    EXPECT_EQ(open.load(), 0);
    EXPECT_EQ(firstOpened, 0);
    // The address count can't be read directly, so a second arrival tests it: with a limit of 1, a
    // count left behind would refuse it.
    EXPECT_TRUE(Arrive("10.0.0.1").taken) << "the failed booking held the address's only place";
}

}  // namespace
