#include "app/dialog_commands.h"

#include "app/control_table.h"
#include "app/number_rules.h"
#include "platform/code_page.h"
#include "speedtest/client_end.h"
#include "speedtest/monitors.h"
#include "speedtest/server_end.h"

void OnInitDialog(DialogView& view) {
    view.EnableControl(ID_SERVER_STOP, false);
    view.EnableControl(ID_CLIENT_STOP, false);
}

void OnCommand(DialogView& view, int controlId) {
    switch (controlId) {
    case ID_LISTEN:
        OnListen(view);
        break;
    case ID_SERVER_STOP:
        OnServerStop(view);
        break;
    case ID_TEST:
        OnTest(view);
        break;
    case ID_CLIENT_STOP:
        OnClientStop(view);
        break;
    default:
        // Enter and Escape (IDOK, IDCANCEL) and the text boxes' notifications do nothing.
        break;
    }
}

void OnListen(DialogView& view) {
    const std::int32_t port = PortFromNumber(ReadNumber(Utf8To8Bit(view.ControlText(ID_PORT_EDIT))));
    if (StartServer(port) == 0) return;
    view.EnableControl(ID_PORT_EDIT, false);
    view.EnableControl(ID_LISTEN, false);
    view.EnableControl(ID_SERVER_STOP, true);
    StartServerMonitor();
}

void OnServerStop(DialogView& view) {
    StopServer();
    view.EnableControl(ID_SERVER_STOP, false);
    view.EnableControl(ID_PORT_EDIT, true);
    view.EnableControl(ID_LISTEN, true);
}

void OnTest(DialogView& view) {
    const AddressParts address = SplitAddress(Utf8To8Bit(view.ControlText(ID_ADDR_EDIT)));
    if (StartClient(address.host, address.port) == 0) return;
    view.EnableControl(ID_TEST, false);
    view.EnableControl(ID_ADDR_EDIT, false);
    view.EnableControl(ID_CLIENT_STOP, true);
    StartClientMonitor();
}

void OnClientStop(DialogView& view) {
    StopClient();
    view.EnableControl(ID_CLIENT_STOP, false);
    view.EnableControl(ID_ADDR_EDIT, true);
    view.EnableControl(ID_TEST, true);
}
