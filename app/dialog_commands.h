#pragma once
#include <string>

#include "measure/speed_label.h"
#include "measure/speed_log.h"
#include "speedtest/client_session.h"
#include "speedtest/server_session.h"
#include "speedtest/speed_label_feed.h"

// The four commands of the main dialog, shared by every dialog front end. The front end gives a
// small view of its controls; everything a button does happens here and in speedtest/.
class DialogView {
public:
    virtual ~DialogView() = default;
    // The whole text of a control, UTF-8.
    virtual std::string ControlText(int controlId) = 0;
    virtual void EnableControl(int controlId, bool enabled) = 0;
};

// The dialog's two sides: one server and one client session that log into one shared slot, so
// that when both run the side that opened its log last owns it and both write there; each second
// of either becomes its label's text.
struct DialogSessions {
    explicit DialogSessions(SpeedLabelSink* labels) : labelFeed(labels), server(&logSlot, &labelFeed), client(&logSlot, &labelFeed) {}

    SpeedLogSlot logSlot;
    SpeedLabelFeed labelFeed;
    ServerSession server;
    ClientSession client;
};

// Before the dialog is first shown: both Stop buttons disabled.
void OnInitDialog(DialogView& view);
// A command from the control `controlId`: the four buttons run their handler, every other id
// (Enter, Escape, text box notifications) does nothing.
void OnCommand(DialogView& view, DialogSessions& sessions, int controlId);

void OnListen(DialogView& view, DialogSessions& sessions);
void OnServerStop(DialogView& view, DialogSessions& sessions);
void OnTest(DialogView& view, DialogSessions& sessions);
void OnClientStop(DialogView& view, DialogSessions& sessions);
