/*
 * Carries out the dialog's four buttons on the server and client sessions. OnCommand passes a
 * button's id to its handler. A start handler reads its box, starts the session and only then
 * swaps the enabled controls; a stop handler stops the session and swaps them back. The two sides
 * are handled apart, so both can run at once.
 */
#include "app/dialog_commands.h"

#include "app/control_table.h"
#include "app/number_rules.h"
#include "platform/code_page.h"

void OnInitDialog(DialogView& view) {
    view.EnableControl(ID_SERVER_STOP, false);
    view.EnableControl(ID_CLIENT_STOP, false);
}

void OnCommand(DialogView& view, DialogSessions& sessions, int controlId) {
    switch (controlId) {
        case ID_LISTEN:
            OnListen(view, sessions);
            break;
        case ID_SERVER_STOP:
            OnServerStop(view, sessions);
            break;
        case ID_TEST:
            OnTest(view, sessions);
            break;
        case ID_CLIENT_STOP:
            OnClientStop(view, sessions);
            break;
        default:
            // Enter and Escape (IDOK, IDCANCEL) and the text boxes' notifications do nothing.
            break;
    }
}

void OnListen(DialogView& view, DialogSessions& sessions) {
    const std::int32_t port = PortFromNumber(ReadNumber(Utf8To8Bit(view.ControlText(ID_PORT_EDIT))));
    // Start returning 0 leaves the controls as they were, so the port can be changed and tried
    // again.
    if (sessions.server.Start(port) == 0) return;
    view.EnableControl(ID_PORT_EDIT, false);
    view.EnableControl(ID_LISTEN, false);
    view.EnableControl(ID_SERVER_STOP, true);
    sessions.server.StartMonitor();
}

void OnServerStop(DialogView& view, DialogSessions& sessions) {
    sessions.server.Stop();
    view.EnableControl(ID_SERVER_STOP, false);
    view.EnableControl(ID_PORT_EDIT, true);
    view.EnableControl(ID_LISTEN, true);
}

void OnTest(DialogView& view, DialogSessions& sessions) {
    // "host:5000" gives port 5000, and a bare "host" gives kDefaultPort, 48479.
    const AddressParts address = SplitAddress(Utf8To8Bit(view.ControlText(ID_ADDR_EDIT)));
    if (sessions.client.Start(address.host, address.port) == 0) return;
    view.EnableControl(ID_TEST, false);
    view.EnableControl(ID_ADDR_EDIT, false);
    view.EnableControl(ID_CLIENT_STOP, true);
    sessions.client.StartMonitor();
}

void OnClientStop(DialogView& view, DialogSessions& sessions) {
    sessions.client.Stop();
    view.EnableControl(ID_CLIENT_STOP, false);
    view.EnableControl(ID_ADDR_EDIT, true);
    view.EnableControl(ID_TEST, true);
}
