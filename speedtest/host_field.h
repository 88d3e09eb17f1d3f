#pragma once

// The host text as the dialog hands it over to the client end: at most 99 bytes, zero-terminated,
// zero-filled. SplitAddress (app/number_rules.h) makes it from the address box;
// ClientSession::Start connects to it.
struct HostField {
    char text[100];
};
