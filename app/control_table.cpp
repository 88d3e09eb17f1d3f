#include "app/control_table.h"

#include "app/default_port_text.h"

// Creation order is Tab order. The labels sit 6 pixels lower than the text boxes beside them, and
// the client's speed label is narrower than the server's.
const ControlSpec kControls[kControlCount] = {
    {ID_GROUP, ControlKind::GroupBox, "服务端", 3, 8, 554, 150},
    {ID_PORT_LABEL, ControlKind::Label, "端口:", 20, 62, 60, 40},
    {ID_PORT_EDIT, ControlKind::TextBox, "", 80, 56, 240, 40},
    {ID_LISTEN, ControlKind::Button, "监听", 330, 56, 100, 40},
    {ID_SERVER_STOP, ControlKind::Button, "停止", 440, 56, 100, 40},
    {ID_SERVER_SPEED, ControlKind::SpeedLabel, "", 20, 112, 530, 40},
    {ID_GROUP, ControlKind::GroupBox, "客户端", 3, 178, 554, 150},
    {ID_ADDR_LABEL, ControlKind::Label, "IP:", 20, 232, 60, 40},
    {ID_ADDR_EDIT, ControlKind::TextBox, "", 80, 226, 240, 40},
    {ID_TEST, ControlKind::Button, "测速", 330, 226, 100, 40},
    {ID_CLIENT_STOP, ControlKind::Button, "停止", 440, 226, 100, 40},
    {ID_CLIENT_SPEED, ControlKind::SpeedLabel, "", 20, 282, 430, 40},
};

std::string InitialControlText(const ControlSpec& control, const std::string& defaultPortText) {
    switch (control.id) {
        case ID_PORT_EDIT:
            return defaultPortText;
        case ID_ADDR_EDIT:
            return std::string(kDefaultServerAddress) + ":" + defaultPortText;
        default:
            return control.text != nullptr ? control.text : "";
    }
}
