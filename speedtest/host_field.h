#pragma once

// The host text as the dialog hands it over to the client end: at most 99 bytes, zero-terminated,
// zero-filled. SplitAddress makes it from the address box, StartClient connects to it.
struct HostField {
    char text[100];
};
