#pragma once
#include <string>

// The four commands of the main dialog, shared by every dialog front end. The front end gives a
// small view of its controls; everything a button does happens here and in speedtest/.
class DialogView {
public:
    virtual ~DialogView() = default;
    // The whole text of a control, UTF-8.
    virtual std::string ControlText(int controlId) = 0;
    virtual void EnableControl(int controlId, bool enabled) = 0;
};

// Before the dialog is first shown: both Stop buttons disabled.
void OnInitDialog(DialogView& view);
// A command from the control `controlId`: the four buttons run their handler, every other id
// (Enter, Escape, text box notifications) does nothing.
void OnCommand(DialogView& view, int controlId);

void OnListen(DialogView& view);
void OnServerStop(DialogView& view);
void OnTest(DialogView& view);
void OnClientStop(DialogView& view);
