/*
 * Resets limits and counts for a server's start, and judges newcomers under the lock Admit holds.
 */
#include "speedtest/admission.h"

void Admission::Begin(const ServerGuardrails& guardrails) {
    std::lock_guard<std::mutex> lock(mutex_);
    guardrails_ = guardrails;
    openByAddress_.clear();
    open_.store(0);
}

std::optional<ClientEnd> Admission::Judge(const std::string& address, int** heldByAddress) {
    if (guardrails_.maxClients > 0 && open_.load() >= guardrails_.maxClients) return ClientEnd::RefusedFull;
    if (guardrails_.maxPerAddress <= 0) return std::nullopt;
    // A new address gets a zero count here, which Admit raises through the pointer once booked.
    int& held = openByAddress_[address];
    if (held >= guardrails_.maxPerAddress) return ClientEnd::RefusedAddressFull;
    *heldByAddress = &held;
    return std::nullopt;
}
